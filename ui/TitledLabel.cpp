/*
 * Gives a label a fixed accessible title and reports its text, minus a known prefix, as a
 * read-only value that is read from the label afresh on each query.
 */
#include "ui/TitledLabel.h"

namespace
{
class ReadingValue : public juce::AccessibilityTextValueInterface
{
public:
    explicit ReadingValue (const TitledLabel& labelToRead) : label (labelToRead) {}

    bool isReadOnly() const override { return true; }
    juce::String getCurrentValueAsString() const override { return label.getReading(); }
    // Edits from assistive technology are ignored, matching isReadOnly.
    void setValueAsString (const juce::String&) override {}

private:
    // Held by reference; the handler holding this object is created by the label for itself.
    const TitledLabel& label;
};
} // namespace

TitledLabel::TitledLabel (const juce::String& name,
                          const juce::String& accessibleTitle,
                          const juce::String& prefixToSkip)
    : juce::Label (name, {}), prefix (prefixToSkip)
{
    setTitle (accessibleTitle);
}

juce::String TitledLabel::getReading() const
{
    const auto text = getText();
    // With prefix "KX Audio: " the text "KX Audio: 1.2" reads "1.2"; a text lacking the prefix is
    // read whole.
    return text.startsWith (prefix) ? text.substring (prefix.length()) : text;
}

std::unique_ptr<juce::AccessibilityHandler> TitledLabel::createAccessibilityHandler()
{
    // The title is the component's own (not the text, as for a plain label).
    return std::make_unique<juce::AccessibilityHandler> (
        *this,
        juce::AccessibilityRole::label,
        juce::AccessibilityActions(),
        juce::AccessibilityHandler::Interfaces { std::make_unique<ReadingValue> (*this) });
}
