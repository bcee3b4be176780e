// Listing a remote folder for the browser (operation 3): change into it,
// ask for the real path, set MODE Z and TYPE A, open the data connection
// (passive: PASV, or EPSV on IPv6; active: listen and PORT/EPRT), LIST,
// and once both the final reply and the data connection's end are in, post
// the parsed and filtered entries to the engine thread. Also the listings
// of a job's folders, whose entries go into the job's list (and, for a
// mirror, into the comparison with the local folder) before the job driver
// goes on, and the job's name filter that every listing passes through.
//
// Threads: the engine thread only. The listing and its record go to the
// engine thread with WM_FTP_LISTING_THREAD and belong to the receiver.
#include <arpa/inet.h>
#include <cstdio>
#include <ctime>
#include <vector>

#include "ftpengine/controlsocket.h"
#include "ftpengine/enginehost.h"
#include "ftpengine/ftpthread.h"
#include "ftpengine/ftprecords.h"
#include "ftpengine/listingparser.h"
#include "ftpengine/namepattern.h"
#include "ftpengine/socketlayers.h"
#include "ftpengine/transfersocket.h"
#include "platform/base/messages.h"
#include "shared/ftpmessages.h"

namespace {

bool Positive(int code) {
    return code >= 200 && code <= 399;
}

// A null-terminated array of the texts (null when there are none), for the
// pattern functions.
std::vector<const char*> PatternArray(const std::vector<std::string>& texts) {
    std::vector<const char*> array;
    for (const std::string& text : texts)
        array.push_back(text.c_str());
    if (!array.empty())
        array.push_back(nullptr);
    return array;
}

std::string AsciiLower(const std::string& text) {
    std::string lower = text;
    for (char& c : lower)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return lower;
}

} // namespace

void CControlSocket::OnListReply(const std::string& text, int code) {
    if (code == 0)
        return;
    auto giveUp = [&] {
        LogMessage("Fail FTP Command: " + text, 0);
        OperationDone();
    };
    auto sendType = [&] {
        m_nOpState = 5;
        SendCommand("TYPE", "A");
    };
    switch (m_nOpState) {
    case 1: // CWD
        if (code != 250)
            return giveUp();
        m_nOpState = 2;
        SendCommand("PWD", std::string());
        break;
    case 2: { // PWD
        if (code != 250 && code != 257)
            return giveUp();
        std::size_t open = text.find('"');
        std::size_t close = open == std::string::npos ? open : text.find('"', open + 1);
        if (close != std::string::npos)
            SetCurrentPath(text.substr(open + 1, close - open - 1));
        if (GetEngineHost().QuietMode())
            return OperationDone();
        if (NeedModeZToggle()) {
            m_nOpState = 3;
            SendCommand(m_bModeZOn ? "MODE S" : "MODE Z", std::string());
        } else {
            sendType();
        }
        break;
    }
    case 3: // MODE
        if (Positive(code))
            m_bModeZOn = !m_bModeZOn;
        if (NeedModeZLevel()) {
            m_nOpState = 4;
            SendCommand("OPTS MODE Z LEVEL " + std::to_string(m_nModeZLevel), std::string());
        } else {
            sendType();
        }
        break;
    case 4: // OPTS MODE Z LEVEL
        if (Positive(code))
            m_nModeZLevelSet = m_nModeZLevel;
        sendType();
        break;
    case 5: // TYPE A
        if (code != 200)
            return giveUp();
        if (m_bPassive) {
            m_nOpState = 6;
            // PASV names an IPv4 address only.
            SendCommand(GetFamily() == AF_INET6 ? "EPSV" : "PASV", std::string());
        } else if (!ListenForListing()) {
            LogMessage("Failed to create listen socket", 1);
            OperationDone();
        }
        break;
    case 6: // PASV / EPSV, or PORT / EPRT
        if (m_bPassive) {
            // A reply without a usable address fails the listing, saying so.
            if (!TakePassiveReply(code, text))
                return giveUp();
            if (!ConnectListing())
                return OperationDone();
            SendList();
        } else {
            if (code != 200)
                return giveUp();
            m_nTransferStatus = kTransferListing;
            SendList();
        }
        break;
    case 7: { // LIST
        if (code == 125 || code == 150) {
            if (m_pTransferSocket)
                m_pTransferSocket->StartTransfer();
            return;
        }
        const bool empty = code == 550 && IsEmptyListingText(text);
        if (code != 226 && code != 250 && !empty)
            return giveUp();
        if (JoinFinalReply(code, text, true))
            DeliverListing();
        break;
    }
    default:
        break;
    }
}

// ---- listings of a job's folders (operations 15, 23, 30, 28 and 29)

void CControlSocket::FailJobListing() {
    if (m_pCurFolder)
        m_pCurFolder->Phase = 4;
    ProcessNextItem();
}

