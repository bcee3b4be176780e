// The debugger output: trace lines of the drag and drop objects and the
// like. Nobody reads them in normal use, so they go nowhere unless
// HRBL_DEBUG_OUTPUT is set in the environment (then to standard error) or a
// sink is installed (tests read them that way).
//
// Threads: any; the sink is called on the writer's thread.
#pragma once

#include <functional>

#include "platform/base/export.h"

namespace win {

HRBL_BASE_API void OutputDebugString(const char* text);
// Installs (or with an empty function removes) the sink; returns the one
// before.
HRBL_BASE_API std::function<void(const char*)> SetDebugOutputSink(std::function<void(const char*)> sink);

} // namespace win
