/*
 * Holds one picture with overlay objects, fills it from an image or project file, and calls the
 * registered sinks when it changes. OnOpenDocument sends a project file through ReadProject and
 * then Flatten, which draws the objects into the picture; other files go straight to Image.Load.
 * The watch, path and title are set only after a successful load. Watcher reports reach the
 * notifier's message window and from there OnFileEvent, which may ask the user and then call
 * Reload.
 */
#include "viewers/imagedoc.h"

#include <cstdio>
#include <cstring>

#include "core/app.h"
#include "core/fileutil.h"
#include "core/jobmail.h"
#include "core/mainframe.h"
#include "core/options.h"
#include "core/smallcontrols.h"
#include "filemanager/viewoptions.h"
#include "platform/base/memory.h"
#include "platform/base/modal.h"
#include "platform/ui/docview.h"
#include "platform/ui/messagebeep.h"
#include "platform/ui/waitcursor.h"
#include "platform/ui/wnd.h"
#include "shared/dibhelpers.h"
#include "shared/viewercontext.h"
#include "viewers/imagerect.h"
#include "viewers/imagestrings.h"

using namespace win;

namespace viewers {

// Takes the watcher's reports on the user-interface thread, where the
// questions and the reload may run.
class CImageDoc::Notifier : public WindowTarget {
public:
    explicit Notifier(CImageDoc* doc) : m_doc(doc) { CreateMessageWindow(this); }
    ~Notifier() override {
        if (m_hWnd)
            DestroyWindow(m_hWnd);
    }
    LRESULT OnMessage(WPARAM wParam, LPARAM lParam) { return m_doc->OnFileEventMessage(wParam, lParam); }
    const MessageMap* GetMessageMap() const override {
        static const MessageMapOf<Notifier> map{
            {WM_FILE_EVENT, &Notifier::OnMessage, FreeFileEventPayload},
        };
        return &map;
    }

private:
    CImageDoc* m_doc;
};

namespace {

std::string Formatted(UINT id, const std::string& value) {
    const std::string pattern = ImageText(id);
    // Room for both texts and the terminator. The patterns used here have one %s each, so a value
    // of 20 characters makes the result 18 longer than the pattern, and the buffer is 36 longer.
    // The resize cuts it to the length snprintf returned.
    std::string out(pattern.size() + value.size() + 16, '\0');
    const int n = std::snprintf(out.data(), out.size(), pattern.c_str(), value.c_str());
    out.resize(n > 0 ? std::size_t(n) : 0);
    return out;
}

std::string WithStep(UINT id, const std::string& step) {
    std::string text = ImageText(id);
    // Only the first %1 is replaced: "&Undo %1" with the step "Flip" becomes "&Undo Flip". A text
    // without the mark comes back unchanged.
    const std::size_t at = text.find("%1");
    if (at != std::string::npos)
        text.replace(at, 2, step);
    return text;
}

bool ReadWholeFile(const std::string& path, std::vector<std::uint8_t>* out) {
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f)
        return false;
    std::uint8_t buffer[65536];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0)
        out->insert(out->end(), buffer, buffer + n);
    // fread gives 0 at the end of the file and on an error alike; ferror tells them apart. An
    // empty file is therefore a success with no bytes.
    const bool ok = !std::ferror(f);
    std::fclose(f);
    return ok;
}

} // namespace

void ComposeInto(const CDibImage& picture, const CSpriteList& sprites, CDibImage* offscreen, const RECT* rect) {
    if (!offscreen || !picture.Dib)
        return;
    RECT r = picture.GetImageRect();
    // The part to draw is rect cut to the picture: {90, 70, 120, 100} on a picture rectangle of
    // {0, 0, 100, 80} becomes {90, 70, 100, 80}. With no overlap offscreen stays as it is.
    if (rect && !IntersectRects(&r, *rect, picture.GetImageRect()))
        return;
    picture.PasteInto(offscreen, r.left, r.top, r.right - r.left, r.bottom - r.top, r.left, r.top, -1, 100, nullptr);
    const auto& items = sprites.Items();
    for (auto it = items.rbegin(); it != items.rend(); ++it)
        (*it)->DrawInto(offscreen, r, offscreen->Palette);
}

CImageDoc::CImageDoc() : OptimizeDialog(new COptimizeDlg(this)) {
    Image.OwnerDocument = this;
    Sprites.OwnerDocument = this;
    m_notifier = std::make_unique<Notifier>(this);
    SetNotifyWindow(m_notifier->m_hWnd);
}

CImageDoc::~CImageDoc() {
    Unwatch(m_watched);
    // Unwatch returns early when the option is off or no path is held, so the watch is stopped
    // here in either case. Both run before the members go, while the notifier still exists.
    StopWatching();
    Sprites.DeleteAll();
    delete OptimizeDialog;
}

void CImageDoc::AddUpdateSink(void* owner, UpdateSink sink) { m_sinks.emplace_back(owner, std::move(sink)); }

void CImageDoc::RemoveUpdateSink(void* owner) {
    std::erase_if(m_sinks, [owner](const auto& s) { return s.first == owner; });
}