void CControlSocket::TakeJobListing() {
    FolderEntry* folder = m_pCurFolder;
    FileEntry* list = m_pListing;
    m_pListing = nullptr;
    if (!folder) {
        FreeFileList(list);
        return;
    }
    if (folder->Files) {
        // A list given by a task or the queue keeps its files; the listing
        // only brings their times.
        for (FileEntry* file = folder->Files; file; file = file->Next)
            for (const FileEntry* listed = list; listed; listed = listed->Next)
                if (listed->Name == file->Name && listed->Time != 0) {
                    file->Time = listed->Time;
                    break;
                }
        FreeFileList(list);
        return;
    }
    FilterFileList(&list);
    folder->Files = folder->CurrentFile = list;
}

void CControlSocket::OnJobListReply(const std::string& text, int code) {
    OnMirrorListReply(text, code, -1);
}

// flag -1 for the job listings, 0 and 1 for the mirror's (upload, download).
void CControlSocket::OnMirrorListReply(const std::string& text, int code, int flag) {
    if (code == 0)
        return;
    switch (m_nOpState) {
    case 0: // TYPE A
        if (code != 200)
            return FailJobListing();
        if (m_bPassive) {
            m_nOpState = 1;
            SendCommand(GetFamily() == AF_INET6 ? "EPSV" : "PASV", std::string());
        } else if (!ListenForListing()) {
            LogMessage("Failed to create listen socket", 1);
            FailJobListing();
        } else {
            m_nOpState = 1;
        }
        break;
    case 1: // PASV / EPSV, or PORT / EPRT
        if (m_bPassive) {
            if (!TakePassiveReply(code, text) || !ConnectListing())
                return FailJobListing();
        } else {
            if (code != 200)
                return FailJobListing();
            m_nTransferStatus = kTransferListing;
        }
        SendList();
        m_nOpState = 2;
        break;
    case 2: { // LIST
        if (code == 125 || code == 150) {
            if (m_pTransferSocket)
                m_pTransferSocket->StartTransfer();
            return;
        }
        const bool empty = code == 550 && IsEmptyListingText(text);
        if (code != 226 && code != 250 && !empty)
            return FailJobListing();
        if (!JoinFinalReply(code, text, true))
            return;
        if (flag < 0) {
            TakeJobListing();
            ProcessNextItem();
            return;
        }
        FolderEntry* folder = m_pCurFolder;
        FileEntry* remote = m_pListing;
        m_pListing = nullptr;
        FilterFileList(&remote);
        if (!folder) {
            FreeFileList(remote);
            return;
        }
        FileEntry* local = ScanLocalFiles(flag == 0 ? folder->SourcePath : folder->TargetPath);
        const int merged = flag == 0 ? MergeMirrorFiles(local, remote, std::string())
                                     : MergeMirrorFiles(remote, local, folder->TargetPath);
        if (!merged) {
            if (m_pFolderList)
                SendQueueStatus(0, kQueueStateFailed, kResultUserCancel, 0, {}, LocalFileTimeNow(),
                                m_pFolderList->QueueRow, kQueueMaskEndTime | kQueueMaskState | kQueueMaskResult);
            LogMessage("User cancels, stops, or pauses mirror transfer", 1);
            OperationDone();
            return;
        }
        ProcessNextItem();
        break;
    }
    default:
        break;
    }
}

bool CControlSocket::JoinFinalReply(int code, const std::string& text, bool startData) {
    m_nCompletionBits |= 1;
    // The server has all of an upload once it says so.
    if (m_nCompletionBits != 3 && m_pTransferSocket && m_pTransferSocket->AwaitingPeerClose())
        m_pTransferSocket->EndAfterFinalReply();
    if (m_nCompletionBits != 3) {
        m_nSavedReplyCode = code;
        m_strSavedReply = text;
        // A server that skipped the preliminary reply still gets its data moved.
        if (startData && m_pTransferSocket && !m_pTransferSocket->IsStarted() && !m_pTransferSocket->IsReported())
            m_pTransferSocket->StartTransfer();
        return false;
    }
    m_nSavedReplyCode = 0;
    m_strSavedReply.clear();
    return true;
}

CTransferSocket* CControlSocket::NewListingSocket() {
    return NewDataSocket(kTransferListing, m_nModeZLevel);
}

CTransferSocket* CControlSocket::NewDataSocket(int status, int modeZLevel) {
    DeleteTransferSocket();
    auto* socket = new CTransferSocket(this, status);
    m_pTransferSocket = socket;
    if (m_bModeZOn && !socket->InitModeZ(modeZLevel)) {
        LogMessage("Failed to initialize zlib", 1);
        DeleteTransferSocket();
        return nullptr;
    }
    const bool portRange = m_bLimitPortRange && !m_bPassive;
    if (!socket->Create(m_bDataProtected, portRange, m_nPortLow, m_nPortHigh)) {
        DeleteTransferSocket();
        return nullptr;
    }
    return socket;
}

