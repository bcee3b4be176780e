// The GUI thread for the library's tests, started once (offscreen unless
// the environment names a platform).
#pragma once

#include <cstdlib>

#include <QApplication>

#include "platform/ui/ui.h"

namespace lumentest {

inline void EnsureGui() {
    if (QApplication::instance())
        return;
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    static int argc = 1;
    static char name[] = "lumen_tests";
    static char* argv[] = {name, nullptr};
    win::InitGuiThread(argc, argv);
}

} // namespace lumentest
