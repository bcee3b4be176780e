// The windowing steps of the interactive start: the splash screen, the
// main frame and its first show. Installed by the program (harborftp)
// into the application object's start-up.
//
// Threads: GUI thread.
#pragma once

#include "platform/base/types.h"

class CBriskBApp;

win::BOOL StartMainWindow(CBriskBApp& app);
void InstallMainWindowStart();
