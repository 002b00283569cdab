#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/**
    An image button that Space and Return press, while it has the keyboard focus, as a click
    does, when the key goes up. A key held down repeats, and were the click on the first press
    the repeats would go on into whatever the click opens: Return would answer OK in a box
    nobody had read.
*/
class KeyboardImageButton : public juce::ImageButton, private juce::Timer
{
public:
    explicit KeyboardImageButton (const juce::String& name);
    ~KeyboardImageButton() override = default;

    bool keyPressed (const juce::KeyPress& key) override;
    bool keyStateChanged (bool isKeyDown) override;
    void focusLost (FocusChangeType cause) override;

    /**
        How long a key must stay up before the click. On X11, JUCE takes a repeat of a held
        key for a release followed by a press whenever the two reach it apart.
    */
    static constexpr int releaseGraceMs = 100;

private:
    void timerCallback() override;

    int heldKey = 0; // the key code of Space or Return while it holds the button down; 0 otherwise

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (KeyboardImageButton)
};
