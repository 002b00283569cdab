/*
 * Draws the main window's toggle buttons, image button and progress bar in place of
 * LookAndFeel_V3's versions. drawToggleButton gets its square from this class's own drawTickBox,
 * so both shapes change together. drawImageButton lets the base class draw the picture and then
 * adds a ring while the button has the keyboard focus. All colours and the ring thickness come
 * from the header's constants.
 */
#include "ui/CustomLook.h"

void CustomLook::drawToggleButton (juce::Graphics& g,
                                   juce::ToggleButton& button,
                                   bool shouldDrawButtonAsHighlighted,
                                   bool shouldDrawButtonAsDown)
{
    const auto height = button.getHeight();
    // The font is capped at 15 and shrinks on short buttons: a height of 16 gives 12, while a
    // height of 24 gives 18, which is capped to 15.
    const auto fontSize = juce::jmin (15.0f, (float) height * 0.75f);
    const auto tickWidth = fontSize * 1.1f;

    // The square is centred vertically: with height 24 and tickWidth 16.5, y is (24 - 16.5) / 2 =
    // 3.75.
    drawTickBox (g,
                 button,
                 4.0f,
                 ((float) height - tickWidth) * 0.5f,
                 tickWidth,
                 tickWidth,
                 button.getToggleState(),
                 button.isEnabled(),
                 shouldDrawButtonAsHighlighted,
                 shouldDrawButtonAsDown);

    // Only the text fades: the tick box above is already drawn at full strength.
    if (! button.isEnabled())
        g.setOpacity (0.5f);

    // The square spans x = 4 to 20.5, so with tickWidth 16.5 the text starts at 21.
    const auto textX = (int) tickWidth + 5;
    g.drawFittedText (button.getButtonText(),
                      textX,
                      0,
                      button.getWidth() - textX - 2,
                      height,
                      juce::Justification::centredLeft,
                      10,
                      0.7f);
}

// The enabled, highlighted and down flags are ignored, so the square always looks the same.
void CustomLook::drawTickBox (
    juce::Graphics& g, juce::Component&, float x, float y, float w, float h, bool ticked, bool, bool, bool)
{
    g.setColour (juce::Colours::black);
    g.drawRect (x, y, w, h, 1.0f);

    if (ticked)
    {
        // The two diagonals cross the square from corner to corner.
        g.drawLine (x, y, x + w, y + h, 1.0f);
        g.drawLine (x, y + h, x + w, y, 1.0f);
    }
}

void CustomLook::drawImageButton (juce::Graphics& g,
                                  juce::Image* image,
                                  int imageX,
                                  int imageY,
                                  int imageW,
                                  int imageH,
                                  const juce::Colour& overlayColour,
                                  float imageOpacity,
                                  juce::ImageButton& button)
{
    // The picture is drawn first so that the ring lies over it.
    juce::LookAndFeel_V3::drawImageButton (
        g, image, imageX, imageY, imageW, imageH, overlayColour, imageOpacity, button);

    // Only the keyboard gives "Update" the focus (a click does not), so a mouse user never sees it.
    if (! button.hasKeyboardFocus (false))
        return;

    // Round like the picture's own face, inside the button's bounds: the layout stays as it is.
    const auto inset = focusRingThickness * 0.5f;
    g.setColour (juce::Colour (focusRingColour));
    // The stroke is centred on its path, so shrinking by half the thickness keeps the ring inside
    // the picture's area.
    g.drawRoundedRectangle (
        juce::Rectangle<int> (imageX, imageY, imageW, imageH).toFloat().reduced (inset), 5.0f, focusRingThickness);
}

void CustomLook::drawProgressBar (
    juce::Graphics& g, juce::ProgressBar& bar, int width, int height, double progress, const juce::String& textToShow)
{
    g.fillAll (bar.findColour (juce::ProgressBar::backgroundColourId));

    // Written so that a NaN, like a negative (indeterminate) value, draws no bar.
    if (progress >= 0.0 && progress <= 1.0)
    {
        const juce::Colour top (gradientTopColour);
        const juce::Colour middle (gradientMiddleColour);

        // The gradient runs top to bottom over the bar's height, with stops at 0, 0.3 and 1.
        juce::ColourGradient gradient (top, 0.0f, 0.0f, middle, 0.0f, (float) height, false);
        gradient.addColour (0.0, top);
        gradient.addColour (0.3, middle);
        gradient.addColour (1.0, juce::Colour (gradientEndColour));
        g.setGradientFill (gradient);

        // One pixel of border is left on each side: a width of 100 gives an inner width of 98, and
        // progress 0.5 fills 49 pixels from x = 1.
        const auto innerWidth = (double) (width - 2);
        const auto barWidth = juce::jlimit (0.0, innerWidth, progress * innerWidth);
        g.fillRect (1.0f, 1.0f, (float) barWidth, (float) (height - 2));
    }

    if (textToShow.isNotEmpty())
    {
        g.setColour (juce::Colours::black);
        // The text is 60% of the bar's height, so a 24-pixel bar gives 14.4.
        g.setFont ((float) height * 0.6f);
        g.drawText (textToShow, 0, 0, width, height, juce::Justification::centred, false);
    }
}
