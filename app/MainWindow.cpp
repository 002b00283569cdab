#include "app/MainWindow.h"

#include "ui/ApplicationInfo.h"

MainWindow::MainWindow (juce::Component* content)
    : juce::DocumentWindow (ApplicationInfo::name, juce::Colours::lightgrey, juce::DocumentWindow::closeButton, true)
{
    setUsingNativeTitleBar (true);
    // What a screen reader calls the window: JUCE takes the title, not the name, and without
    // one names the window after the application, which tests and other hosts do not have.
    setTitle (ApplicationInfo::name);
    setContentNonOwned (content, true);
    setVisible (true);
    centreWithSize (getWidth(), getHeight());
}

void MainWindow::closeButtonPressed()
{
    if (auto* application = juce::JUCEApplication::getInstance())
        application->systemRequestedQuit();
}
