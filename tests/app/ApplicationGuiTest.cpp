// The application as shipped, on an in-memory device and a real display: what closing its
// window asks, and when. Needs DISPLAY (tools/run-with-xvfb.sh).

#include "app/MainWindow.h"
#include "app/ZT61FirmwareUpdaterApplication.h"
#include "tests/support/DialogWatcher.h"
#include "tests/support/InMemoryMidiSystem.h"
#include "ui/AlertLook.h"
#include "ui/ApplicationInfo.h"

#include <gtest/gtest.h>

namespace
{
// Runs the shipped application on an in-memory device with one KX device and a real display, and
// checks what closing its main window does during and after an update. SetUp waits for the window
// and counts pieces through a send hook. startUpdate clicks Update, answers the confirmation and
// waits for pieces to flow. Each test then sends the window system's close request and reads the
// dialogs the DialogWatcher saw. TearDown dismisses any open alert before destroying the
// application.
const char* const quitTitle = "Update In Progress";
const char* const completeTitle = "Firmware Update Complete";

class ApplicationOnScreen : public ::testing::Test
{
protected:
    // A missing DISPLAY fails here with a hint, not later in a window lookup.
    void SetUp() override
    {
        ASSERT_TRUE (juce::SystemStats::getEnvironmentVariable ("DISPLAY", {}).isNotEmpty())
            << "run under tools/run-with-xvfb.sh";

        midi.addKxDevice();
        midi.setSendHook (
            [this] (const InMemoryMidiSystem::SentMessage& sent)
            {
                // Only messages longer than six bytes count as firmware pieces, so short messages
                // on the same ports leave the count alone.
                if (sent.bytes.size() > 6)
                    ++piecesSent;
            });

        application = std::make_unique<ZT61FirmwareUpdaterApplication> (midi);
        application->initialise ({});
        // initialise shows the window on the message loop, so the test pumps messages until the
        // window is up.
        ASSERT_TRUE (pumpMessagesUntil ([this] { return (window = findWindow()) != nullptr; }));
        content = window->getContentComponent();
    }

    void TearDown() override
    {
        // Alerts still open are closed with result 0, and the short pump lets their callbacks run
        // before the application is destroyed.
        for (auto* alert : DialogWatcher::openAlerts())
            alert->exitModalState (0);

        pumpFor (100);
        application.reset();
        // The hook is cleared only after the application is gone, so no late send reaches a
        // torn-down fixture.
        midi.setSendHook ({});
    }

    static MainWindow* findWindow()
    {
        for (int i = 0; i < juce::TopLevelWindow::getNumTopLevelWindows(); ++i)
            if (auto* w = dynamic_cast<MainWindow*> (juce::TopLevelWindow::getTopLevelWindow (i)))
                if (w->getName() == ApplicationInfo::name && w->isShowing() && w->getPeer() != nullptr)
                    return w;

        return nullptr;
    }

    /** What JUCE does with the window system's close request (WM_DELETE_WINDOW on X11). */
    void closeWindow() { window->getPeer()->handleUserClosingWindow(); }

    // This relies on the Update button being the content component's second child.
    juce::Button& updateButton() { return *dynamic_cast<juce::Button*> (content->getChildComponent (1)); }

    /** Clicks "Update", the mode key first for Caspia Mode, answers OK and waits for pieces to flow. */
    void startUpdate (bool caspiaMode)
    {
        if (caspiaMode)
        {
            const auto windowId =
                juce::String ((juce::uint64) (juce::pointer_sized_uint) window->getPeer()->getNativeHandle());
            // The real click at 250, 100 gives the content keyboard focus, so the held c key
            // reaches it as the Caspia Mode key.
            xdotool ("mousemove --window " + windowId + " 250 100 click 1");
            ASSERT_TRUE (pumpMessagesUntil ([this] { return content->hasKeyboardFocus (true); }));
            xdotool ("keydown c sleep 0.2 keyup c");
        }

        dialogs.answerNext ("OK");
        updateButton().triggerClick();
        // This waits up to 30 s for both a piece on the wire and no alert left open, which means
        // the OK was taken.
        ASSERT_TRUE (
            pumpMessagesUntil ([this] { return piecesSent > 0 && DialogWatcher::openAlerts().isEmpty(); }, 30000))
            << dialogs.describe();
    }

