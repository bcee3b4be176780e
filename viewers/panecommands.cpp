/*
 * Carries out pane commands by handing them on: a menu choice becomes a posted WM_COMMAND,
 * printing goes to the file manager's dialog as a one-file drop list, and the hex window is opened
 * by the application object. Printing a sheet and opening a hex window also leave values in
 * g_pViewerContext when it exists.
 */
#include "viewers/panecommands.h"

#include <cstdio>
#include <string>

#include <QMenu>
#include <QWidget>

#include "core/app.h"
#include "filemanager/services.h"
#include "platform/base/messages.h"
#include "platform/ui/windowclass.h"
#include "platform/ui/wnd.h"
#include "platform/ui/windowdc.h"
#include "shared/dropfiles.h"
#include "shared/viewercontext.h"

using namespace win;

void RunPaneMenu(QWidget* parent, HWND pane, UINT menuId, const std::vector<PaneMenuItem>& items,
                 const std::function<bool(UINT)>& enabled, POINT screen) {
    QMenu menu(parent);
    menu.setObjectName(QString("menu-%1").arg(menuId));
    for (const PaneMenuItem& item : items) {
        QAction* action = menu.addAction(QString::fromUtf8(item.text));
        action->setData(item.id);
        action->setEnabled(enabled(item.id));
    }
    // Blocks until the menu closes. The command is then posted, not sent, so it is handled after
    // this function has returned.
    QAction* chosen = menu.exec(QPoint(screen.x, screen.y));
    if (!chosen)
        return;
    const UINT id = chosen->data().toUInt();
    // Copy goes the main frame's way, as from its menus.
    if (id == kPaneCopyCommand && g_hMainWnd)
        PostMessage(g_hMainWnd, WM_COMMAND, id, 0);
    else
        PostMessage(pane, WM_COMMAND, id, 0);
}

HWND PrintPaneFile(HWND frame, PreviewData& record, int kind) {
    if (!kind)
        return nullptr;
    if (kind == 3 && g_pViewerContext) {
        // CurrentSheet counts from 0 and PrintSheet from 1: sheet 0 is passed as 1.
        g_pViewerContext->PrintSheet = record.CurrentSheet + 1;
        g_pViewerContext->PrintAllSheets = 0;
    }
    // The slot holds the record's address, not a copy, so the record must outlive its use through
    // the frame.
    SetWindowLongPtrA(frame, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(&record));
    HGLOBAL drop = CreateSingleFileHDrop(record.FilePath);
    if (!drop)
        return nullptr;
    // The dialog takes the list, also when it is not made.
    HWND dialog = FileManager().CreatePrintFilesDialog(frame, drop, kind);
    if (dialog)
        ::win::ShowWindow(dialog, SW_SHOW);
    return dialog;
}

void OpenPaneInHexWindow(const PreviewData& record) {
    const std::string path = record.SecondPath[0] ? record.SecondPath : record.FilePath;
    const std::string caption = record.ThirdPath;
    if (ViewerContext* ctx = g_pViewerContext) {
        // snprintf cuts a path too long for the context's field; the call below still gets it
        // whole.
        std::snprintf(ctx->FilePath, sizeof ctx->FilePath, "%s", path.c_str());
        std::snprintf(ctx->DocumentPath, sizeof ctx->DocumentPath, "%s", caption.c_str());
    }
    TheApp().OpenDocumentByType(path, caption, record.OpenMode, record.FileType, 1, std::string());
}
