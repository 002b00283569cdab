#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/**
    The look of the main window's content: a flat progress bar filled with a red vertical
    gradient under black centred text, toggle buttons drawn as a black outline square that is
    crossed when ticked, and a picture button that holds the keyboard focus ringed in the blue
    of the window's header rule. Everything else is LookAndFeel_V3's.
*/
class CustomLook : public juce::LookAndFeel_V3
{
public:
    CustomLook() = default;
    ~CustomLook() override = default;

    void drawToggleButton (juce::Graphics& g,
                           juce::ToggleButton& button,
                           bool shouldDrawButtonAsHighlighted,
                           bool shouldDrawButtonAsDown) override;

    void drawTickBox (juce::Graphics& g,
                      juce::Component& component,
                      float x,
                      float y,
                      float w,
                      float h,
                      bool ticked,
                      bool isEnabled,
                      bool shouldDrawButtonAsHighlighted,
                      bool shouldDrawButtonAsDown) override;

    /** The picture as LookAndFeel_V3 draws it, ringed while the button has the keyboard focus. */
    void drawImageButton (juce::Graphics& g,
                          juce::Image* image,
                          int imageX,
                          int imageY,
                          int imageW,
                          int imageH,
                          const juce::Colour& overlayColour,
                          float imageOpacity,
                          juce::ImageButton& button) override;

    void drawProgressBar (juce::Graphics& g,
                          juce::ProgressBar& bar,
                          int width,
                          int height,
                          double progress,
                          const juce::String& textToShow) override;

    static constexpr juce::uint32 gradientTopColour = 0xFFC51530;
    static constexpr juce::uint32 gradientMiddleColour = 0xFFCB294F;
    static constexpr juce::uint32 gradientEndColour = 0xFF9E0414;

    /** The focus ring: the blue of the background picture's rule and of the product mark. */
    static constexpr juce::uint32 focusRingColour = 0xFF00AFEC;
    static constexpr float focusRingThickness = 2.0f;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (CustomLook)
};