    void expectEveryBoxInTheLightLook()
    {
        for (auto& d : dialogs.shown)
            EXPECT_NE (dynamic_cast<AlertLook*> (d.look), nullptr) << d.title;
    }

    // The application asks to quit by stopping the message loop, so a sent stop message is the
    // sign of a quit.
    static bool quitRequested() { return juce::MessageManager::getInstance()->hasStopMessageBeenSent(); }

    InMemoryMidiSystem midi;
    std::atomic<int> piecesSent { 0 };
    std::unique_ptr<ZT61FirmwareUpdaterApplication> application;
    MainWindow* window = nullptr;
    juce::Component* content = nullptr;
    DialogWatcher dialogs;
};
} // namespace

TEST_F (ApplicationOnScreen, ClosingDuringAnUpdateAsksOneQuestionHoweverOftenAndCancelLetsTheUpdateGoOn)
{
    startUpdate (false);

    // While the question is up the window system sends its close request again (a second
    // click on the close button), and then the question is cancelled.
    int closesHandled = 0;
    dialogs.onNext (
        [&] (juce::AlertWindow& question)
        {
            // The second close and the Cancel are posted so that they run while the question is
            // up; the SafePointer covers a question already gone by then.
            juce::MessageManager::callAsync (
                [&, q = juce::Component::SafePointer<juce::AlertWindow> (&question)]
                {
                    closeWindow();
                    ++closesHandled;

                    if (q != nullptr)
                        q->triggerButtonClick ("Cancel");
                });
        });
    dialogs.answerNext ("Cancel"); // a second question, should one come up

    closeWindow();

    // One handled close by the time the first close returns means the posted close ran while the
    // question was open.
    EXPECT_EQ (closesHandled, 1);
    ASSERT_EQ (dialogs.countShown (quitTitle), 1) << dialogs.describe();
    const auto question = dialogs.lastShown (quitTitle);
    EXPECT_EQ (question.message,
               "Do you really want to quit ? Pressing OK will leave the device in an unusable state until a firmware "
               "update is sucessfully performed.");
    EXPECT_EQ (question.buttons.joinIntoString (" | "), "Yes | Cancel");
    EXPECT_FALSE (quitRequested());

    const int before = piecesSent;
    // With the question cancelled, the update must send more than 100 further pieces within 60 s.
    EXPECT_TRUE (pumpMessagesUntil ([&] { return piecesSent > before + 100; }, 60000)) << "the update goes on";
    EXPECT_FALSE (updateButton().isEnabled());
    EXPECT_TRUE (DialogWatcher::openAlerts().isEmpty());
    expectEveryBoxInTheLightLook();
}

TEST_F (ApplicationOnScreen, AfterACompletedUpdateClosingStillAsksUntilTheNoticeIsDismissed)
{
    // In Caspia Mode, the three application images make up the whole update.
    startUpdate (true); // the three application images: some seconds
    ASSERT_TRUE (dialogs.waitForOne (completeTitle, 120000)) << dialogs.describe();

    dialogs.answerNext ("Cancel");
    closeWindow();

    // The completion notice still counts as updating, so closing asks again and Cancel keeps the
    // application.
    EXPECT_EQ (dialogs.countShown (quitTitle), 1) << "the controller counts as updating until the notice's OK";
    EXPECT_FALSE (quitRequested());
    EXPECT_EQ (DialogWatcher::countOpen (completeTitle), 1);
    EXPECT_FALSE (updateButton().isEnabled());

    ASSERT_TRUE (DialogWatcher::press (completeTitle, "OK"));
    EXPECT_TRUE (updateButton().isEnabled());
    expectEveryBoxInTheLightLook();
}
