// Windowing layer of the platform: the GUI thread's services.
#pragma once

#define HRBL_UI_API __attribute__((visibility("default")))

namespace win {

// Creates the Qt application object of the GUI thread once (argc/argv are
// kept by Qt for the process' life) and installs the real modal presenter.
HRBL_UI_API void InitGuiThread(int& argc, char** argv);

} // namespace win
