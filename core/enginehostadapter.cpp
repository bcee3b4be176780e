// The FTP engine's view of the program: its log, its main window and the
// quiet job's state. Installed once by the application object; called from
// engine and progress threads, so it only reads start-up state that is
// written before any engine thread starts.
#include "core/app.h"
#include "core/fileutil.h"
#include "core/options.h"
#include "filemanager/services.h"
#include "ftpclient/services.h"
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
    void PlayConnectSound() override { ::PlayConnectSound(); }
    void PlayEndSound() override { ::PlayEndSound(); }
    std::string TransferErrorText(int result) override { return ::GetTransferErrorText(result); }
    // A mirror job's local deletes: folders to the trash, files for good.
    bool DeleteLocalEntry(const std::string& path, bool folder) override {
        return folder ? DeleteFileShell(path, win::TRUE) == 1 : ForceDeleteFile(path) == 0;
    }

    EngineOptions Options() override {
        EngineOptions o;
        o.KeepAlive = g_optConnectionKeepAlive;
        o.IntervalLow = g_optConnectionIntervalLow;
        o.IntervalHigh = g_optConnectionIntervalHigh;
        o.LimitRange = g_optConnectionLimitRange;
        o.PortLow = g_optConnectionPortLow;
        o.PortHigh = g_optConnectionPortHigh;
        o.PortIp = g_optConnectionPortIp;
        o.ConnectRetry = g_optConnectionRetry;
        o.ConnectTimeout = g_optConnectionTimeout;
        o.Ipv6 = g_optFtpIpv6;
        o.Compression = g_optFtpCompression;
        o.CompressionLevel = g_optFtpCompressionLevel;
        o.DownloadSpeed = g_optFtpDownloadSpeed;
        o.UploadSpeed = g_optFtpUploadSpeed;
        o.Extension = g_optFtpExtension;
        o.Transmission = g_optFtpTransmission;
        o.Timeout = g_optTransferTimeout;
        o.Wait = g_optTransferWait;
        o.Retry = g_optTransferRetry;
        o.UploadTemp = g_optUploadTemp;
        o.DownloadTemp = g_optDownloadTemp;
        o.DownloadRename = g_optDownloadRename;
        o.DownloadServerTime = g_optDownloadServerTime;
        o.UploadLocalTime = g_optUploadLocalTime;
        o.UploadOverwrite = g_optUploadOverwrite;
        o.DownloadOverwrite = g_optDownloadOverwrite;
        o.UploadPrompt = g_optUploadPrompt;
        o.DownloadPrompt = g_optDownloadPrompt;
        return o;
    }
};

} // namespace

void InstallProgramEngineHost() {
    static ProgramEngineHost host; // lives as long as the process
    SetEngineHost(&host);
}
