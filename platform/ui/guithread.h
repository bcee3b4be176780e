// Hands window work to the GUI thread. Widgets live on the thread that owns
// the Qt application object; other threads (engine threads, file watchers)
// ask for window work through these calls instead of touching widgets.
#pragma once

#include <functional>

#include "platform/ui/ui.h"

namespace win {

// True on the thread that owns the Qt application object.
HRBL_UI_API bool IsGuiThread();
// On the GUI thread the work runs at once; from any other thread it is queued
// to the GUI thread's loop and the call returns. Dropped without a Qt
// application.
HRBL_UI_API void PostToGuiThread(std::function<void()> work);
// Runs the work on the GUI thread and returns when it is done. From another
// thread the caller waits while serving messages sent to its own thread, so
// a GUI handler that sends to the caller meanwhile cannot deadlock. False
// when the work could not run (no Qt application).
HRBL_UI_API bool RunOnGuiThread(const std::function<void()>& work);

} // namespace win
