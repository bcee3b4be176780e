// The hex document: reading the whole file, atomic saving, the watch of its
// path and the question when the file changes outside.
#include "viewers/hexdoc.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/jobmail.h"
#include "core/mainframe.h"
#include "core/options.h"
#include "ftpclient/services.h"
#include "platform/base/commondialogs.h"
#include "platform/base/folders.h"
#include "platform/base/modal.h"
#include "platform/base/resources.h"
#include "platform/ui/docview.h"
#include "platform/ui/messagebeep.h"
#include "viewers/hexstrings.h"
#include "viewers/hexview.h"

// Takes the watcher's reports on the GUI thread.
class CBriskBHexDoc::Notifier : public win::WindowTarget {
public:
    explicit Notifier(CBriskBHexDoc* doc) : m_doc(doc) { win::CreateMessageWindow(this); }
    ~Notifier() override {
        if (m_hWnd)
            win::DestroyWindow(m_hWnd);
    }
    win::LRESULT OnMessage(win::WPARAM wParam, win::LPARAM lParam) { return m_doc->OnFileEventMessage(wParam, lParam); }
    const win::MessageMap* GetMessageMap() const override {
        static const win::MessageMapOf<Notifier> map{
            {WM_FILE_EVENT, &Notifier::OnMessage, FreeFileEventPayload},
        };
        return &map;
    }

private:
    CBriskBHexDoc* m_doc;
};

namespace {

// Fills the one %s of a text from the string table. The buffer has room for the pattern and the
// value together and some more, so the result is not cut.
std::string Format(win::UINT id, const std::string& value) {
    std::string pattern = HexText(id);
    std::string out(pattern.size() + value.size() + 16, '\0');
    int n = std::snprintf(out.data(), out.size(), pattern.c_str(), value.c_str());
    out.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
    return out;
}

// Reads exactly size bytes; false on a short read or an error.
bool ReadAll(int fd, std::uint8_t* data, std::uint64_t size) {
    std::uint64_t done = 0;
    while (done < size) {
        // At most 64 MiB are asked for in one call; a short read just goes round the loop again.
        const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(size - done, 1u << 26));
        ssize_t got = ::read(fd, data + done, want);
        if (got < 0 && errno == EINTR)
            continue;
        // Zero means that the end came before size bytes, as when the file shrinks after fstat;
        // that counts as a failure.
        if (got <= 0)
            return false;
        done += static_cast<std::uint64_t>(got);
    }
    return true;
}

} // namespace

// The notifier is made first, as its window is what the watcher is told to report to.
CBriskBHexDoc::CBriskBHexDoc() : m_pNotifier(std::make_unique<Notifier>(this)) {
    RegisterHexStrings();
    SetNotifyWindow(m_pNotifier->m_hWnd);
}

// StopWatching runs before the member m_pNotifier is destroyed, so the window that takes the
// reports still exists at that point.
CBriskBHexDoc::~CBriskBHexDoc() {
    StopWatching();
    if (!GetPathName().empty())
        RemoveFile(GetPathName().c_str());
    DeleteContents();
}

// The block has one of two owners: a mapping, which m_pMapping releases, or malloc. Mapped memory
// must not be passed to free, so m_pMapping decides which way is taken.
void CBriskBHexDoc::DeleteContents() {
    if (m_pMapping)
        m_pMapping.reset();
    else
        std::free(m_pData);
    m_pData = nullptr;
    m_nSize = 0;
}

// Takes ownership: the block must come from malloc or calloc and must not be the current block,
// which is freed first. Callers copy what they need out of the old block before the call and set
// the modified flag themselves.
void CBriskBHexDoc::ReplaceBlock(std::uint8_t* block, std::uint32_t size) {
    DeleteContents();
    m_pData = block;
    m_nSize = size;
}

