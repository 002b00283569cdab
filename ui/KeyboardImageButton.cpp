#include "ui/KeyboardImageButton.h"

namespace
{
bool isPressKey (const juce::KeyPress& key)
{
    return key.isKeyCode (juce::KeyPress::spaceKey) || key.isKeyCode (juce::KeyPress::returnKey);
}
} // namespace

KeyboardImageButton::KeyboardImageButton (const juce::String& name) : juce::ImageButton (name) {}

bool KeyboardImageButton::keyPressed (const juce::KeyPress& key)
{
    // Not juce::Button's own, which clicks on the press of Return.
    if (! isPressKey (key))
        return false;

    // The key down again before the click: what looked like its release was one of its repeats.
    if (isEnabled() && (heldKey == 0 || heldKey == key.getKeyCode()))
    {
        heldKey = key.getKeyCode();
        stopTimer();
    }

    // The key's repeats, too, end here.
    return true;
}

bool KeyboardImageButton::keyStateChanged (bool)
{
    if (heldKey == 0 || isTimerRunning() || juce::KeyPress::isKeyCurrentlyDown (heldKey))
        return false;

    startTimer (releaseGraceMs);
    return true;
}

void KeyboardImageButton::timerCallback()
{
    stopTimer();

    // Down again: a repeat, whose press this button sees if it still has the focus.
    if (juce::KeyPress::isKeyCurrentlyDown (heldKey))
    {
        if (! hasKeyboardFocus (false))
            heldKey = 0;

        return;
    }

    heldKey = 0;

    // The click shows the button down for a moment, as a mouse click does.
    if (isEnabled())
        triggerClick();
}

void KeyboardImageButton::focusLost (FocusChangeType cause)
{
    // A key still down goes up somewhere else: no click. One that went up here clicks.
    if (! isTimerRunning())
        heldKey = 0;

    juce::ImageButton::focusLost (cause);
}
