// The FTP client's services as the core sees them: the installed
// implementation ("not built yet" until the client exists, but for the
// engine's certificate and password questions), the forwarders,
// the client's process-wide values and the queue's result texts.
#include "ftpclient/services.h"

#include "ftpclient/servicedefaults.h"
#include "shared/transferresult.h"

win::HWND g_hFtpAddressEdit = nullptr;
int g_bLabelEditActive = 0;
CRecentList* g_pRecentFindList = nullptr;
CRecentList* g_pRecentFindAcceptList = nullptr;
CRecentList* g_pRecentFindRejectList = nullptr;

FtpClientServices::~FtpClientServices() = default;

namespace {

FtpClientDefaults g_notBuilt;
FtpClientServices* g_services = &g_notBuilt;

} // namespace

FtpClientServices& FtpClient() {
    return *g_services;
}

void SetFtpClientServices(FtpClientServices* services) {
    g_services = services ? services : &g_notBuilt;
}

SiteInfo* ReadTaskFile(const std::string& path) { return FtpClient().ReadTaskFile(path); }
void ReadTaskUserName(const std::string& path, std::string& name) { FtpClient().ReadTaskUserName(path, name); }
int RunQueueTaskFile(const std::string& path) { return FtpClient().RunQueueTaskFile(path); }
bool IsCertificateTrusted(const std::array<std::uint8_t, 20>& fingerprint) {
    return FtpClient().IsCertificateTrusted(fingerprint);
}
std::string GetFtpTagFilePath() { return FtpClient().GetFtpTagFilePath(); }
void ResetViewStateFlags() { FtpClient().ResetViewStateFlags(); }

std::string GetTransferErrorText(int result) {
    return TransferResultText(result);
}