// Runs from the mapping's OnBreak. The bytes, with the edits made in the copy-on-write pages, are
// copied before Close takes the mapping away. m_pData changes its address here, so a pointer into
// the block must not be kept across it.
void CBriskBHexDoc::CopyOutMapping() {
    if (!IsMapped())
        return;
    auto* block = static_cast<std::uint8_t*>(std::malloc(m_nSize ? m_nSize : 1));
    if (!block)
        return; // the mapping stays: nothing better is left
    std::memcpy(block, m_pData, m_nSize);
    m_pMapping->Close();
    m_pMapping.reset();
    m_pData = block;
}

// The new contents are complete before DeleteContents drops the old ones, so a failed return
// leaves the document as it was. A large file is first tried as a mapping; if that fails, it is
// read like a small one.
bool CBriskBHexDoc::ReadFile(const std::string& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return false;
    }
    const auto size = static_cast<std::uint64_t>(st.st_size);
    if (size > 0xFFFFFFFFull) {
        // Shown cut, it would be saved over the whole file.
        ::close(fd);
        win::AfxMessageBox(Format(kHexTooLargeText, path).c_str(), win::MB_OK | win::MB_ICONEXCLAMATION);
        return false;
    }
    if (size >= kMapFromSize) {
        auto mapping = std::make_unique<CLeasedMapping>();
        if (mapping->Open(path, size)) {
            ::close(fd);
            DeleteContents();
            mapping->OnBreak = [this] { CopyOutMapping(); };
            m_pData = mapping->Data();
            m_nSize = static_cast<std::uint32_t>(size);
            m_pMapping = std::move(mapping);
            return true;
        }
    }
    // malloc(0) may return null, which would look like a failure, so an empty file gets a block of
    // one byte.
    auto* block = static_cast<std::uint8_t*>(std::malloc(size ? size : 1));
    if (!block || !ReadAll(fd, block, size)) {
        std::free(block);
        ::close(fd);
        return false;
    }
    ::close(fd);
    DeleteContents();
    m_pData = block;
    m_nSize = static_cast<std::uint32_t>(size);
    return true;
}

void CBriskBHexDoc::Watch(const std::string& path) {
    if (!g_optWatchFileChanges || path.empty())
        return;
    AddFile(path.c_str());
    StartWatching();
}

void CBriskBHexDoc::Unwatch(const std::string& path) {
    if (!g_optWatchFileChanges || path.empty())
        return;
    StopWatching();
    RemoveFile(path.c_str());
}

win::BOOL CBriskBHexDoc::OnOpenDocument(const char* path) {
    if (!CHrblDocument::OnOpenDocument(path) || !ReadFile(path))
        return win::FALSE;
    Watch(path);
    SetPathName(path);
    m_bModified = false;
    return win::TRUE;
}

