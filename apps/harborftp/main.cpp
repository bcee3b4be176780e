// harborftp: the main program's entry. The application object decides the
// run mode from the arguments and runs start-up, the loop and shutdown.
#include <string>

#include "core/app.h"

int main(int argc, char** argv) {
    static CBriskBApp app; // one per process, as the class library expects
    app.m_argv.assign(argv, argv + argc);
    app.m_pszExeName = "harborftp";
    return app.Run();
}