void CImageDoc::UpdateAllViews(int hint) {
    // A copy, so that a sink may add or remove sinks while it runs without upsetting the loop. A
    // sink added that way is first called in the next round.
    const auto sinks = m_sinks;
    for (const auto& s : sinks)
        s.second(hint, hint == 1 ? &Image : nullptr);
}

void CImageDoc::DeleteContents() { Image.Clear(); }

void CImageDoc::Watch(const std::string& path) {
    if (!g_optWatchFileChanges || path.empty())
        return;
    AddFile(path.c_str());
    StartWatching();
    m_watched = path;
}

void CImageDoc::Unwatch(const std::string& path) {
    if (!g_optWatchFileChanges || path.empty())
        return;
    StopWatching();
    RemoveFile(path.c_str());
    // Cleared last: the destructor passes m_watched itself as path, so clearing it earlier would
    // leave RemoveFile an empty name.
    m_watched.clear();
}

void CImageDoc::Flatten() {
    CDibImage offscreen;
    if (Image.Dib && offscreen.Create(Image.Width, Image.Height, Image.BitCount, Image.Palette)) {
        ComposeInto(Image, Sprites, &offscreen, nullptr);
        Sprites.DeleteAll();
        Image.SetDIB(DuplicateGlobalBlock(offscreen.Dib));
    } else {
        Sprites.DeleteAll();
    }
}

// Each read moves the archive on, so the order of the reads, and of the settings array, is the
// file's layout and must not be rearranged. A false return can leave members partly filled, which
// is why the caller then clears picture and objects.
bool CImageDoc::ReadProject(CArchiveReader& archive) {
    if (archive.ReadU32() != kProjectMagic || archive.Failed()) {
        AfxMessageBox(ImageText(kImgBadProjectText).c_str(), MB_OK | MB_ICONEXCLAMATION);
        return false;
    }
    if (archive.ReadU32()) {
        // A null record where the flag says a picture follows is damage.
        if (archive.ReadClassTag({kDibImageClass}) != 0)
            return false;
        // Loaded into a local first, so a failed read does not reach Image. DetachDIB then hands
        // the block over, so that the two do not both hold it.
        CDibImage read;
        read.Load(archive);
        if (archive.Failed())
            return false;
        if (read.Dib)
            Image.SetDIB(read.DetachDIB());
    }
    FileType = static_cast<std::uint16_t>(archive.ReadU32());
    COptimizeDlg& o = *OptimizeDialog;
    int* settings[] = {&o.Quality,     &o.ColoursChoice, &o.PaletteChoice, &o.DepthChoice, &o.FormatChoice,
                       &o.Transparent, &o.Interlace,     &o.Progressive};
    for (int* s : settings)
        *s = archive.ReadI32();
    o.TransparencyColour = archive.ReadU32();
    o.Optimized = archive.ReadI32();
    o.ForceChoice = archive.ReadI32();
    o.Dithering = archive.ReadI32();
    o.BitDepth = archive.ReadI32();
    const std::uint32_t paletteLength = archive.ReadU32();
    // The limit is the size of the buffer below, so the read cannot run past it. A palette of 300
    // bytes leaves the other 732 zero; a length of 0 ends with an empty palette, not 1032 zeros.
    if (archive.Failed() || paletteLength > 1032)
        return false;
    o.CustomPalette.assign(1032, 0);
    if (archive.Read(o.CustomPalette.data(), paletteLength) != paletteLength)
        return false;
    if (!paletteLength)
        o.CustomPalette.clear();
    const std::uint32_t textLength = archive.ReadU32();
    // Checked against the bytes left before the string is sized, so a damaged length cannot ask
    // for a huge allocation.
    if (archive.Failed() || textLength > archive.Remaining())
        return false;
    o.MaskText.assign(textLength, '\0');
    archive.Read(o.MaskText.data(), textLength);
    o.SaveProfile();
    if (!Sprites.Load(archive)) {
        Sprites.DeleteAll();
        return false;
    }
    UpdateAllViews(1);
    return true;
}

BOOL CImageDoc::OnOpenDocument(const char* path) {
    DeleteContents();
    CWaitCursor wait;
    if (SetFitToWindow)
        SetFitToWindow(g_optViewWrap != 0);
    const int type = g_pViewerContext ? g_pViewerContext->FileType : FileType;
    FileType = static_cast<std::uint16_t>(type);
    FileSize = GetFileSizeLow(path);
    if (type == kProjectFileType) {
        std::vector<std::uint8_t> bytes;
        if (!ReadWholeFile(path, &bytes))
            return FALSE;
        CArchiveReader archive(bytes);
        if (!ReadProject(archive)) {
            // Nothing read is flattened; the open fails.
            Sprites.DeleteAll();
            DeleteContents();
            return FALSE;
        }
        // ReadProject has already called the sinks with the objects not yet merged; the update at
        // the end calls them again after this step.
        Flatten();
    } else {
        if (g_pViewerContext) {
            g_pViewerContext->Interlaced = 0;
            g_pViewerContext->Transparent = 0;
            g_pViewerContext->BackgroundColour = 0;
        }
        if (!Image.Load(path, type)) {
            AfxMessageBox("Failed to open document.", MB_OK | MB_ICONEXCLAMATION);
            return FALSE;
        }
    }
    Watch(path);
    SetPathName(path);
    std::string title = path;
    AbbreviatePath(title, 60, true);
    SetTitle(title);
    UpdateAllViews(1);
    return TRUE;
}