win::BOOL CBriskBHexDoc::OnSaveDocument(const char* path) {
    const std::string target = path ? path : "";
    // Watching is off during the write, so that the document's own save is not reported as an
    // outside change; Watch turns it on again whether or not the save worked.
    Unwatch(target);
    // The new file keeps the old one's permissions.
    struct stat st {};
    // Read before the write, as the old file is replaced by it. 07777 keeps the set-id and sticky
    // bits along with the permissions; a new file gets 0644.
    const unsigned mode = ::stat(target.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0644;
    const bool saved = !target.empty() && win::WriteFileAtomic(target, m_pData, m_nSize, mode);
    Watch(target);
    if (!saved) {
        win::AfxMessageBox(Format(kHexCannotSaveText, target).c_str(), win::MB_OK | win::MB_ICONEXCLAMATION);
        return win::FALSE;
    }
    return win::TRUE;
}

// The path changes only after a successful save, so a cancelled dialog or a failed write leaves
// the document with its old path and modified flag.
win::BOOL CBriskBHexDoc::DoSaveAs() {
    win::FileDialogSpec spec;
    spec.save = win::TRUE;
    spec.fileName = GetPathName();
    spec.filter = "All Files (*.*)|*.*|";
    spec.flags = win::OFN_OVERWRITEPROMPT | win::OFN_HIDEREADONLY | win::OFN_PATHMUSTEXIST;
    if (!win::RunFileDialog(spec) || spec.fileName.empty())
        return win::FALSE;
    const std::string old = GetPathName();
    if (!OnSaveDocument(spec.fileName.c_str()))
        return win::FALSE;
    if (spec.fileName != old) {
        Unwatch(old);
        SetPathName(spec.fileName);
        Watch(spec.fileName);
    }
    m_bModified = false;
    return win::TRUE;
}

win::BOOL CBriskBHexDoc::DoFileSave() {
    const std::string& path = GetPathName();
    // access also fails for a file that no longer exists, so a deleted file leads to Save As too.
    if (path.empty() || ::access(path.c_str(), W_OK) != 0)
        return DoSaveAs();
    if (!OnSaveDocument(path.c_str()))
        return win::FALSE;
    m_bModified = false;
    return win::TRUE;
}

// TRUE lets the caller go on. Yes gives the result of the save, so a failed or cancelled save
// stops the caller just as Cancel does; No goes on with the changes unsaved.
win::BOOL CBriskBHexDoc::SaveModified() {
    if (!m_bModified)
        return win::TRUE;
    const std::string name = GetPathName().empty() ? GetTitle() : GetPathName();
    switch (win::AfxMessageBox(Format(kHexAskToSaveText, name).c_str(), win::MB_YESNOCANCEL | win::MB_ICONEXCLAMATION)) {
    case win::IDYES: return DoFileSave();
    case win::IDNO: return win::TRUE;
    default: return win::FALSE;
    }
}

void CBriskBHexDoc::UpdateAllViews() {
    for (win::CMDIChildWnd* frame : Frames())
        for (win::HWND view : frame->Views())
            if (CHexView* hex = CHexView::FromHandle(view))
                hex->OnDocumentChanged();
}

void CBriskBHexDoc::OnFileEvent(win::DWORD flags, const char* path) {
    if (!g_optWatchFileChanges || m_bAsking)
        return; // a rewrite reports more than once; the open question covers it
    const std::string file = path ? path : "";
    win::MessageBeep(win::MB_ICONEXCLAMATION);
    if (g_pMainFrame && !g_pMainFrame->IsWindowVisible())
        win::FlashWindow(g_pMainFrame->m_hWnd, win::TRUE);
    if (!Frames().empty())
        Frames().front()->ActivateFrame(-1);
    // The desktop keeps the caption marked until the window is active again.
    if (g_pMainFrame && !g_pMainFrame->m_bActive)
        win::FlashWindow(g_pMainFrame->m_hWnd, win::TRUE);
    if (flags & (kFileEventSize | kFileEventNewer)) {
        if (!g_optWatchFilesQuietly) {
            m_bAsking = true;
            const int answer =
                win::AfxMessageBox(Format(kHexReloadText, file).c_str(), win::MB_YESNO | win::MB_ICONQUESTION);
            m_bAsking = false;
            if (answer != win::IDYES)
                return;
        }
        // ReadFile leaves the old block on failure, and then neither the flag nor the views
        // change.
        if (ReadFile(file)) {
            m_bModified = false;
            UpdateAllViews();
        }
    } else if ((flags & kFileEventGone) && !g_optWatchFilesQuietly) {
        win::AfxMessageBox(Format(kHexGoneText, file).c_str(), win::MB_OK | win::MB_ICONINFORMATION);
    }
}

void CBriskBHexDoc::OnQuickPublish() {
    if (!DoFileSave())
        return;
    // The document keeps the remote file's path; the upload goes to its folder.
    const std::size_t slash = m_strRemoteName.rfind('/');
    // "/www/a.html" gives "/www"; "/a.html" and a name without a slash give "/".
    const std::string folder = slash == std::string::npos || slash == 0 ? std::string("/") : m_strRemoteName.substr(0, slash);
    FtpClient().QuickPublish(m_strAccountPath, folder, GetPathName());
}

void CBriskBHexDoc::OnSend() {
    if (!GetPathName().empty())
        SendFilesByMail({GetPathName()});
}
