#pragma once
// One archiving pass as the operator asked for it on the screen (or on the command line):
// the period, the save year and what is to be saved. The screen builds it once when start
// is pressed and hands it down; nothing below reads the screen.

#include "engine/period.h"

namespace engine {

struct Pass {
    Period period;
    // The year the pass saves: the PDF archives stop after it and the second stage is
    // started with it. The screen takes it from the same place as the period.
    int saveYear = 0;
    // The period is to be extracted: without it nothing is copied or archived.
    bool extractPeriod = false;
    bool saveDatabases = false;
    bool savePdfs = false;
};

}  // namespace engine
