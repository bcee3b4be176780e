// The installed viewers: the quick-view pane of the preview template (and
// the spreadsheet pane that takes its place for sheets), the hex template's
// document and view, the resource frame's two panes, and the routing of the main frame's commands
// to the hex view.
#include "viewers/installviewers.h"

#include "lumen/binding.h"
#include "platform/ui/docview.h"
#include "viewers/hexdoc.h"
#include "viewers/hexview.h"
#include "viewers/colorpalette.h"
#include "viewers/gdipinitializer.h"
#include "viewers/imagedoc.h"
#include "viewers/imageview.h"
#include "viewers/mediaplayback.h"
#include "viewers/preview.h"
#include "viewers/resviewer.h"
#include "viewers/servicedefaults.h"
#include "viewers/sheetframepane.h"
#include "viewers/sspreview.h"

namespace {

// Gives null for a null handle and for a window of another class, so callers can use the result
// both as the test for a sheet pane and as the pane itself.
CSSPreview* SheetPane(win::HWND view) {
    return view ? dynamic_cast<CSSPreview*>(win::CWnd::FromHandle(view)) : nullptr;
}

// Connects the program's viewer services to the pane classes. Callers hold only window handles, so
// most methods first find out which class owns the handle and then pass the call on. Whatever is
// not overridden here falls back to ViewerDefaults.
class ViewersWithHex final : public ViewerDefaults {
public:
    // Only image and hex viewers get a document from here; every other kind yields null. The new
    // object is handed over as a raw pointer and no reference to it is kept.
    win::CDocument* CreateViewerDocument(ViewerViewKind kind) override {
        if (kind == ViewerViewKind::Image)
            return new viewers::CImageDoc;
        return kind == ViewerViewKind::Hex ? new CBriskBHexDoc : nullptr;
    }
    // Builds the pane for a kind inside the given frame and returns its handle, or null when
    // creation fails. The frame pointer is null when the handle is not an MDI child's; the
    // resource panes are then refused here, while the other Create calls receive the null frame.
    win::HWND CreateViewerView(ViewerViewKind kind, win::HWND frameHandle) override {
        auto* frame = dynamic_cast<win::CMDIChildWnd*>(win::CWnd::FromHandle(frameHandle));
        if (kind == ViewerViewKind::Preview) {
            CPreview* pane = CPreview::Create(frame);
            return pane ? pane->m_hWnd : nullptr;
        }
        if (kind == ViewerViewKind::SpreadsheetPreview) {
            CSSPreview* sheet = CreateFrameSheetPane(frame);
            return sheet ? sheet->m_hWnd : nullptr;
        }
        if (kind == ViewerViewKind::ResourceTree)
            return frame ? viewers::CreateResourceTreePane(frame) : nullptr;
        if (kind == ViewerViewKind::ResourceView)
            return frame ? viewers::CreateResourceViewPane(frame) : nullptr;
        if (kind == ViewerViewKind::Image) {
            // The image and hex views take their document from the frame, so it must already be
            // the frame's active document. If there is none, or it is of another type, Create
            // receives a null document.
            auto* image = frame ? dynamic_cast<viewers::CImageDoc*>(frame->GetActiveDocument()) : nullptr;
            viewers::CImageView* view = viewers::CImageView::Create(frame, image);
            return view ? view->m_hWnd : nullptr;
        }
        if (kind != ViewerViewKind::Hex)
            return nullptr;
        auto* document = frame ? dynamic_cast<CBriskBHexDoc*>(frame->GetActiveDocument()) : nullptr;
        CHexView* view = CHexView::Create(frame, document);
        return view ? view->m_hWnd : nullptr;
    }
    // The reverse of CreateViewerView: the classes are asked one after another and the first that
    // recognises the handle decides. A new pane kind needs a branch in both methods, or its
    // windows are reported as None.
    ViewerViewKind GetViewerViewKind(win::HWND view) override {
        if (CPreview::FromHandle(view))
            return ViewerViewKind::Preview;
        if (CHexView::FromHandle(view))
            return ViewerViewKind::Hex;
        if (SheetPane(view))
            return ViewerViewKind::SpreadsheetPreview;
        if (viewers::CImageView::FromHandle(view))
            return ViewerViewKind::Image;
        win::CWnd* window = win::CWnd::FromHandle(view);
        if (dynamic_cast<viewers::CResourceTree*>(window))
            return ViewerViewKind::ResourceTree;
        if (dynamic_cast<viewers::CResviewerView*>(window))
            return ViewerViewKind::ResourceView;
        return ViewerViewKind::None;
    }
    // Sheets are tried first because either pane may stand in the same place. A handle that
    // belongs to neither gives FALSE, and nothing is opened.
    win::BOOL PreviewOpenFile(win::HWND view, const std::string& path, const std::string& displayPath, int openKind,
                              FileTypeCode type) override {
        if (CSSPreview* sheet = SheetPane(view))
            return sheet->OpenFile(path, displayPath, openKind, type);
        CPreview* pane = CPreview::FromHandle(view);
        return pane ? pane->OpenFile(path, displayPath, openKind, type) : win::FALSE;
    }
    win::BOOL OnViewerCommand(win::HWND view, win::UINT id) override {
        if (CPreview* pane = CPreview::FromHandle(view))
            return pane->OnCommand(id);
        if (auto* image = viewers::CImageView::FromHandle(view))
            return image->OnCommand(id);
        if (CSSPreview* sheet = SheetPane(view)) {
            // Copy is the library's copy of the shown sheet.
            if (id == CPreview::ID_COPY) {
                // Copy counts as handled even when the library cannot be loaded, so the sheet's
                // own OnCommand does not see this id.
                if (lumen::Library::Load())
                    lumen::Library::Get<24>()(view);
                return win::TRUE;
            }
            return sheet->OnCommand(id);
        }
        CHexView* hex = CHexView::FromHandle(view);
        return hex ? hex->OnCommand(id) : win::FALSE;
    }
    win::BOOL OnUpdateViewerCommand(win::HWND view, win::UINT id, win::BOOL& enabled) override {
        // Cleared before any pane is asked, so a window that is none of these viewers leaves the
        // command disabled as well as unhandled.
        enabled = win::FALSE;
        if (CPreview* pane = CPreview::FromHandle(view))
            return pane->OnUpdateCommand(id, enabled);
        if (auto* image = viewers::CImageView::FromHandle(view))
            return image->OnUpdateCommand(id, enabled);
        if (CSSPreview* sheet = SheetPane(view))
            return sheet->OnUpdateCommand(id, enabled);
        CHexView* hex = CHexView::FromHandle(view);
        return hex ? hex->OnUpdateCommand(id, enabled) : win::FALSE;
    }
    // Only the image view supplies a check mark and a menu text. For the other viewers just the
    // enabled flag is filled in, and the remaining fields of the state stay as the caller set
    // them.
    win::BOOL OnUpdateViewerCommandState(win::HWND view, CommandState& state) override {
        auto* image = viewers::CImageView::FromHandle(view);
        if (!image)
            return OnUpdateViewerCommand(view, state.id, state.enabled);
        std::string text;
        const win::BOOL known = image->OnUpdateCommand(state.id, state.enabled, &state.check, &text);
        // An empty text means the view has no wording of its own, so textSet tells the caller
        // whether to replace the present one.
        state.textSet = !text.empty();
        state.text = text;
        return known;
    }
    win::HWND CreateColorPalette(win::HWND frameHandle) override {
        auto* frame = dynamic_cast<win::CMDIChildWnd*>(win::CWnd::FromHandle(frameHandle));
        viewers::CColorPalette* bar = viewers::CColorPalette::Create(frame);
        return bar ? bar->m_hWnd : nullptr;
    }
    void CloseAviVideoDevice() override { CloseMediaVideoDevice(); }
    void ReopenAviVideoDevice() override { ReopenMediaVideoDevice(); }
    void GdipInitialize() override { gfxinterface::CGDIpInitializer::Process().Initialize(); }
    void GdipDeinitialize() override { gfxinterface::CGDIpInitializer::Process().Deinitialize(); }
};

} // namespace

// The static is built on the first call only, so calling this again registers the same object once
// more.
void InstallViewers() {
    // Never destroyed: the core may ask it until the process ends.
    static auto* viewers = new ViewersWithHex;
    SetViewerServices(viewers);
}
