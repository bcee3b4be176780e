// The accounts tree's context menus: one menu for accounts, one for remote
// folders, one for the root and groups. The main window tracks the menu
// and runs the chosen command, which it routes back to the tree; the item
// stays drop-highlighted until the command has run, so the command acts
// on the item that was clicked, not on the caret's.
#include "ftpclient/accountstree.h"

#include <QMainWindow>
#include <QMenu>
#include <QPointer>
#include <QWidget>

#include "core/app.h"
#include "platform/ui/framewnd.h"

namespace {

using win::MenuItem;

// The three helpers build the same struct in different shapes. A leaf has a command id; an entry
// with id 0 carries no command, and is a bar when its text is empty or a submenu when it has text
// and children.
MenuItem Item(win::UINT id, const char* text) {
    return {id, text, {}};
}
MenuItem Bar() {
    return {0, "", {}};
}
MenuItem Popup(const char* text, std::vector<MenuItem> items) {
    return {0, text, std::move(items)};
}

} // namespace

// Builds the menu afresh on each call, and an id without a menu gives an empty list. In the texts
// an ampersand marks the access key, and a tab separates the label from its shortcut.
std::vector<win::MenuItem> TreeContextMenu(win::UINT id) {
    switch (id) {
    case kTreeMenuAccount:
        return {Item(43886, "&Account Manager..."), Bar(), Item(kCmdConnect, "C&onnect"),
                Item(kCmdDisconnect, "D&isconnect"),
                Item(kCmdCloseAccountConnections, "C&lose All Connections of Selected Account "), Bar(),
                Item(kCmdRename, "Rena&me"), Item(kCmdDelete, "&Delete\tDel"), Bar(),
                Popup("FTP &Commands", {Item(kCmdMoveTo, "M&ove to..."), Item(kCmdQuote, "&QUOTE Command..."),
                                        Item(kCmdChmod, "&Change File Permission (CHMOD)..."),
                                        Item(kCmdHelp, "&Help Command")}),
                Bar(), Item(kCmdSetDefaultFtpFolder, "Set Default &FTP Folder"),
                Item(43851, "Set Default &Local Folder"), Item(43857, "Set &Both")};
    case kTreeMenuGroup:
        return {Item(43886, "Accoun&t Manager..."), Item(43662, "Ne&w Account..."), Bar(),
                Item(kCmdNewFolder, "New &Folder"), Item(kCmdRename, "Rena&me"), Item(kCmdDelete, "&Delete\tDel")};
    case kTreeMenuFolder:
        return {Item(kCmdNewRemoteFolder, "New &Folder..."), Bar(), Item(kCmdConnect, "C&onnect"),
                Item(kCmdDisconnect, "Dis&connect"), Bar(), Item(43895, "D&ownload"),
                Popup("Manual &Transfer", {Item(43107, "Select &Download to..."), Bar(),
                                           Item(43650, "Select &Upload Folders..."),
                                           Item(43106, "Select U&pload Files..."), Item(43871, "&Zip for Upload..."),
                                           Bar(), Item(43591, "&Mirror Wizard...")}),
                Bar(), Item(43916, "Add to Do&wnload Queue"),
                Popup("Manual Add to &Queue", {Item(43112, "Select &Download to..."), Bar(),
                                               Item(43674, "Select Upload Fold&ers..."),
                                               Item(43109, "Select Uplo&ad Files...")}),
                Bar(), Item(kCmdRename, "Rena&me"), Item(kCmdDelete, "&Delete\tDel"), Bar(),
                Popup("FT&P Commands", {Item(kCmdMoveTo, "M&ove to..."), Item(kCmdQuote, "QUOTE Command..."),
                                        Item(kCmdChmod, "Change File Permission (CHMOD)..."),
                                        Item(kCmdHelp, "Help Command")}),
                Bar(), Item(kCmdSetDefaultFtpFolder, "Set D&efault FTP Folder"),
                Item(43851, "Set Default &Local Folder"), Item(43857, "Set &Both")};
    default: return {};
    }
}

// The account bit is tested first, so a kind carrying both bits gets the account menu. Any other
// nonzero kind gets the group menu, and 0 stays 0, which ShowContextMenu takes as no menu.
win::UINT TreeContextMenuFor(std::uint16_t kind) {
    if (kind & kFtpAccountBit)
        return kTreeMenuAccount;
    if (kind & kFtpFolderBit)
        return kTreeMenuFolder;
    return kind ? kTreeMenuGroup : 0;
}

// The item passed in is ignored because ShowContextMenu does its own hit test from the screen
// point.
void RERUTreeView::OnItemRClick(win::HTREEITEM, win::POINT screenPoint) {
    ShowContextMenu(screenPoint);
}

void RERUTreeView::ShowContextMenu(win::POINT screen) {
    QWidget* widget = GetWidget();
    auto* frame = dynamic_cast<win::CFrameWnd*>(win::CWnd::FromHandle(g_hMainWnd));
    if (!widget || !frame)
        return;
    // The hit test needs widget coordinates, while the menu is later placed with the original
    // screen point. A point outside the widget ends here, before any highlight changes.
    const QPoint local = widget->mapFromGlobal(QPoint(screen.x, screen.y));
    if (!widget->rect().contains(local))
        return;
    win::UINT flags = 0;
    win::HTREEITEM item = HitTest(win::POINT{local.x(), local.y()}, &flags);
    // A hit beside the icon and label, such as in the indent, does not count. The selected item is
    // used then, without being drop-highlighted.
    if (item && (flags & win::TVHT_ONITEM))
        SelectDropTarget(item);
    else
        item = GetSelectedItem();
    const win::UINT menuId = TreeContextMenuFor(GetItemKind(item));
    if (!menuId) {
        // The hit test may have highlighted an item just above, so this exit has to clear it too.
        SelectDropTarget(nullptr);
        return;
    }
    // The main window routes the tree's own commands to the tree that has the focus.
    widget->setFocus(Qt::PopupFocusReason);
    // Tracking a menu runs a nested event loop in which the tree or the menu may be destroyed. The
    // guarded pointers turn null then, hence the tests after tracking.
    QPointer<QWidget> alive(widget);
    QPointer<QMenu> menu = frame->BuildPopup(TreeContextMenu(menuId), frame->MainWindow());
    // TPM_RETURNCMD makes the call return the chosen id instead of sending it; 0 means the menu
    // was dismissed.
    const win::UINT command = frame->TrackPopupMenu(menu, win::TPM_RETURNCMD | win::TPM_RIGHTBUTTON, screen);
    if (menu)
        menu->deleteLater();
    // SendMessage returns only after the command has been handled, so the highlight is still set
    // while it runs. Posting it would let the line below clear the highlight first.
    if (command && alive)
        win::SendMessage(frame->m_hWnd, win::WM_COMMAND, command, 0);
    // Tested again because the command itself may have destroyed the tree.
    if (alive)
        SelectDropTarget(nullptr);
}