int CImageDoc::Reload(const std::string& path) {
    DeleteContents();
    if (!Image.Load(path.c_str(), FileType))
        return 0;
    UpdateAllViews(1);
    return 1;
}

int CImageDoc::RunPictureCommand(int (CDibImage::*operation)(), UINT failure) {
    CWaitCursor wait;
    if ((Image.*operation)() == 1) {
        UpdateAllViews(1);
        return 1;
    }
    AfxMessageBox(ImageText(failure).c_str(), MB_OK | MB_ICONEXCLAMATION);
    return 0;
}

std::string CImageDoc::UndoMenuText() const {
    return Image.CanUndo() ? WithStep(kImgUndoItemText, Image.GetUndoText()) : ImageText(kImgUndoPlainText);
}

std::string CImageDoc::RedoMenuText() const {
    return Image.CanRedo() ? WithStep(kImgRedoItemText, Image.GetRedoText()) : ImageText(kImgRedoPlainText);
}

// TRUE means that the id was taken, not that the command worked: a failed Undo still returns TRUE,
// and so does Reload without a path.
BOOL CImageDoc::OnCommand(UINT id) {
    switch (id) {
    case kCmdUndo: RunPictureCommand(&CDibImage::Undo, kImgUndoFailedText); return TRUE;
    case kCmdRedo: RunPictureCommand(&CDibImage::Redo, kImgRedoFailedText); return TRUE;
    case kCmdFlip: RunPictureCommand(&CDibImage::Flip, kImgFlipFailedText); return TRUE;
    case kCmdMirror: RunPictureCommand(&CDibImage::Mirror, kImgMirrorFailedText); return TRUE;
    case kCmdRotate: RunPictureCommand(&CDibImage::Rotate90, kImgRotateFailedText); return TRUE;
    case kCmdReload:
        if (!GetPathName().empty())
            Reload(GetPathName());
        return TRUE;
    case kCmdSend:
        SendFilesByMail({GetPathName()});
        return TRUE;
    case kCmdFileSave:
    case kCmdFileSaveAs:
        // No writer: the framework's save would cut the file to nothing.
        return TRUE;
    default: return FALSE;
    }
}

BOOL CImageDoc::OnUpdateCommand(UINT id, BOOL* enabled, std::string* text) {
    switch (id) {
    case kCmdUndo:
        *enabled = Image.CanUndo();
        if (text)
            *text = UndoMenuText();
        return TRUE;
    case kCmdRedo:
        *enabled = Image.CanRedo();
        if (text)
            *text = RedoMenuText();
        return TRUE;
    case kCmdFlip:
    case kCmdMirror: *enabled = Image.CanEdit(); return TRUE;
    case kCmdRotate:
    case kCmdSend: *enabled = TRUE; return TRUE;
    case kCmdReload: *enabled = !GetPathName().empty(); return TRUE;
    case kCmdFileSave:
    case kCmdFileSaveAs: *enabled = FALSE; return TRUE;
    default: return FALSE;
    }
}

void CImageDoc::OnFileEvent(DWORD flags, const char* path) {
    // The question below runs its own message loop, so further reports can arrive while it is
    // open. m_asking drops them, which keeps a second question from stacking on the first.
    if (!g_optWatchFileChanges || m_asking)
        return;
    const std::string file = path ? path : "";
    MessageBeep(MB_ICONEXCLAMATION);
    if (g_pMainFrame && !g_pMainFrame->IsWindowVisible())
        FlashWindow(g_pMainFrame->m_hWnd, TRUE);
    if (!Frames().empty())
        Frames().front()->ActivateFrame(-1);
    if (g_pMainFrame && !g_pMainFrame->m_bActive)
        FlashWindow(g_pMainFrame->m_hWnd, TRUE);
    // The change flags are tested before the gone flag, so a report that carries both is handled
    // as a change. In quiet mode a change reloads without a question and a missing file brings no
    // message.
    if (flags & (1 | kFileEventSize | kFileEventNewer)) {
        if (!g_optWatchFilesQuietly) {
            m_asking = true;
            const int answer = AfxMessageBox(Formatted(kImgReloadAskText, file).c_str(), MB_YESNO | MB_ICONQUESTION);
            m_asking = false;
            if (answer != IDYES)
                return;
        }
        Reload(file);
    } else if ((flags & kFileEventGone) && !g_optWatchFilesQuietly) {
        AfxMessageBox(Formatted(kImgGoneText, file).c_str(), MB_OK | MB_ICONINFORMATION);
    }
}

} // namespace viewers
