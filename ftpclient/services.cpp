// The FTP client's services as the core sees them: the installed
// implementation ("not built yet" until the client exists, but for the
// engine's certificate and password questions), the forwarders,
// the client's process-wide values and the queue's result texts.
#include "ftpclient/services.h"

#include "ftpclient/servicedefaults.h"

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
    switch (result) {
    case 1:
    case 6:
    case 7: return "Fail to create or change directory ";
    case 2: return "Fail to download ";
    case 3: return "Fail to retry download ";
    case 4: return "Failed to get list";
    case 5: return "Fail to resume download ";
    case 8: return "Fail to upload ";
    case 9: return "Fail to retry upload ";
    case 10: return "Fail to resume upload ";
    case 12: return "Fail to delete ";
    case 900: return "Collide with folder and skip ";
    case 901: return "User cancels the operation ";
    case 902: return "Fail to open file";
    case 903: return "Fail to rename local file";
    case 904: return "Overwrite isn't allowed";
    case 905: return "Control connection close";
    case 906: return "Can't make or find folder";
    case 907: return "File doesn't exist or can't be opened";
    case 908: return "Nothing in the mirror to-do-list";
    case 909: return "Failed to connect";
    case 910: return "Remove from waiting queue";
    default: return "Unknown Error";
    }
}
