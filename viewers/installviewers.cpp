// The installed viewers: the hex template's document and view, the
// resource frame's two panes, and the routing of the main frame's commands
// to the hex view.
#include "viewers/installviewers.h"

#include "platform/ui/docview.h"
#include "viewers/hexdoc.h"
#include "viewers/hexview.h"
#include "viewers/resviewer.h"
#include "viewers/servicedefaults.h"

namespace {

class ViewersWithHex final : public ViewerDefaults {
public:
    win::CDocument* CreateViewerDocument(ViewerViewKind kind) override {
        return kind == ViewerViewKind::Hex ? new CBriskBHexDoc : nullptr;
    }
    win::HWND CreateViewerView(ViewerViewKind kind, win::HWND frameHandle) override {
        auto* frame = dynamic_cast<win::CMDIChildWnd*>(win::CWnd::FromHandle(frameHandle));
        if (kind == ViewerViewKind::ResourceTree)
            return frame ? viewers::CreateResourceTreePane(frame) : nullptr;
        if (kind == ViewerViewKind::ResourceView)
            return frame ? viewers::CreateResourceViewPane(frame) : nullptr;
        if (kind != ViewerViewKind::Hex)
            return nullptr;
        auto* document = frame ? dynamic_cast<CBriskBHexDoc*>(frame->GetActiveDocument()) : nullptr;
        CHexView* view = CHexView::Create(frame, document);
        return view ? view->m_hWnd : nullptr;
    }
    ViewerViewKind GetViewerViewKind(win::HWND view) override {
        if (CHexView::FromHandle(view))
            return ViewerViewKind::Hex;
        win::CWnd* window = win::CWnd::FromHandle(view);
        if (dynamic_cast<viewers::CResourceTree*>(window))
            return ViewerViewKind::ResourceTree;
        if (dynamic_cast<viewers::CResviewerView*>(window))
            return ViewerViewKind::ResourceView;
        return ViewerViewKind::None;
    }
    win::BOOL OnViewerCommand(win::HWND view, win::UINT id) override {
        CHexView* hex = CHexView::FromHandle(view);
        return hex ? hex->OnCommand(id) : win::FALSE;
    }
    win::BOOL OnUpdateViewerCommand(win::HWND view, win::UINT id, win::BOOL& enabled) override {
        CHexView* hex = CHexView::FromHandle(view);
        enabled = win::FALSE;
        return hex ? hex->OnUpdateCommand(id, enabled) : win::FALSE;
    }
};

} // namespace

void InstallViewers() {
    // Never destroyed: the core may ask it until the process ends.
    static auto* viewers = new ViewersWithHex;
    SetViewerServices(viewers);
}
