#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/**
    The look of everything that the main window's content does not draw itself, the alert
    boxes above all where the system has none of its own (Linux): LookAndFeel_V3's light
    boxes, with the warning icon drawn whole in the column the box keeps free for it.
*/
class AlertLook : public juce::LookAndFeel_V3
{
public:
    AlertLook() = default;
    ~AlertLook() override = default;

    void drawAlertBox (juce::Graphics& g,
                       juce::AlertWindow& alert,
                       const juce::Rectangle<int>& textArea,
                       juce::TextLayout& textLayout) override;

    /** The width an alert box keeps left of its text when it shows an icon (AlertWindow's own figure). */
    static constexpr int iconColumnWidth = 80;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (AlertLook)
};
