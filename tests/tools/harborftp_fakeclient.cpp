// harborftp-fakeclient: harborftp with a stand-in for the FTP client's task
// files, so that quiet runs can be started as real programs before the FTP
// client exists. Its ReadTaskFile reads [Site Info] "IP", "Port" and "Name"
// and [Queue] "ID" of the task file and prepares the job as the client's
// would (account, an empty transfer command, job name, shell-upload flag);
// RunQueueTaskFile answers 1. Everything else is the real program.
#include <string>

#include "core/app.h"
#include "core/inifile.h"
#include "core/mainstart.h"
#include "ftpengine/ftprecords.h"
#include "ftpengine/ui/progresswindow.h"
#include "platform/ui/ui.h"
#include "tests/fakes/fakes.h"

namespace {

std::string Value(const CIniFile& ini, const char* section, const char* key) {
    return std::string(ini.GetValue(section, key).c_str());
}

class TaskFileClient : public fakes::FakeFtpClient {
public:
    SiteInfo* ReadTaskFile(const std::string& path) override {
        CIniFile ini;
        if (ini.Load(path) <= 0 || Value(ini, "Site Info", "IP").empty())
            return nullptr;
        auto* site = new SiteInfo;
        InitSiteInfo(site);
        site->Host = Value(ini, "Site Info", "IP");
        site->Port = std::stoi("0" + Value(ini, "Site Info", "Port"));
        site->Anonymous = 1;
        g_pJobSite = site;
        g_pJobCommand = new FtpCommand;
        InitFtpCommand(g_pJobCommand);
        g_pJobCommand->ReportResult = 1;
        g_pJobCommand->OptionSource = 1;
        std::string name = Value(ini, "Site Info", "Name");
        g_strJobName = name.empty() ? site->Host : name;
        g_bShellUploadJob = ini.HasKey("Queue", "ID") ? 0 : 1;
        return site;
    }
    int RunQueueTaskFile(const std::string&) override { return 1; }
};

} // namespace

int main(int argc, char** argv) {
    win::InitGuiThread(argc, argv);
    InstallProgressWindows();
    InstallMainWindowStart();
    static TaskFileClient client;
    SetFtpClientServices(&client);
    static CBriskBApp app;
    app.m_argv.assign(argv, argv + argc);
    app.m_pszExeName = "harborftp";
    return app.Run();
}
