#include "ui/AccessibleProgressBar.h"

namespace
{
class PercentValue : public juce::AccessibilityValueInterface
{
public:
    explicit PercentValue (const double& progressToRead) : progress (progressToRead) {}

    bool isReadOnly() const override { return true; }

    // Outside 0 to 1 the bar shows no percentage (a negative value means "unknown"), nor does this.
    double getCurrentValue() const override { return shown() ? progress * 100.0 : 0.0; }

    juce::String getCurrentValueAsString() const override
    {
        return shown() ? juce::String (juce::roundToInt (progress * 100.0)) + "%" : juce::String();
    }

    void setValue (double) override {}
    void setValueAsString (const juce::String&) override {}
    AccessibleValueRange getRange() const override { return { { 0.0, 100.0 }, 1.0 }; }

private:
    bool shown() const { return progress >= 0.0 && progress <= 1.0; }

    const double& progress;
};
} // namespace

AccessibleProgressBar::AccessibleProgressBar (double& progressToShow, const juce::String& accessibleTitle)
    : juce::ProgressBar (progressToShow), progress (progressToShow)
{
    setTitle (accessibleTitle);
}

std::unique_ptr<juce::AccessibilityHandler> AccessibleProgressBar::createAccessibilityHandler()
{
    // The bar's own timer tells the screen reader each time the value it shows moves.
    return std::make_unique<juce::AccessibilityHandler> (
        *this,
        juce::AccessibilityRole::progressBar,
        juce::AccessibilityActions(),
        juce::AccessibilityHandler::Interfaces { std::make_unique<PercentValue> (progress) });
}
