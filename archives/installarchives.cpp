// The installed ArchiveServices: the core's calls reach the listing and the
// archive list view here.
#include "archives/installarchives.h"

#include "archives/archivelist.h"
#include "archives/services.h"
#include "archives/ziplistview.h"
#include "platform/ui/docview.h"
#include "platform/ui/framewnd.h"

namespace {

// An adapter without state of its own: calls that name a view look it up from its window handle
// each time, and a handle that belongs to no archive list view answers FALSE.
class InstalledArchives final : public ArchiveServices {
public:
    int ListArchive(const std::string& path, int format) override { return ListArchiveFile(path, format); }
    void ResetArchiveViewState() override { ResetArchiveState(); }
    win::HWND CreateArchiveListView(win::HWND frame) override {
        auto* child = dynamic_cast<win::CMDIChildWnd*>(win::CWnd::FromHandle(frame));
        CBriskZIPListView* view = CBriskZIPListView::Create(child);
        return view ? view->m_hWnd : nullptr;
    }
    win::BOOL IsArchiveListView(win::HWND view) override {
        return CBriskZIPListView::FromHandle(view) ? win::TRUE : win::FALSE;
    }
    win::BOOL ShowArchive(win::HWND view, const std::string& path, const std::string& displayPath) override {
        CBriskZIPListView* list = CBriskZIPListView::FromHandle(view);
        return list ? list->ShowArchive(path, displayPath) : win::FALSE;
    }
    win::BOOL OnArchiveViewCommand(win::HWND view, win::UINT id) override {
        CBriskZIPListView* list = CBriskZIPListView::FromHandle(view);
        return list ? list->OnCommand(id) : win::FALSE;
    }
    win::BOOL OnUpdateArchiveViewCommand(win::HWND view, win::UINT id, win::BOOL& enabled) override {
        CBriskZIPListView* list = CBriskZIPListView::FromHandle(view);
        // Set before the lookup, so the caller's variable has a defined value even when no view is
        // found.
        enabled = win::FALSE;
        if (!list)
            return win::FALSE;
        // The ui object carries the id to the view and brings its answer back in m_bEnabled.
        // Handled and enabled are separate results: a command can be handled and still be
        // disabled.
        win::CCmdUI ui;
        ui.m_nID = id;
        const win::BOOL handled = list->OnUpdateCommand(ui);
        enabled = ui.m_bEnabled ? win::TRUE : win::FALSE;
        return handled;
    }
};

} // namespace

void InstallArchives() {
    // SetArchiveServices keeps only the pointer, so the object must outlive this call. Calling
    // again installs the same object.
    static InstalledArchives archives;
    SetArchiveServices(&archives);
}
