#include "ui/AlertLook.h"

#include <gtest/gtest.h>

namespace
{
/** An alert box as the dialogs raise it, drawn by the look into an image of its own size. */
struct DrawnAlert
{
    DrawnAlert (juce::LookAndFeel& look, const juce::String& message, int numButtons)
    {
        // A parent of a screen's size, which the box sizes itself against.
        screen.setSize (1280, 1024);
        alert.setLookAndFeel (&look);
        alert.setMessage (message);
        screen.addAndMakeVisible (alert);
        alert.addButton ("OK", 1);
        if (numButtons > 1)
            alert.addButton ("Cancel", 0);

        image = alert.createComponentSnapshot (alert.getLocalBounds(), false);
    }

    ~DrawnAlert() { alert.setLookAndFeel (nullptr); }

    /** The smallest rectangle holding every pixel of the icon's pale red. */
    juce::Rectangle<int> iconBounds() const
    {
        juce::RectangleList<int> pixels;

        for (int y = 0; y < image.getHeight(); ++y)
            for (int x = 0; x < image.getWidth(); ++x)
                if (const auto p = image.getPixelAt (x, y); p.getRed() > p.getGreen() + 30)
                    pixels.addWithoutMerging ({ x, y, 1, 1 });

        return pixels.getBounds();
    }

    int countPixels (juce::Rectangle<int> area, std::function<bool (juce::Colour)> test) const
    {
        int count = 0;

        for (int y = area.getY(); y < area.getBottom(); ++y)
            for (int x = area.getX(); x < area.getRight(); ++x)
                count += test (image.getPixelAt (x, y)) ? 1 : 0;

        return count;
    }

    juce::Component screen;
    juce::AlertWindow alert { "Firmware Update Aborted", {}, juce::MessageBoxIconType::WarningIcon };
    juce::Image image;
};

const char* const shortMessage = "Firmware update has been aborted due to Midi Error";
const char* const longMessage =
    "Firmware has been sent to the device. \r\nReset the unit when both screens tells you to do "
    "so and the right play button is blinking.\r\nPress the OK button after the unit has been "
    "reset";
} // namespace

TEST (AlertLook, DrawsALightBoxWithDarkTextAndTheWholeWarningIconBesideIt)
{
    for (const auto* message : { shortMessage, longMessage })
    {
        for (const int buttons : { 1, 2 })
        {
            AlertLook look;
            const DrawnAlert drawn (look, message, buttons);
            const auto& image = drawn.image;
            SCOPED_TRACE (juce::String (message).substring (0, 20) + ", buttons: " + juce::String (buttons));
            ASSERT_GT (image.getWidth(), 300);

            // Light: the free space below the text is the light grey of the window's own look.
            const auto background = image.getPixelAt (image.getWidth() - 20, image.getHeight() / 2 + 10);
            EXPECT_GT (background.getPerceivedBrightness(), 0.85f) << background.toDisplayString (true);

            const auto textColumn = juce::Rectangle<int> (10 + AlertLook::iconColumnWidth, 10, 200, 60);
            EXPECT_GT (drawn.countPixels (textColumn, [] (auto p) { return p.getPerceivedBrightness() < 0.3f; }), 50)
                << "dark text (the title) right of the icon";

            // Whole: clear of the box's edges, and left of where the text begins.
            const auto icon = drawn.iconBounds();
            EXPECT_GT (icon.getWidth(), 40) << icon.toString();
            EXPECT_GT (icon.getX(), 1) << icon.toString();
            EXPECT_GT (icon.getY(), 1) << icon.toString();
            EXPECT_LT (icon.getRight(), 10 + AlertLook::iconColumnWidth) << icon.toString();

            // The exclamation mark is cut out of it: background shows through in its middle.
            EXPECT_GT (drawn.countPixels (icon.reduced (icon.getWidth() / 3, icon.getHeight() / 4),
                                          [] (auto p) { return p.getRed() < p.getGreen() + 10; }),
                       20);
        }
    }
}
