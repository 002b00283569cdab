#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/**
    A progress bar that a screen reader reads as a percentage of the work done ("50%", and 50
    on a range of 0 to 100), under a title of its own. JUCE's own reads the bare fraction.
*/
class AccessibleProgressBar : public juce::ProgressBar
{
public:
    /** The value is not owned and must outlive the bar, as for juce::ProgressBar. */
    AccessibleProgressBar (double& progressToShow, const juce::String& accessibleTitle);
    ~AccessibleProgressBar() override = default;

    std::unique_ptr<juce::AccessibilityHandler> createAccessibilityHandler() override;

private:
    double& progress;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (AccessibleProgressBar)
};
