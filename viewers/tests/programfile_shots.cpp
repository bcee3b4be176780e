// Pictures of the program file listing and the resource viewer, drawn
// offscreen: programfile-shots <program> <output folder>. Writes
// exe-listing.png (the quick-view pane's listing of the program) and
// resource-viewer.png (the tree with the icons open and the first drawn) and
// resource-dialog.png (the program's first dialog). With a third argument
// "stay" the windows stay open for a person (or xdotool) to use.
#include <cstdio>
#include <string>

#include <QApplication>
#include <QImage>
#include <QDialog>
#include <QSplitter>
#include <QWidget>

#include "lumen/exeviewer.h"
#include "lumen/lumen32.h"
#include "platform/ui/listbox.h"
#include "platform/ui/ui.h"
#include "platform/ui/windowdc.h"
#include "platform/ui/wnd.h"
#include "shared/previewdata.h"
#include "shared/viewercontext.h"
#include "viewers/resviewer.h"

using namespace win;

int main(int argc, char** argv) {
    if (argc != 3 && !(argc == 4 && std::string(argv[3]) == "stay")) {
        std::fprintf(stderr, "usage: programfile-shots <program> <output folder> [stay]\n");
        return 2;
    }
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    int qtArgc = 1;
    InitGuiThread(qtArgc, argv);
    const std::string program = argv[1], out = argv[2];

    ViewerContext context{};
    lumen::State().context = &context;
    PreviewData record{};
    std::snprintf(record.FilePath, sizeof record.FilePath, "%s", program.c_str());
    CWnd preview;
    preview.Attach(new QWidget, WindowKind::TopLevel);
    preview.GetWidget()->resize(760, 460);
    preview.GetWidget()->show();
    SetWindowLongPtrA(preview.m_hWnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(&record));
    if (!lumen::DisplayExe(preview.m_hWnd)) {
        std::fprintf(stderr, "%s does not list\n", program.c_str());
        return 1;
    }
    // The section table, where the columns of the listing show.
    auto* list = static_cast<CListBox*>(CWnd::FromHandle(record.ChildWindow.Get<HWND>(PaneHandle::Kind::Window)));
    const auto& lines = list->Lines();
    for (std::size_t i = 0; i < lines.size(); ++i)
        if (lines[i] == "Section Table") {
            SendMessage(list->GetSafeHwnd(), LB_SETTOPINDEX, i, 0);
            break;
        }
    QApplication::processEvents();
    bool ok = preview.GetWidget()->grab().toImage().save(QString::fromStdString(out + "/exe-listing.png"));
    lumen::FreeExeInfoMemory(record.TypeData.Get<lumen::ExeInfo*>(PaneHandle::Kind::Block));

    QWidget frame;
    frame.setWindowTitle("Resources");
    frame.resize(760, 460);
    std::unique_ptr<viewers::ResourceViewerPanes> panes = viewers::CreateResourceViewerPanes(&frame, program);
    panes->splitter->resize(760, 460);
    static_cast<QSplitter*>(panes->splitter)->setSizes({330, 430});
    frame.show();
    viewers::CResourceTree& tree = *panes->tree;
    for (const char* type : {"RT_ICON", "RT_BITMAP", "RT_CURSOR", "RT_DIALOG"})
        tree.Expand(tree.TypeItem(type), TVE_EXPAND);
    HTREEITEM icon = tree.GetChildItem(tree.TypeItem("RT_ICON"));
    tree.SelectItem(icon);
    tree.ClickItem(icon);
    QApplication::processEvents();
    ok = frame.grab().toImage().save(QString::fromStdString(out + "/resource-viewer.png")) && ok;
    // A program's dialog, built from its template.
    HTREEITEM dialog = tree.GetChildItem(tree.TypeItem("RT_DIALOG"));
    tree.ClickItem(dialog);
    QApplication::processEvents();
    if (CTemplateDialog* shown = panes->view->OpenDialog())
        ok = shown->Dialog()->grab().toImage().save(QString::fromStdString(out + "/resource-dialog.png")) && ok;
    if (argc == 4) {
        preview.GetWidget()->setWindowTitle("Program listing");
        preview.GetWidget()->move(0, 480);
        QApplication::exec();
    }
    panes.reset();
    lumen::State().context = nullptr;
    return ok ? 0 : 1;
}
