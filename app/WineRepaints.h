#pragma once

/** Under Wine, starts painting the windows' pending changes at about 60 Hz until JUCE shuts
    down; elsewhere it does nothing. Called once the message loop exists. */
void startRepaintsUnderWine();
