// harborftp: the main program's entry. The Qt application of the GUI thread
// comes first (the real dialogs and the engine's progress windows need it);
// the application object then decides the run mode from the arguments and
// runs start-up, the loop and shutdown.
#include <string>

#include "archives/installarchives.h"
#include "core/app.h"
#include "core/appservicesui.h"
#include "core/mainstart.h"
#include "editors/installeditors.h"
#include "filemanager/managerservices.h"
#include "ftpclient/clientservices.h"
#include "ftpengine/ui/progresswindow.h"
#include "platform/ui/ui.h"
#include "viewers/installviewers.h"

int main(int argc, char** argv) {
    win::InitGuiThread(argc, argv);
    InstallProgressWindows();
    InstallMainWindowStart();
    InstallPrinterSelection();
    InstallFtpClient();
    InstallFileManager();
    InstallViewers();
    InstallEditors();
    InstallArchives();
    static CBriskBApp app; // one per process, as the class library expects
    app.m_argv.assign(argv, argv + argc);
    app.m_pszExeName = "harborftp";
    return app.Run();
}
