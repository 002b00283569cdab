#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/**
    A label that shows one reading, as a screen reader reads it: a fixed title that says what
    the reading is, and the reading itself as the value. A label showing "KX Control: 0.0.3.5"
    under "Current Firmware" is titled "Current Firmware, KX Control" and has the value
    "0.0.3.5": the text after the prefix that the title already names.
*/
class TitledLabel : public juce::Label
{
public:
    TitledLabel (const juce::String& name, const juce::String& accessibleTitle, const juce::String& prefix);
    ~TitledLabel() override = default;

    /** The text without its prefix; all of it if it does not begin with the prefix. */
    juce::String getReading() const;

    std::unique_ptr<juce::AccessibilityHandler> createAccessibilityHandler() override;

private:
    const juce::String prefix;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TitledLabel)
};
