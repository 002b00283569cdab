#pragma once

#include "transfer/MidiSystem.h"

/** The MIDI system of the platform the updater runs on. The application owns it, so that it is
    gone, every port closed, before the libraries it stands on are shut down. The name is the
    program's, for systems that show other programs who holds a port. */
std::unique_ptr<MidiSystem> createPlatformMidiSystem (const juce::String& programName);
