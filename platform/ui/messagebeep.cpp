// The bell through QApplication::beep, counted.
#include "platform/ui/messagebeep.h"

#include <atomic>

#include <QApplication>

namespace win {
namespace {
// Records the count and kind of each beep request before ringing, so both change even when no
// application object exists to ring it.
std::atomic<int> g_count{0};
std::atomic<UINT> g_last{0};
} // namespace

BOOL MessageBeep(UINT type) {
    ++g_count;
    g_last = type;
    if (qApp)
        QApplication::beep();
    return TRUE;
}

int MessageBeepCount() { return g_count.load(); }
UINT LastMessageBeep() { return g_last.load(); }

} // namespace win
