// The tree's account commands: the account manager (43886, and 43662 for a
// new account in the active group) and the account chooser.
#include "core/mainframe_commands.h"
#include "ftpclient/accountdlg.h"
#include "ftpclient/accountstree.h"
#include "ftpclient/sitemanager.h"
#include "platform/base/modal.h"

// Both commands run a modal dialog, save the site file once it closes with OK, and then connect
// the account picked there; that account's item is returned only if ConnectAccount succeeds, and
// null otherwise.
win::HTREEITEM RERUTreeView::RunAccountManager(bool isNew, win::HTREEITEM item) {
    if (!CheckProtectionPassword())
        return nullptr;
    CSiteManager manager(*this, GetSafeHwnd());
    manager.m_hSelectItem = item;
    manager.m_bStartWithNew = isNew;
    if (manager.DoModal() != win::IDOK)
        return nullptr;
    // Accounts may have been edited even when no connection was asked for, so saving comes before
    // that test.
    SaveSiteFileToDefault();
    if (!manager.m_bConnect || !manager.m_hConnectItem)
        return nullptr;
    return ConnectAccount(manager.m_hConnectItem) ? manager.m_hConnectItem : nullptr;
}

win::HTREEITEM RERUTreeView::ChooseAccountAndConnect() {
    CAccountDlg chooser(*this, GetSafeHwnd());
    if (chooser.DoModal() != win::IDOK)
        return nullptr;
    SaveSiteFileToDefault();
    if (!chooser.m_bChosen || !chooser.m_hChosenItem)
        return nullptr;
    return ConnectAccount(chooser.m_hChosenItem) ? chooser.m_hChosenItem : nullptr;
}
