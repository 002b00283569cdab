#pragma once

#include "control/Controller.h"
#include "transfer/DeviceTable.h"

#include <functional>
#include <map>
#include <utility>

/** What the benchmarks learn from the controller: detection, the end, and when each port's
    first image started and its last one completed. */
struct UpdateWatcher final : Controller::Listener
{
    void availableFirmwareVersion (int, const juce::String&) override {}
    void currentFirmwareVersion (int, const juce::String&) override {}
    void hardwareDetected (bool isDetected) override { detected = isDetected; }
    void updateProgress (double progress) override
    {
        finished = finished || progress == 1.0;
        if (finished && onEnd)
            std::exchange (onEnd, nullptr)();
    }
    void updateRunning (bool) override {}
    void imageStatusChanged (int imageCode, int status) override
    {
        aborted = aborted || status == Controller::aborted;
        if (aborted && onEnd)
            std::exchange (onEnd, nullptr)();

        const auto* image = DeviceTable::findImageOfCode (imageCode);
        if (image == nullptr)
            return;

        const juce::String port (DeviceTable::ports[image->port].name);
        const auto now = juce::Time::getMillisecondCounterHiRes();

        if (status == Controller::started && startedAt.count (port) == 0)
            startedAt[port] = now;
        if (status == Controller::completed)
            completedAt[port] = now;
    }

    bool detected = false;
    bool finished = false;
    bool aborted = false;
    std::map<juce::String, double> startedAt, completedAt;

    /** Called once, when the update has finished or been aborted. */
    std::function<void()> onEnd;
};
