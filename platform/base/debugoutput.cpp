// The debugger output: one optional sink under a lock.
#include "platform/base/debugoutput.h"

#include <cstdio>
#include <cstdlib>
#include <mutex>

namespace win {
namespace {

std::mutex g_lock;
std::function<void(const char*)> g_sink;

} // namespace

void OutputDebugString(const char* text) {
    if (!text)
        return;
    // Held through the sink call as well, so a sink must not call either function of this file:
    // the mutex is not recursive.
    std::lock_guard guard(g_lock);
    if (g_sink)
        g_sink(text);
    else if (std::getenv("HRBL_DEBUG_OUTPUT"))
        std::fputs(text, stderr);
}

std::function<void(const char*)> SetDebugOutputSink(std::function<void(const char*)> sink) {
    std::lock_guard guard(g_lock);
    // After the swap the by-value parameter holds the former sink, ready to be returned.
    std::swap(g_sink, sink);
    return sink;
}

} // namespace win
