// The job mails: where their texts come from (queue item or task file),
// the placeholders, and the one mail each sends through CSimpleMapi.
#include "core/jobmail.h"

#include <cstring>

#include "core/app.h"
#include "core/inifile.h"
#include "core/simplemapi.h"
#include "core/corestrings.h"
#include "shared/queueitem.h"
#include "ftpclient/services.h"
#include "ftpengine/ftprecords.h"
#include "ftpengine/pathtext.h"
#include "platform/base/modal.h"
#include "platform/base/resources.h"

namespace {

// Builds and sends the mail that reports how a job ended, and separately hands files to the mail
// composer. SendJobMail takes the texts from the first queue item when the task file has a queue
// ID, and from a section of the task file otherwise, then fills in the placeholders.
// SendNotificationMail turns the finished texts into one CSimpleMapi message. A job without a
// recipient sends nothing, and callers of the job functions get no result back.
struct MailTexts {
    std::string to, from, cc, subject, message;
};

// Five NUL-terminated texts back to back in a fixed block.
MailTexts FromBlock(const char* block, std::size_t size) {
    // Both the loop and strnlen are bounded by size, so a field without a NUL ends with the block
    // and fields beyond the end stay empty. With "ab\0\0c\0", to is "ab" (at moves to 3), from is
    // empty (at moves to 4) and cc is "c".
    MailTexts t;
    std::string* fields[] = {&t.to, &t.from, &t.cc, &t.subject, &t.message};
    std::size_t at = 0;
    for (std::string* field : fields) {
        if (at >= size)
            break;
        std::size_t n = strnlen(block + at, size - at);
        field->assign(block + at, n);
        at += n + 1;
    }
    return t;
}

void ReplaceAll(std::string& text, const std::string& what, const std::string& with) {
    // The search resumes behind the inserted text, so a replacement that contains the placeholder
    // itself is not expanded again. The searched text must not be empty, because an empty one
    // matches everywhere.
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + with.size()))
        text.replace(at, what.size(), with);
}

// A missing key reads as the empty text.
std::string Value(const CIniFile& ini, const char* section, const char* key) {
    return std::string(ini.GetValue(section, key).c_str());
}

long long Number(const CIniFile& ini, const char* section, const char* key) {
    // stoll throws for text without a leading number and for values out of range; both count as 0,
    // so a missing flag reads as off.
    try {
        return std::stoll(Value(ini, section, key));
    } catch (...) {
        return 0;
    }
}

void SendJobMail(bool success) {
    const char* section = success ? "Notification" : "Fail Notification";
    CIniFile ini;
    bool loaded = ini.Load(g_szStartArgument) > 0;
    bool queueTask = loaded && ini.HasKey("Queue", "ID");
    MailTexts t;
    std::string source, target;
    bool download = false;
    std::string prefix;
    if (queueTask) {
        QueueItem* item = FtpClient().GetFirstQueueItem();
        if (!item)
            return;
        const char* block = success ? item->SuccessMail : item->FailureMail;
        // The block starts with the recipients, so an empty first field means that no mail is
        // wanted.
        if (block[0] == '\0')
            return;
        t = FromBlock(block, kQueueMailBlockSize);
        if (item->Folder) {
            source = item->Folder->RootPath;
            target = item->Folder->LocalPath;
            download = item->Folder->Direction != 0;
        }
        // The failure mail takes its host from the queue item, not from g_pJobSite: QuietStart has
        // already deleted and cleared that pointer when it reports a task that did not run.
        if (success)
            prefix = g_pJobSite ? g_pJobSite->Address : std::string();
        else
            prefix = item->Site ? item->Site->Host : std::string();
    } else {
        if (!loaded)
            return;
        t.to = Value(ini, section, "To");
        if (t.to.empty())
            return;
        t.cc = Value(ini, section, "Cc");
        t.subject = Value(ini, section, "Subject");
        t.from = Value(ini, section, "From");
        t.message = Value(ini, section, "Message");
        download = Number(ini, "1", "Download") != 0;
        prefix = Value(ini, "Site Info", "IP");
        std::string toPath = Value(ini, "1", "To Path");
        if (Number(ini, "1", "Directory") != 0) {
            source = Value(ini, "1", "From Path");
        } else {
            source = Value(ini, "1", "Filename");
            if (source.find('\\') != std::string::npos && source.find('/') != std::string::npos)
                source = JoinPathParts(Value(ini, "1", "From Path"), source, download ? '/' : '\\');
        }
        target = toPath;
    }
    bool placeholders = t.message.find("%Source%") != std::string::npos ||
                        t.message.find("%Target%") != std::string::npos;
    if (!t.message.empty() && placeholders) {
        // The prefix belongs to the remote side, which is the source of a download and the target
        // of an upload. The other path is inserted as it was read.
        if (download)
            source = JoinPathParts(prefix, source, '/');
        else
            target = JoinPathParts(prefix, target, '/');
        ReplaceAll(t.message, "%Source%", source);
        ReplaceAll(t.message, "%Target%", target);
    }
    SendNotificationMail(t.to, t.from, t.cc, t.subject, t.message);
}

} // namespace

void SendJobSuccessMail() {
    SendJobMail(true);
}

void SendJobFailureMail() {
    SendJobMail(false);
}

void SendNotificationMail(const std::string& to, const std::string& from, const std::string& cc,
                          const std::string& subject, const std::string& message) {
    CSimpleMapi mapi;
    if (mapi.TakeError() != 0)
        return; // logged by the sender
    for (const std::string& a : SplitMailAddresses(to))
        mapi.AddTo(a);
    for (const std::string& a : SplitMailAddresses(cc))
        mapi.AddCc(a);
    std::string name = from.empty() ? std::string("Harborline") : from;
    mapi.SetSubject(subject.c_str());
    mapi.SetOriginatorName(name.c_str());
    if (!message.empty())
        mapi.m_strBody = message;
    mapi.Logon(std::string(), std::string(), nullptr, false);
    mapi.Send(0);
}

win::BOOL SendFilesByMail(const std::vector<std::string>& files) {
    // Checked before the empty list, so without a composer even an empty list returns FALSE.
    if (win::MailComposerPath().empty())
        return win::FALSE;
    if (files.empty())
        return win::TRUE;
    // Attached from the last entry of the list to the first.
    std::vector<std::string> paths(files.rbegin(), files.rend());
    // The descriptors hold raw pointers into the strings of paths, so paths must not change from
    // here until MAPISendMail has returned.
    std::vector<win::MapiFileDesc> attachments(paths.size());
    for (std::size_t i = 0; i < paths.size(); ++i) {
        attachments[i].nPosition = 0xFFFFFFFFu;
        attachments[i].lpszPathName = paths[i].data();
        attachments[i].lpszFileName = paths[i].data();
    }
    win::MapiMessage message;
    message.nFileCount = static_cast<win::ULONG>(attachments.size());
    message.lpFiles = attachments.data();
    win::ULONG rc = win::MAPISendMail(0, reinterpret_cast<win::ULONG_PTR>(g_hMainWnd), &message,
                                      win::MAPI_LOGON_UI | win::MAPI_DIALOG, 0);
    // Cancelling or failing to log in shows no message. The result stays TRUE even after the error
    // box, so it does not tell whether a mail was sent.
    if (rc != win::SUCCESS_SUCCESS && rc != win::MAPI_USER_ABORT && rc != win::MAPI_E_LOGIN_FAILURE) {
        std::string text;
        win::LoadString(CoreModule(), 61842, text);
        win::AfxMessageBox(text.c_str(), win::MB_OK | win::MB_ICONEXCLAMATION);
    }
    return win::TRUE;
}