bool CControlSocket::ConnectListing() {
    m_nTransferStatus = kTransferListing;
    CTransferSocket* socket = NewListingSocket();
    if (!socket)
        return false;
    if (!socket->Connect(m_strPasvHost.c_str(), static_cast<win::UINT>(m_nPasvPort)) &&
        CAsyncSocketEx::GetLastSocketError() != win::WSAEWOULDBLOCK) {
        DeleteTransferSocket();
        return false;
    }
    return true;
}

bool CControlSocket::ListenForListing() {
    m_nTransferStatus = kTransferListing;
    CTransferSocket* socket = NewListingSocket();
    if (!socket)
        return false;
    if (!socket->ListenForServer()) {
        DeleteTransferSocket();
        return false;
    }
    m_nOpState = 6;
    if (m_nSocksType != kSocksNone)
        return true; // PORT follows when the proxy reports where it listens
    std::string address;
    win::UINT port = 0;
    std::string command;
    if (!socket->GetLocalAddressText(address, port) || !BuildPortCommand(command, port)) {
        DeleteTransferSocket();
        return false;
    }
    SendCommand(command, std::string());
    return true;
}

// The step of each operation that waits for the data address: only then
// does the proxy's report become a PORT command.
bool CControlSocket::AwaitsDataAddress() const {
    switch (m_nOperation) {
    case kOpList: return m_nOpState == 6;
    case kOpJobList:
    case kOpWalkList:
    case kOpDeleteList:
    case kOpMirrorListUpload:
    case kOpMirrorListDownload: return m_nOpState == 1;
    case kOpDownload: return m_nOpState == 3;
    // The existence listing's data connection, then the file's.
    case kOpUpload: return m_nOpState == 1 || m_nOpState == 4;
    default: return false;
    }
}

void CControlSocket::OnDataListening(const ProxyListenAddress& where) {
    if (m_bPassive || !m_pTransferSocket || !AwaitsDataAddress())
        return;
    const auto* address = reinterpret_cast<const unsigned char*>(&where.address); // network order
    const unsigned port = ntohs(where.port);
    char command[64];
    std::snprintf(command, sizeof command, "PORT %u,%u,%u,%u,%u,%u", address[0], address[1], address[2], address[3],
                  port / 256, port % 256);
    SendCommand(command, std::string());
}

void CControlSocket::SendList() {
    m_nOpState = 7;
    m_tListStart = static_cast<std::int64_t>(std::time(nullptr));
    if (m_pTransferSocket && m_pTransferSocket->ListingParser())
        m_pTransferSocket->ListingParser()->SetReferenceTime(m_tListStart);
    m_nCompletionBits = 0;
    SendCommand("LIST", std::string());
}

void CControlSocket::DeliverListing() {
    FileEntry* list = m_pListing;
    m_pListing = nullptr;
    OperationDone();
    FilterFileList(&list);
    auto* record = new ListingRecord;
    record->Path = m_strCurrentPath;
    record->TreeItem = m_hAccountItem;
    win::PostThreadMessage(win::GetCurrentThreadId(), WM_FTP_LISTING_THREAD, reinterpret_cast<win::WPARAM>(list),
                           reinterpret_cast<win::LPARAM>(record));
}

void CControlSocket::FilterFileList(FileEntry** list) {
    if (!list)
        return;
    auto removeIf = [list](auto&& drop) {
        FileEntry** link = list;
        while (FileEntry* entry = *link) {
            int verdict = drop(*entry);
            if (verdict < 0)
                return; // the pattern is no pattern: the rest stays
            if (verdict > 0) {
                *link = entry->Next;
                entry->Next = nullptr;
                FreeFileList(entry);
            } else {
                link = &entry->Next;
            }
        }
    };
    auto lowerName = [](const FileEntry& entry) {
        return entry.LowerName.empty() ? AsciiLower(entry.Name) : entry.LowerName;
    };
    if (!m_FilterInclude.empty() || !m_FilterExclude.empty()) {
        const std::vector<const char*> include = PatternArray(m_FilterInclude);
        const std::vector<const char*> exclude = PatternArray(m_FilterExclude);
        removeIf([&](const FileEntry& entry) {
            if (entry.IsFolder)
                return 0;
            const std::string name = lowerName(entry);
            return PassesNameFilter(name.c_str(), include.empty() ? nullptr : include.data(),
                                    exclude.empty() ? nullptr : exclude.data())
                       ? 0
                       : 1;
        });
    }
    if (!m_strFilterPattern.empty()) {
        removeIf([&](const FileEntry& entry) {
            const int result = MatchPattern(m_strFilterPattern.c_str(), lowerName(entry).c_str(), 0);
            return result < 0 ? -1 : result;
        });
    }
}
