/*
 * Queues changed components between turns of the message loop, then, in one async callback,
 * notifies each one that still exists and speaks all their texts as a single joined announcement;
 * the default speaker posts to the platform screen reader.
 */
#include "ui/ScreenReaderNotices.h"

ScreenReaderNotices::ScreenReaderNotices()
    : speaker (
          [] (const juce::String& text) {
              juce::AccessibilityHandler::postAnnouncement (text,
                                                            juce::AccessibilityHandler::AnnouncementPriority::medium);
          })
{
}

ScreenReaderNotices::~ScreenReaderNotices()
{
    // Drops a callback still queued, so handleAsyncUpdate never runs on a destroyed object.
    cancelPendingUpdate();
}

void ScreenReaderNotices::changed (juce::Component& component, Change change, const juce::String& toSay)
{
    // A component already queued keeps its place but takes the latest change and text, so a burst
    // leaves one entry per component.
    auto same = std::find_if (pending.begin(), pending.end(), [&] (auto& p) { return p.component == &component; });

    if (same == pending.end())
    {
        pending.push_back ({ &component, change, toSay });
    }
    else
    {
        same->change = change;
        same->toSay = toSay;
    }

    triggerAsyncUpdate();
}

void ScreenReaderNotices::setSpeaker (Speaker newSpeaker)
{
    speaker = std::move (newSpeaker);
}

void ScreenReaderNotices::handleAsyncUpdate()
{
    // The list is emptied before notifying, so anything reported meanwhile waits for the next turn
    // instead of altering this loop.
    const auto changes = std::exchange (pending, {});
    juce::StringArray sentences;

    for (auto& c : changes)
    {
        // The SafePointer is null once the component was deleted; its text is dropped too.
        if (c.component == nullptr)
            continue;

        // A component that is not on screen has no handler, and nothing to notify.
        if (auto* handler = c.component->getAccessibilityHandler())
        {
            if (c.change == Change::titleAndValue)
                handler->notifyAccessibilityEvent (juce::AccessibilityEvent::titleChanged);

            handler->notifyAccessibilityEvent (juce::AccessibilityEvent::valueChanged);
        }

        if (c.toSay.isNotEmpty())
            sentences.add (c.toSay);
    }

    // Texts "Updating" and "Done" are spoken as "Updating. Done"; nothing is spoken without text
    // or a speaker.
    if (! sentences.isEmpty() && speaker)
        speaker (sentences.joinIntoString (". "));
}
