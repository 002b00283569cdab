#include "ui/AlertLook.h"

void AlertLook::drawAlertBox (juce::Graphics& g,
                              juce::AlertWindow& alert,
                              const juce::Rectangle<int>& textArea,
                              juce::TextLayout& textLayout)
{
    // LookAndFeel_V3 hangs a triangle larger than its column off the box's corner: cut off
    // by the box's edges, and reaching under the text of short messages.
    if (alert.getAlertType() != juce::MessageBoxIconType::WarningIcon)
    {
        juce::LookAndFeel_V3::drawAlertBox (g, alert, textArea, textLayout);
        return;
    }

    g.fillAll (alert.findColour (juce::AlertWindow::backgroundColourId));

    const auto iconArea = juce::Rectangle<float> ((float) textArea.getX(),
                                                  (float) textArea.getY(),
                                                  (float) iconColumnWidth - 16.0f,
                                                  (float) iconColumnWidth - 16.0f);
    juce::Path icon;
    icon.addTriangle (iconArea.getCentreX(),
                      iconArea.getY(),
                      iconArea.getRight(),
                      iconArea.getBottom(),
                      iconArea.getX(),
                      iconArea.getBottom());
    icon = icon.createPathWithRoundedCorners (4.0f);

    // The exclamation mark is cut out of the triangle, as LookAndFeel_V3 does.
    juce::GlyphArrangement mark;
    mark.addFittedText (juce::Font (iconArea.getHeight() * 0.7f, juce::Font::bold),
                        "!",
                        iconArea.getX(),
                        iconArea.getY() + iconArea.getHeight() * 0.2f,
                        iconArea.getWidth(),
                        iconArea.getHeight() * 0.8f,
                        juce::Justification::centred,
                        1);
    mark.createPath (icon);
    icon.setUsingNonZeroWinding (false);

    g.setColour (juce::Colour (0x55ff5555)); // LookAndFeel_V3's warning colour
    g.fillPath (icon);

    g.setColour (alert.findColour (juce::AlertWindow::textColourId));
    textLayout.draw (g, textArea.withTrimmedLeft (iconColumnWidth).toFloat());

    g.setColour (alert.findColour (juce::AlertWindow::outlineColourId));
    g.drawRect (alert.getLocalBounds());
}
