// One file of a transfer job (operations 16 and 17): SIZE/MDTM, resume with
// REST, the existence check before an upload, the overwrite question and its
// answers, temporary names on both sides and the end of an upload.
//
// Threads: the engine thread only. The local file object belongs to the
// operation and is closed when the data connection is deleted. Every file
// ends by setting the folder's completion fields and calling the job driver.
#include <arpa/inet.h>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <sys/stat.h>
#include <sys/time.h>

#include "ftpengine/asyncrequestdata.h"
#include "ftpengine/commandhelpers.h"
#include "ftpengine/controlsocket.h"
#include "ftpengine/enginehost.h"
#include "ftpengine/ftprecords.h"
#include "ftpengine/ftpthread.h"
#include "ftpengine/pathtext.h"
#include "ftpengine/transfersocket.h"
#include "platform/base/messages.h"
#include "shared/ftpmessages.h"

namespace {

constexpr const char* kTempSuffix = ".harborline";
constexpr std::uint32_t kStartMask = kQueueMaskStartTime | kQueueMaskState;
constexpr std::uint32_t kFileRowMask = kQueueMaskState | kQueueMaskResult;
constexpr std::uint32_t kListRowMask = kQueueMaskEndTime | kQueueMaskState | kQueueMaskResult;

bool IsAbsolute(const std::string& name) {
    return !name.empty() && name[0] == kRemotePathSeparator;
}

std::string LastComponent(const std::string& path) {
    const std::size_t slash = path.rfind(kRemotePathSeparator);
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The local path of an upload.
std::string UploadLocalPath(const FolderEntry& folder, const FileEntry& file) {
    return IsAbsolute(file.Name) ? file.Name : JoinPathParts(folder.SourcePath, file.Name, kLocalPathSeparator);
}

// The final remote name of an upload (OtherName may hold the temporary one).
std::string UploadRemoteName(const FileEntry& file) {
    return IsAbsolute(file.Name) ? LastComponent(file.Name) : file.Name;
}

// Changes just the ASCII letters, whatever the locale, so the other bytes of UTF-8 names stay as
// they are.
std::string AsciiLower(std::string text) {
    for (char& c : text)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return text;
}

bool LocalStat(const std::string& path, struct stat& info) {
    return ::stat(path.c_str(), &info) == 0;
}

// Reads the first number of a reply: spaces are skipped and reading stops at the first character
// after the digits, so a text without a number gives 0.
std::int64_t ReplyNumber(const std::string& text) {
    const char* p = text.c_str();
    while (*p == ' ')
        ++p;
    return std::strtoll(p, nullptr, 10);
}

} // namespace

// Mode 1 is ASCII for all files, mode 2 decides per file by Work3, and other modes are binary.
// Mode 2 without a file counts as binary.
bool CControlSocket::IsAsciiTransfer(const FileEntry* file) const {
    return m_nTransferMode == 1 || (m_nTransferMode == 2 && file && file->Work3);
}

bool CControlSocket::DataAddressAccepted(int code, const std::string& text) {
    if (m_bPassive)
        return TakePassiveReply(code, text);
    return code == 200;
}

// Prepares the data connection of a file. Passive mode connects to the address taken from the
// reply, so it can run only after that reply. Active mode listens first and then sends the command
// that names the port, so its reply is still to come when this returns. On failure no socket is
// left, and the caller just ends the file.
bool CControlSocket::OpenFileDataConnection(bool upload) {
    CTransferSocket* socket = NewDataSocket(upload ? kTransferUpload : kTransferDownload, m_nModeZLevelSet);
    if (!socket)
        return false;
    m_nTransferStatus = kTransferFile;
    if (m_bPassive) {
        if (!socket->Connect(m_strPasvHost.c_str(), static_cast<win::UINT>(m_nPasvPort)) &&
            CAsyncSocketEx::GetLastSocketError() != win::WSAEWOULDBLOCK) {
            DeleteTransferSocket();
            return false;
        }
        return true;
    }
    if (!socket->ListenForServer()) {
        LogMessage("Failed to create listen socket", 1);
        DeleteTransferSocket();
        return false;
    }
    if (m_nSocksType != kSocksNone)
        return true; // PORT names where the proxy listens, once it reports that
    std::string address;
    win::UINT port = 0;
    std::string command;
    if (!socket->GetLocalAddressText(address, port) || !BuildPortCommand(command, port)) {
        LogMessage("Failed to create listen socket", 1);
        DeleteTransferSocket();
        return false;
    }
    SendCommand(command, std::string());
    return true;
}

// ---- download (operation 16)

std::FILE* CControlSocket::OpenDownloadTarget() {
    // Picks the local path, opens it and notes two things for later: m_bTempDownload says whether
    // a rename must follow, and OtherName keeps the path so that a later resume finds the partial
    // file. With temporary names on, "a.zip" is written to "a.zip.harborline". A resume chosen in
    // the question has OtherName equal to the final name, so no rename follows.
    FolderEntry* folder = m_pCurFolder;
    FileEntry* file = folder ? folder->CurrentFile : nullptr;
    if (!file)
        return nullptr;
    // A resume appends to the file whose size gave the offset: the earlier
    // attempt's (temporary) file, or the final one chosen in the question.
    std::string path = folder->CurrentName;
    if (file->Work6 && !file->OtherName.empty())
        path = file->OtherName;
    else if (m_bDownloadTemp)
        path += kTempSuffix;
    m_bTempDownload = path != folder->CurrentName;
    m_strTempFileName = path;
    // Modes come from the user's umask; nothing is made executable.
    std::FILE* out = std::fopen(path.c_str(), file->Work6 ? "ab" : "wb");
    if (out && file->OtherName.empty())
        file->OtherName = path;
    return out;
}

// One step per reply: TYPE, SIZE, MDTM, data address, REST, RETR and, for a move, DELE. The file's
// end is reported through folder->Phase before ProcessNextItem runs: 0 for done, 2 for failed, 3
// for a failure whose reply code is in State, 5 for a refused REST and 11 for trouble with the
// local path.
void CControlSocket::OnDownloadReply(const std::string& text, int code) {
    if (code == 0)
        return;
    FolderEntry* folder = m_pCurFolder;
    FileEntry* file = folder ? folder->CurrentFile : nullptr;
    if (!file) {
        ResetOperation(kResetFailure);
        return;
    }
    auto fail = [&] {
        SetProgressFile("Fail download: " + file->Name);
        DeleteTransferSocket();
        folder->Phase = 2;
        ProcessNextItem();
    };
    auto toDataStep = [&] {
        SetProgressFile();
        m_nOpState = 3;
        if (m_bPassive)
            SendCommand(GetFamily() == AF_INET6 ? "EPSV" : "PASV", std::string());
        else if (!OpenFileDataConnection(false))
            fail();
    };
    // The local file is opened before RETR is sent, so a target that cannot be written costs no
    // transfer. Until SetFile takes the file over, the failing paths must close it themselves.
    auto sendRetr = [&]() {
        // Every local name a remote one gave lies inside the job's target folder.
        if (!folder->TargetPath.empty() && !LocalPathInside(folder->TargetPath, folder->CurrentName)) {
            LogMessage("Local path outside the target folder: " + folder->CurrentName, 1);
            DeleteTransferSocket();
            folder->State = kResultCantWrite;
            folder->Phase = 11;
            ProcessNextItem();
            return;
        }
        std::FILE* out = OpenDownloadTarget();
        if (!out) {
            DeleteTransferSocket();
            folder->State = kResultCantWrite;
            folder->Phase = 2;
            ProcessNextItem();
            return;
        }
        // In passive mode the connection is made only now; with a resume, REST has gone in
        // between. In active mode the listening socket has existed since the address step and is
        // just checked below.
        if (m_bPassive && !OpenFileDataConnection(false)) {
            std::fclose(out);
            return fail();
        }
        if (!m_pTransferSocket) {
            std::fclose(out);
            return fail();
        }
        // With a size of 1000 and an offset of 400, 600 bytes are expected; an unknown size, or
        // one below the offset, gives 0.
        const std::int64_t offset = file->Work6 ? file->Work5 : 0;
        m_pTransferSocket->SetAscii(IsAsciiTransfer(file));
        m_pTransferSocket->SetFile(out, file->Size > offset ? file->Size - offset : 0, offset);
        m_nTransferStatus = kTransferFile;
        m_nOpState = 5;
        m_nCompletionBits = 0;
        SendCommand("RETR", file->Name);
    };

    switch (m_nOpState) {
    case 0: // TYPE
        if (code != 200)
            return fail();
        if (m_bSizeAllowed && file->Size == 0 && file->Time == 0) {
            m_nOpState = 1;
            SendCommand("SIZE", file->Name);
            return;
        }
        toDataStep();
        break;
    case 1: // SIZE
        // A 550 concerns this one file; another refusal switches SIZE off for the files that
        // follow as well.
        if (code == 213)
            file->Size = ReplyNumber(text);
        else if (code != 550)
            m_bSizeAllowed = 0;
        // A refused SIZE (some servers refuse it in ASCII mode) leaves the
        // size unknown; a file that is not there fails at RETR.
        if (m_bMdtmAllowed) {
            m_nOpState = 2;
            SendCommand("MDTM", file->Name);
            return;
        }
        toDataStep();
        break;
    case 2: { // MDTM
        // As with SIZE: a refused MDTM leaves the time unknown.
        const std::int64_t time = code == 213 ? ParseMdtmTime(text.c_str()) : -1;
        file->Time = time > 0 ? time : 0;
        toDataStep();
        break;
    }
    case 3: // PASV/EPSV or PORT/EPRT
        if (!DataAddressAccepted(code, text))
            return fail();
        // REST must come directly before RETR, so it is sent after the data address is settled.
        if (file->Work6) {
            m_nOpState = 4;
            SendCommand("REST", std::to_string(file->Work5));
            return;
        }
        sendRetr();
        break;
    case 4: // REST
        // A server that refuses REST is not asked for it with the next file; phase 5 reports this
        // separately from a failed transfer.
        if (code != 350) {
            m_bRestAllowed = 0;
            DeleteTransferSocket();
            folder->Phase = 5;
            ProcessNextItem();
            return;
        }
        sendRetr();
        break;
    case 5: // RETR
        if (code == 125 || code == 150) {
            if (m_pTransferSocket)
                m_pTransferSocket->StartTransfer();
            return;
        }
        if (code == 226 || code == 250) {
            // The final reply and the end of the data can come in either order. While
            // JoinFinalReply returns false, the step stays open and waits for the other side.
            if (!JoinFinalReply(code, text, true))
                return;
            m_nCompletionBits = 0;
            DeleteTransferSocket(); // closes the local file before the rename
            if (m_bTempDownload) {
                const std::string final = folder->CurrentName;
                // rename() replaces an old target atomically: it is never deleted first.
                if (std::rename(m_strTempFileName.c_str(), final.c_str()) != 0) {
                    LogMessage("Fail to rename local file", 1);
                    folder->Phase = 11;
                    folder->State = kResultRenameFailed;
                    ProcessNextItem();
                    return;
                }
            }
            // Done after the file is closed and renamed: a write that came later would set the
            // time anew.
            if (file->Time != 0 && m_bDownloadServerTime) {
                struct timeval times[2] = {};
                times[0].tv_sec = times[1].tv_sec = static_cast<time_t>(file->Time);
                ::utimes(folder->CurrentName.c_str(), times);
            }
            // The download counts as done before the source is deleted; a refused DELE is logged
            // but does not make it fail.
            folder->Phase = 0;
            if (folder->Work7) {
                m_nOpState = 6;
                SendCommand("DELE", file->Name);
                return;
            }
            ProcessNextItem();
            return;
        }
        DeleteTransferSocket();
        // These replies stand for trouble that may pass, such as a lost or refused connection, so
        // State keeps the code for the driver. The others fail with phase 2.
        if (code == 421 || code == 425 || code == 426 || code == 450 || code == 451) {
            folder->Phase = 3;
            folder->State = code;
        } else {
            folder->Phase = 2;
        }
        ProcessNextItem();
        break;
    case 6: // DELE of the source (a move)
        if (code != 250)
            LogMessage("Fail to delete " + file->Name, 1);
        folder->Phase = 0;
        ProcessNextItem();
        break;
    default:
        break;
    }
}

// ---- upload (operation 17)

void CControlSocket::OnUploadReply(const std::string& text, int code) {
    // Steps 0 to 2 find out whether the remote file exists, 3 to 6 send it, and 7 to 10 delete,
    // rename and stamp it. The check can leave the chain for a question; OnOverwriteAnswer then
    // comes back in through ContinueUpload. Phases here are 0 for done, 8 for failed, 9 for a
    // failure whose reply code is in State, 10 for a refused REST and 11 for skipped.
    if (code == 0)
        return;
    FolderEntry* folder = m_pCurFolder;
    FileEntry* file = folder ? folder->CurrentFile : nullptr;
    if (!file) {
        ResetOperation(kResetFailure);
        return;
    }
    const std::string localPath = UploadLocalPath(*folder, *file);
    const std::string remoteName = UploadRemoteName(*file);
    // After an earlier attempt the check is made on the name that was stored then, possibly a
    // temporary one, since its size decides about a resume.
    const std::string checkName = file->OtherName.empty() ? remoteName : file->OtherName;
    auto fail = [&] {
        DeleteTransferSocket();
        folder->Phase = 8;
        ProcessNextItem();
    };
    // Opens the local file, connects in passive mode, moves to the offset for an append and sends
    // the command. The failing paths before SetFile must close the file by hand.
    auto sendStore = [&](bool append) {
        std::FILE* in = std::fopen(localPath.c_str(), "rb");
        if (!in) {
            folder->State = kResultCantRead;
            return fail();
        }
        struct stat info {};
        const std::int64_t size = ::fstat(fileno(in), &info) == 0 ? static_cast<std::int64_t>(info.st_size) : 0;
        if (m_bPassive && !OpenFileDataConnection(true)) {
            std::fclose(in);
            return fail();
        }
        if (!m_pTransferSocket) {
            std::fclose(in);
            return fail();
        }
        std::int64_t offset = 0;
        if (append) {
            // The server keeps its first Work5 bytes, so the local file must start at the same
            // place: with 1000 bytes and an offset of 400, the remaining 600 are appended.
            offset = file->Work5;
            if (::fseeko(in, static_cast<off_t>(offset), SEEK_SET) != 0) {
                std::fclose(in);
                folder->State = kResultCantRead;
                return fail();
            }
        }
        m_pTransferSocket->SetAscii(IsAsciiTransfer(file));
        m_pTransferSocket->SetFile(in, size > offset ? size - offset : 0, offset);
        m_nTransferStatus = kTransferFile;
        m_nOpState = 6;
        // OtherName records where the bytes go. A temporary name from an earlier attempt is kept,
        // so that an append reaches the file whose size was checked.
        if (!m_bUploadTemp)
            file->OtherName = remoteName;
        else if (file->OtherName.empty())
            file->OtherName = remoteName + kTempSuffix;
        m_nCompletionBits = 0;
        SendCommand(append ? "APPE" : "STOR", file->OtherName);
    };

    switch (m_nOpState) {
    case 0: // TYPE
        if (code != 200)
            return fail();
        SetProgressFile();
        m_bUploadTargetAbsent = false;
        // SIZE answers the existence question without a data connection. Where it is switched off,
        // a LIST of the single name takes its place and needs the passive or active setup first.
        if (m_bSizeAllowed) {
            m_nOpState = 2;
            SendCommand("SIZE", checkName);
        } else if (m_bPassive) {
            m_nOpState = 1;
            SendCommand(GetFamily() == AF_INET6 ? "EPSV" : "PASV", std::string());
        } else {
            if (!ListenForListing())
                return fail();
            m_nOpState = 1;
        }
        break;
    case 1: { // PASV/EPSV or PORT/EPRT of the existence listing
        const std::string listPath =
            IsAbsolute(checkName) ? checkName : JoinPathParts(m_strCurrentPath, checkName, kRemotePathSeparator);
        if (m_bPassive) {
            if (!TakePassiveReply(code, text) || !ConnectListing())
                return fail();
        } else if (code != 200) {
            return fail();
        }
        m_nTransferStatus = kTransferListing;
        m_nOpState = 2;
        m_nCompletionBits = 0;
        SendCommand("LIST", listPath);
        break;
    }
    case 2: // SIZE or LIST
        if (code == 125 || code == 150) {
            if (m_pTransferSocket)
                m_pTransferSocket->StartTransfer();
            return;
        }
        if (code == 213 && m_bSizeAllowed) {
            FileEntry remote;
            remote.Name = checkName;
            remote.Size = ReplyNumber(text);
            if (CheckRemoteFile(remote) == 1)
                ContinueUpload();
            return;
        }
        if ((code == 226 || code == 250) && !m_bSizeAllowed) {
            // Bit 1 stands for LIST's final reply; only with both bits, 3, is the listing
            // complete. A reply that comes first is saved and the step waits. A server may send
            // the 226 without a 150 before it, so a transfer not yet started is started here.
            m_nCompletionBits |= 1;
            if (m_nCompletionBits != 3) {
                m_nSavedReplyCode = code;
                m_strSavedReply = text;
                if (m_pTransferSocket && !m_pTransferSocket->IsStarted() && !m_pTransferSocket->IsReported())
                    m_pTransferSocket->StartTransfer();
                return;
            }
            m_nCompletionBits = 0;
            FileEntry* listing = m_pListing;
            // The list is taken out of the member first, since the check may run on into the next
            // file. It is freed after the check, which keeps a copy of what it needs.
            m_pListing = nullptr;
            if (listing) {
                const int verdict = CheckRemoteFile(*listing);
                FreeFileList(listing);
                if (verdict == 1)
                    ContinueUpload();
                return;
            }
            m_bUploadTargetAbsent = true;
            m_nOpState = 3;
            SendType(IsAsciiTransfer(file) ? "A" : "I");
            return;
        }
        // No such remote file.
        if (m_bSizeAllowed && code != 550)
            m_bSizeAllowed = 0;
        // Some servers refuse SIZE in ASCII mode with 550 for a file that is there.
        m_bUploadTargetAbsent = code == 550 && !IsAsciiTransfer(file);
        DeleteTransferSocket();
        m_nOpState = 3;
        SendType(IsAsciiTransfer(file) ? "A" : "I");
        break;
    case 3: // TYPE
        if (code != 200)
            return fail();
        m_nOpState = 4;
        if (m_bPassive)
            SendCommand(GetFamily() == AF_INET6 ? "EPSV" : "PASV", std::string());
        else if (!OpenFileDataConnection(true))
            fail();
        break;
    case 4: // PASV/EPSV or PORT/EPRT
        if (!DataAddressAccepted(code, text))
            return fail();
        if (file->Work6) {
            m_nOpState = 5;
            LogMessage("File existed.  Auto resume.", 0);
            SendCommand("REST", std::to_string(file->Work5));
            return;
        }
        sendStore(false);
        break;
    case 5: // REST
        if (code != 350) {
            m_bRestAllowed = 0;
            DeleteTransferSocket();
            folder->Phase = 10;
            ProcessNextItem();
            return;
        }
        sendStore(true);
        break;
    case 6: // STOR or APPE
        if (code == 110 || code == 125 || code == 150) {
            if (m_pTransferSocket)
                m_pTransferSocket->StartTransfer();
            return;
        }
        if (code == 226 || code == 250) {
            if (!JoinFinalReply(code, text, false))
                return;
            m_nCompletionBits = 0;
            m_bFilesDeleted = 1;
            FinishUpload();
            return;
        }
        if (code == 421 || code == 425 || code == 426 || code == 450 || code == 451 || code == 452 || code == 550) {
            DeleteTransferSocket();
            folder->Phase = 9;
            folder->State = code;
            ProcessNextItem();
            return;
        }
        fail();
        break;
    case 7: // DELE of the old file: its reply does not matter
        m_nOpState = 8;
        SendCommand("RNFR", file->OtherName);
        break;
    case 8: // RNFR
        // 350 says that the server knows the old name and waits for the new one; RNTO must follow
        // directly.
        if (code != 350)
            return fail();
        m_nOpState = 9;
        SendCommand("RNTO", remoteName);
        break;
    case 9: { // RNTO
        if (code != 250)
            return fail();
        const std::string time = m_bUploadLocalTime && m_bMdtmAllowed ? GetFileTimeText(localPath) : std::string();
        folder->Phase = 0;
        if (!time.empty()) {
            m_nOpState = 10;
            SendCommand("MDTM", time + " " + remoteName);
            return;
        }
        ProcessNextItem();
        break;
    }
    case kUploadStepListingFailed: // the existence listing broke; LIST's final reply ends the step
        // A 1xx reply only announces the transfer; failing on it would leave the final reply to be
        // taken for that of the next command.
        if (code >= 100 && code < 200)
            return;
        return fail();
    case 10: // MDTM
        if (code == 550)
            LogMessage("Fail to change file time: " + remoteName, 1);
        folder->Phase = 0;
        ProcessNextItem();
        break;
    default:
        break;
    }
}

// Ends an upload whose data has arrived: the rename from the temporary name, then the time stamp,
// then the driver. When a rename is needed the method returns early, and steps 7 to 9 of
// OnUploadReply do the rest, including the MDTM that is otherwise sent from here.
void CControlSocket::FinishUpload() {
    FolderEntry* folder = m_pCurFolder;
    FileEntry* file = folder ? folder->CurrentFile : nullptr;
    if (!file)
        return;
    const std::string remoteName = UploadRemoteName(*file);
    folder->Phase = 0;
    if (m_bUploadTemp && file->OtherName != remoteName) {
        // The old file goes first where there is one; SIZE or the listing said whether.
        if (m_bUploadTargetAbsent) {
            m_nOpState = 8;
            SendCommand("RNFR", file->OtherName);
        } else {
            m_nOpState = 7;
            SendCommand("DELE", remoteName);
        }
        return;
    }
    const std::string time =
        m_bUploadLocalTime && m_bMdtmAllowed ? GetFileTimeText(UploadLocalPath(*folder, *file)) : std::string();
    if (!time.empty()) {
        m_nOpState = 10;
        SendCommand("MDTM", time + " " + remoteName);
        return;
    }
    ProcessNextItem();
}

// Decides what happens to a file whose name is already on the server. 1 means upload it, 0 means
// that nothing is left for the caller to do, and 2 means that the user is being asked. A caller
// may go on only after 1, because on the other paths the job may already be at its next file. An
// earlier attempt's own file is judged by size; otherwise the settings for skipping, overwriting
// and asking apply.
int CControlSocket::CheckRemoteFile(const FileEntry& remote) {
    FolderEntry* folder = m_pCurFolder;
    FileEntry* file = folder ? folder->CurrentFile : nullptr;
    if (!file)
        return 0;
    const std::string localPath = UploadLocalPath(*folder, *file);
    auto skip = [&] {
        DeleteTransferSocket();
        folder->Phase = 11;
        folder->State = kResultSkipped;
        ProcessNextItem();
        return 0;
    };
    // A listing may give no size (EPLF without one, a DOS "<DIR>"): an
    // unknown size is no offset to resume from and matches no local size.
    const bool sizeKnown = remote.Size >= 0;
    if (!file->OtherName.empty() && !remote.IsFolder) {
        // A temporary name of an earlier attempt is on the server.
        file->Work6 = 0;
        // ASCII mode can change line ends, so remote and local byte counts cannot be compared; the
        // file is sent from the start.
        if (IsAsciiTransfer(file) || !sizeKnown)
            return 1;
        struct stat info {};
        const std::int64_t localSize = LocalStat(localPath, info) ? static_cast<std::int64_t>(info.st_size) : 0;
        if (file->Size == 0 || remote.Size == localSize)
            file->Work7 = 1;
        else if (remote.Size != 0 && remote.Size < localSize && m_bRestAllowed) {
            // With 400 bytes on the server and 1000 locally, the upload resumes at 400. A remote
            // file larger than the local one sets no offset.
            file->Work6 = 1;
            file->Work5 = remote.Size;
        }
        return 1;
    }
    if (remote.IsFolder) {
        DeleteTransferSocket();
        folder->State = kResultIsFolder;
        folder->Phase = 8;
        ProcessNextItem();
        return 0;
    }
    if (GetEngineHost().QuietMode())
        m_nUploadPrompt = 0;
    file->Work6 = 0;
    // Answers given for all files come before the settings: skip all wins over overwrite all, and
    // both win over m_nUploadOverwrite.
    if (m_bSkipAll)
        return skip();
    if (m_bOverwriteAll)
        return 1;
    if (m_nUploadOverwrite == 1)
        return skip();
    // Mode 2 skips a file that the server has in the same size and at least as new. Remote time
    // 5000, local time 4000 and equal sizes skip it; a remote time of 0 is unknown and does not.
    if (m_nUploadOverwrite == 2) {
        struct stat info {};
        if (!LocalStat(localPath, info)) {
            DeleteTransferSocket();
            folder->State = kResultCantRead;
            folder->Phase = 8;
            ProcessNextItem();
            return 0;
        }
        const std::int64_t localSize = static_cast<std::int64_t>(info.st_size);
        // Sizes that cannot be compared leave the times to decide.
        if (remote.Time != 0 && remote.Time >= static_cast<std::int64_t>(info.st_mtime) &&
            (remote.Size == localSize || file->Size == 0 || !sizeKnown))
            return skip();
    }
    if (!m_nUploadPrompt)
        return 1;
    DeleteTransferSocket();
    // The request points into this copy, as the caller's entry is freed or goes out of scope while
    // the question is open. Next is cleared because the list it leads to is freed as well.
    // OnOverwriteAnswer releases the copy.
    m_pOverwriteRemote = std::make_shared<FileEntry>(remote);
    m_pOverwriteRemote->Next = nullptr;
    auto* request = new COverwriteRequestData;
    request->Id = m_pOwnerThread ? m_pOwnerThread->NextRequestId() : 0;
    request->Engine = m_pOwnerThread;
    request->ParentWindow = ParentWindow();
    request->LocalPath = localPath;
    request->RemoteFile = m_pOverwriteRemote.get();
    request->Folder = folder;
    request->Folders = m_pFolderList;
    request->Upload = 1;
    m_bTimeoutActive = 0;
    m_nTlsState = kTlsAwaitingAnswer;
    win::HWND main = GetEngineHost().MainWindow();
    if (!main || !win::PostMessage(main, WM_FTP_ASYNC_REQUEST, kRequestFileExists,
                                   reinterpret_cast<win::LPARAM>(request))) {
        // Nobody can answer: the file is skipped rather than overwritten unasked.
        delete request;
        // The job goes on with the next file here, so the waiting state and the paused timeout
        // must be undone first.
        m_nTlsState = kTlsNone;
        m_bTimeoutActive = 1;
        return skip();
    }
    return 2;
}

// Goes on with an upload after the check or the user's answer. Work7 says that the server already
// has the whole file, so only the rename or the finish remains. Otherwise TYPE leads into step 3
// and the file is sent.
void CControlSocket::ContinueUpload() {
    FolderEntry* folder = m_pCurFolder;
    FileEntry* file = folder ? folder->CurrentFile : nullptr;
    if (!file)
        return;
    DeleteTransferSocket();
    if (file->Work7) {
        file->Work7 = 0;
        if (AsciiLower(file->OtherName) == AsciiLower(LastComponent(file->Name))) {
            LogMessage("There is an identical file.  Transfer is completed.  ", 0);
            // The temporary step is over: finish as without it.
            const win::BOOL temp = m_bUploadTemp;
            // The names were compared without case, but FinishUpload compares exactly:
            // "README.TXT" and "readme.txt" would start a rename there. Switching temporary names
            // off for the call prevents it.
            m_bUploadTemp = 0;
            FinishUpload();
            m_bUploadTemp = temp;
            return;
        }
        LogMessage("There is an identical file with temporary name.  Start to rename the file.  ", 0);
        m_nOpState = 8;
        SendCommand("RNFR", file->OtherName);
        return;
    }
    m_nOpState = 3;
    SendType(IsAsciiTransfer(file) ? "A" : "I");
}

// ---- overwrite answers

void CControlSocket::OnOverwriteAnswer(int answer, COverwriteRequestData* request) {
    // An answer counts only while this question is open; a late or second one changes nothing.
    if (!request || m_nTlsState != kTlsAwaitingAnswer)
        return;
    m_nTlsState = kTlsNone;
    m_bTimeoutActive = 1;
    m_tLastReceive = std::time(nullptr);
    FolderEntry* folder = m_pCurFolder;
    FileEntry* file = folder ? folder->CurrentFile : nullptr;
    if (!file)
        return;
    const bool upload = request->Upload != 0;
    const win::BOOL goOn = ApplyOverwriteAnswer(answer, request);
    // Released only now, because request->RemoteFile points at it until the answer has been
    // applied.
    m_pOverwriteRemote.reset();
    const win::FILETIME now = LocalFileTimeNow();
    const auto row = [](const FileEntry* f) { return reinterpret_cast<win::HTREEITEM>(f->Work4); };
    // For an upload, ApplyOverwriteAnswer has already reported a refusal and moved the job on, so
    // folder and file may be out of date. For a download it only records the choice, and the rows,
    // the log and the next file are handled below.
    if (upload) {
        if (goOn)
            ContinueUpload();
        return;
    }
    if (!goOn) {
        if (m_bUserCancelled) {
            SendQueueStatus(1, kQueueStateFailed, kResultUserCancel, 0, {}, {}, row(file), kFileRowMask);
            if (m_pFolderList)
                SendQueueStatus(0, kQueueStateFailed, kResultUserCancel, 0, {}, now, m_pFolderList->QueueRow,
                                kListRowMask);
            LogMessage("User cancels, stops, or pauses transfer", 1);
            OperationDone();
            return;
        }
        SendQueueStatus(1, folder->State == kResultIsFolder ? kQueueStateFailed : 5, folder->State, 0, {}, {},
                        row(file), kFileRowMask);
        if (m_pFolderList)
            m_pFolderList->State = 7;
        const std::string line = "Skip download in update or resume mode: " + file->Name;
        LogMessage(line, 0);
        SetProgressFile(line);
        // CurrentFile is moved past the skipped file before the driver runs. The name belonged to
        // that file and is cleared with it. After the last file CurrentFile is null and no start
        // is reported.
        folder->CurrentFile = file->Next;
        folder->CurrentName.clear();
        if (folder->CurrentFile)
            SendQueueStatus(1, 1, 0, 0, now, {}, row(folder->CurrentFile), kStartMask);
        ProcessNextItem();
        return;
    }
    SendQueueStatus(1, 1, 0, 0, now, {}, row(file), kStartMask);
    // Matched here because a rename answer may have changed the local name, and before the TYPE
    // below, which depends on Work3.
    if (m_nTransferMode == 2)
        file->Work3 = MatchAsciiExtension(m_strAsciiExtensions.c_str(), folder->CurrentName.c_str()) ? 1 : 0;
    if (NeedModeZToggle()) {
        SetOperation(kOpModeType);
        m_nOpState = 0;
        SendCommand(m_bModeZOn ? "MODE S" : "MODE Z", std::string());
        return;
    }
    SetOperation(kOpDownload);
    m_nOpState = 0;
    SendType(IsAsciiTransfer(file) ? "A" : "I");
}

// Carries out the answer and returns 1 when the transfer goes on. 2 cancels, 7 skips, 11 skips all
// and 10 overwrites all; for downloads 8 resumes, 1008 renames and 1009 renames all. A refused
// upload is ended right here, while a refused download leaves that to OnOverwriteAnswer.
win::BOOL CControlSocket::ApplyOverwriteAnswer(int answer, COverwriteRequestData* request) {
    FolderEntry* folder = m_pCurFolder;
    FileEntry* file = folder ? folder->CurrentFile : nullptr;
    if (!file || !request)
        return 0;
    if (request->Upload) {
        switch (answer) {
        case 2: {
            const win::FILETIME now = LocalFileTimeNow();
            SendQueueStatus(1, kQueueStateFailed, kResultUserCancel, 0, {}, {},
                            reinterpret_cast<win::HTREEITEM>(file->Work4), kFileRowMask);
            if (m_pFolderList)
                SendQueueStatus(0, kQueueStateFailed, kResultUserCancel, 0, {}, now, m_pFolderList->QueueRow,
                                kListRowMask);
            LogMessage("User cancels, stops, or pauses transfer", 1);
            OperationDone();
            return 0;
        }
        case 11:
            m_bSkipAll = 1;
            [[fallthrough]];
        case 7:
            folder->Phase = 11;
            folder->State = kResultSkipped;
            ProcessNextItem();
            return 0;
        case 10:
            m_bOverwriteAll = 1;
            return 1;
        default:
            return 1;
        }
    }
    switch (answer) {
    case 2:
        m_bUserCancelled = 1;
        return 0;
    case 7:
        folder->State = kResultSkipped;
        return 0;
    case 11:
        m_bSkipAll = 1;
        folder->State = kResultSkipped;
        return 0;
    case 8:
        // If the server cannot resume or the local file is gone, the download starts from the
        // beginning. With 400 bytes on disk, Work5 is 400 and REST 400 asks for the remainder.
        if (m_bRestAllowed) {
            struct stat info {};
            if (LocalStat(folder->CurrentName, info)) {
                file->Work6 = 1;
                file->Work5 = static_cast<std::int64_t>(info.st_size);
                // Appended to the very file whose size gave the offset.
                file->OtherName = folder->CurrentName;
            }
        }
        return 1;
    case 10:
        m_bOverwriteAll = 1;
        return 1;
    case 1009:
        m_bRenameAll = 1;
        [[fallthrough]];
    case 1008:
        // Only the local name changes; RETR still asks for file->Name.
        folder->CurrentName = MakeFreeLocalName(folder->CurrentName);
        return 1;
    default:
        return 1;
    }
}
