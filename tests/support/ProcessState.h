#pragma once

// What stays process-wide in the client, reset in one place: the program folder, the closing of
// the program and the train the user chose. Every fixture that builds windows or a booking calls
// it before and after each test, so that no test starts from what another left behind. (Each
// booking's order belongs to its engine and goes with it.)

#include "channel/ProgramClosing.h"
#include "config/SelectedTrain.h"
#include "settings/ProgramFolder.h"

inline void resetProcessState() {
    ProgramFolder::reset();
    ProgramClosing::reset();
    SelectedTrain::reset();
}
