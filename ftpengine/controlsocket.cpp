// The control connection that cannot connect yet, and the factory hook.
#include "ftpengine/controlsocket.h"

#include <mutex>

#include "ftpengine/ftprecords.h"

std::atomic<int> g_nJobResult{kJobResultNone};

namespace {

struct FactorySlot {
    std::mutex lock;
    ControlSocketFactory factory;
};

FactorySlot& Slot() {
    static FactorySlot* slot = new FactorySlot; // engine threads may still ask at exit
    return *slot;
}

} // namespace

CControlSocket::CControlSocket() = default;
CControlSocket::~CControlSocket() = default;

void CControlSocket::SetNameFilter(const std::string&, const std::string&, const std::string&) {}
void CControlSocket::SetCommand(const FtpCommand&) {}

win::BOOL CControlSocket::Connect(const SiteInfo&) {
    return win::FALSE; // state stays 0: "Failed to connect"
}

int CControlSocket::GetOperation() const {
    return m_nOperation;
}

win::BOOL CControlSocket::IsReadyForCommand() {
    return win::TRUE;
}

void CControlSocket::StartDeleteFiles(FileEntry* files, const std::string&) {
    FreeFileList(files);
}
void CControlSocket::StartDeleteRemoteFolder(const std::string&) {}
void CControlSocket::StartRename(const std::string&, const std::string&) {}
void CControlSocket::StartMkd(const std::string&) {}
void CControlSocket::SendSiteChmod(const std::string&, const std::string&) {}
void CControlSocket::SendQuote(const std::string&) {}
void CControlSocket::SendHelp() {}
void CControlSocket::StartMoveFolder(const std::string&, const std::string&) {}
void CControlSocket::StartMoveFiles(std::vector<std::string>* names, const std::string&) {
    delete names;
}
void CControlSocket::StartList(const std::string&) {}
void CControlSocket::SetOwnJobOptions(const FtpCommand&) {}
void CControlSocket::SetProgramJobOptions(const FtpCommand&) {}
void CControlSocket::StartTransfer(FolderEntry*, FolderEntry* folders) {
    FreeFolderList(folders);
}
void CControlSocket::StartDownloadForOpen(NameListNode* names, const std::string&, int, std::uint16_t) {
    FreeNameList(names);
}
void CControlSocket::StartDownloadOneForOpen(const std::string&, const std::string&) {}
void CControlSocket::RestoreJob(const PendingTransfer&) {}

void CControlSocket::SetTransferMode(int mode) {
    m_nTransferMode = mode;
}

int CControlSocket::GetTransferMode() const {
    return m_nTransferMode;
}

std::string CControlSocket::GetCurrentPath() const {
    return m_strCurrentPath;
}

void CControlSocket::OnReplyReady() {}
void CControlSocket::OnTransferStatus(int) {}
void CControlSocket::OnRequestAnswer(int, CAsyncRequestData*) {}
void CControlSocket::OnTimerWork() {}

win::BOOL CControlSocket::Quit(int) {
    return win::TRUE;
}

void CControlSocket::EndSession() {}

void SetControlSocketFactory(ControlSocketFactory factory) {
    FactorySlot& slot = Slot();
    std::lock_guard<std::mutex> hold(slot.lock);
    slot.factory = std::move(factory);
}

CControlSocket* NewControlSocket() {
    ControlSocketFactory factory;
    {
        FactorySlot& slot = Slot();
        std::lock_guard<std::mutex> hold(slot.lock);
        factory = slot.factory;
    }
    return factory ? factory() : new CControlSocket;
}
