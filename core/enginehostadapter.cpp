// The FTP engine's view of the program: its log, its main window and the
// quiet job's state. Installed once by the application object; called from
// engine and progress threads, so it only reads start-up state that is
// written before any engine thread starts.
#include "core/app.h"
#include "ftpengine/enginehost.h"

win::HWND g_hMainWnd = nullptr;

namespace {

class ProgramEngineHost final : public EngineHost {
public:
    void WriteLog(const std::string& text, const std::string& source) override {
        TheApp().WriteLog(text, source);
    }
    win::HWND MainWindow() override { return g_hMainWnd; }
    bool QuietMode() override { return g_bQuietMode != 0; }
    bool ShellUploadJob() override { return g_bShellUploadJob != 0; }
    std::string JobName() override { return g_strJobName; }
};

} // namespace

void InstallProgramEngineHost() {
    static ProgramEngineHost host; // lives as long as the process
    SetEngineHost(&host);
}
