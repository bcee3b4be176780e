// The accounts tree's context menus: the menu follows the kind of the item
// right-clicked (else the caret's), the item is drop-highlighted while the
// menu is open and while its command runs, and the command goes to the
// main window once.
#include <functional>
#include <string>
#include <vector>

#include <QApplication>
#include <QKeyEvent>
#include <QMenu>
#include <QTimer>

#include <gtest/gtest.h>

#include "core/app.h"
#include "core/options.h"
#include "ftpclient/accountstree.h"
#include "ftpengine/ftprecords.h"
#include "platform/ui/framewnd.h"
#include "platform/ui/tests/uitestsupport.h"

namespace {

// Each test drives a live RERUTreeView the way a user would. SetUp builds a small tree of root,
// group, account and remote folder and points g_hMainWnd at this frame. RightClick arms a timer,
// opens the menu, and lets the timer's callback copy what the popup shows before it closes the
// popup or picks an entry. A picked command travels through g_hMainWnd back to onCommand, where a
// test can note the id and the tree's active item at that moment.
class RecordingFrame : public win::CFrameWnd {
public:
    std::function<void(win::UINT)> onCommand;
    win::BOOL OnCommand(win::UINT id) override {
        // Tests that only look at the menu set no handler, and calling an empty std::function
        // would throw.
        if (onCommand)
            onCommand(id);
        return win::TRUE;
    }
};

// What the open popup showed: its item texts, sub-menus as "title>item".
struct Shown {
    std::vector<std::string> texts;
    win::HTREEITEM dropHighlight = nullptr;
    // Stays false when no popup came up. Check it first, because a null dropHighlight and empty
    // texts also fit a menu that did open.
    bool opened = false;
};

// Walks the menu depth first. A sub-menu's own title is not listed, only its entries with the
// title in front, so "&QUOTE Command..." below "FTP &Commands" becomes "FTP &Commands>&QUOTE
// Command...". The texts keep their ampersands and tab shortcuts.
void Collect(QMenu* menu, const std::string& prefix, std::vector<std::string>& texts) {
    for (QAction* action : menu->actions()) {
        if (action->isSeparator())
            continue;
        const std::string text = prefix + action->text().toStdString();
        if (QMenu* sub = action->menu())
            Collect(sub, text + ">", texts);
        else
            texts.push_back(text);
    }
}

bool Has(const std::vector<std::string>& texts, const std::string& text) {
    // Compares whole texts, so "New &Folder" does not match "New &Folder...". The tables below
    // depend on that to tell similar menus apart.
    return std::find(texts.begin(), texts.end(), text) != texts.end();
}

class AccountsTreeContextMenu : public ::testing::Test {
protected:
    void SetUp() override {
        hrbl::testing::EnsureGuiApp();
        ResetProgramOptions();
        g_bQuietMode = 1; // no connection threads
        TheApp().SetRegistryKey("Orvane");
        TheApp().m_pszProfileName = "Harborline";
        ASSERT_TRUE(m_frame.Create(nullptr, "frame"));
        // The handle is global and outlives the fixture, so TearDown needs the old value to put
        // back.
        m_oldMain = g_hMainWnd;
        g_hMainWnd = m_frame.m_hWnd;
        m_tree = std::make_unique<RERUTreeView>();
        ASSERT_TRUE(m_tree->CreateTree(nullptr));
        m_root = m_tree->InsertRootItem();
        SiteInfo site;
        InitSiteInfo(&site);
        site.ItemName = "Site";
        site.Host = site.Address = "127.0.0.1";
        site.User = "user";
        site.Password = "pw";
        // One call makes both the account and the "Work" group above it, which is why the group is
        // then fetched as the account's parent.
        m_account = m_tree->AddTreePath("Work/Site", nullptr, &site, win::TRUE);
        m_group = m_tree->GetParentItem(m_account);
        m_folder = m_tree->AddRemoteFolderPath("/pub/", m_account);
        // Opens the tree from the outside in, down to the account's first child. ScreenPointOf
        // needs a visible row for each item, m_folder included.
        m_tree->Expand(m_root, win::TVE_EXPAND);
        m_tree->Expand(m_group, win::TVE_EXPAND);
        m_tree->Expand(m_account, win::TVE_EXPAND);
        m_tree->Expand(m_tree->GetChildItem(m_account), win::TVE_EXPAND);
        QWidget* widget = m_tree->GetWidget();
        // The height leaves free space under the few rows; the test that clicks at y = 290 needs
        // that point inside the widget but below the last item.
        widget->resize(300, 300);
        widget->show();
        // The predicate never holds, so this gives the widget time to show and lay out its rows
        // before a test asks for their rectangles.
        hrbl::testing::PumpGui([] { return false; }, 50);
    }
    void TearDown() override {
        // The order matters: the tree goes while its command target still exists, and the global
        // handle is restored before the frame's window is destroyed, so it never names a dead
        // window.
        m_tree.reset();
        g_hMainWnd = m_oldMain;
        m_frame.DestroyWindow();
        g_bQuietMode = 0;
        ResetProgramOptions();
    }

    win::POINT ScreenPointOf(win::HTREEITEM item) {
        win::RECT rect{};
        EXPECT_TRUE(m_tree->GetItemRect(item, &rect, win::TRUE));
        // Takes the middle of the item's text, not of the whole row: a rectangle from 40 to 80
        // across and 20 to 36 down gives (60, 28) before the mapping to screen coordinates.
        QPoint global = m_tree->GetWidget()->mapToGlobal(QPoint((rect.left + rect.right) / 2, (rect.top + rect.bottom) / 2));
        return {global.x(), global.y()};
    }

    // Right-clicks at the point; act runs on the open popup (it closes it).
    Shown RightClick(win::POINT at, const std::function<void(QMenu*)>& act) {
        Shown shown;
        // Must be armed before ShowContextMenu, since the callback has to run while that call has
        // the popup open. With no popup it returns without touching shown, which matters because
        // it may then fire after RightClick has ended and its locals are gone.
        QTimer::singleShot(50, [&] {
            auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
            if (!menu)
                return;
            shown.opened = true;
            // Read before act runs, because act closes the menu and the highlight ends with it.
            shown.dropHighlight = m_tree->GetDropHilightItem();
            Collect(menu, "", shown.texts);
            act(menu);
        });
        m_tree->ShowContextMenu(at);
        return shown;
    }
    static void Close(QMenu* menu) { menu->close(); }
    // Chooses the item as a user would: highlighted, then Return.
    static std::function<void(QMenu*)> Choose(const char* text) {
        return [text](QMenu* menu) {
            // Searches the top level only, and by exact text with the ampersand, so an entry of a
            // sub-menu cannot be chosen this way.
            for (QAction* action : menu->actions())
                if (action->text() == text)
                    menu->setActiveAction(action);
            QKeyEvent press(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
            // sendEvent delivers the key at once, so the choice is made before the timer's
            // callback returns.
            QApplication::sendEvent(menu, &press);
        };
    }

    RecordingFrame m_frame;
    win::HWND m_oldMain = nullptr;
    std::unique_ptr<RERUTreeView> m_tree;
    win::HTREEITEM m_root = nullptr, m_group = nullptr, m_account = nullptr, m_folder = nullptr;
};

TEST_F(AccountsTreeContextMenu, EachKindOfItemGetsItsOwnMenu) {
    struct Row {
        const char* name;
        win::HTREEITEM item;
        std::vector<std::string> present;
        std::vector<std::string> absent;
    };
    // The menus differ in small details: the root and group say "Accoun&t Manager...", the account
    // "&Account Manager...". The absent lists hold entries of the other kinds' menus, so a
    // mixed-up menu fails even if it shares some texts.
    const Row rows[] = {
        {"root", m_root,
         {"Accoun&t Manager...", "Ne&w Account...", "New &Folder", "Rena&me", "&Delete\tDel"},
         {"C&onnect", "New &Folder..."}},
        {"group", m_group,
         {"Accoun&t Manager...", "Ne&w Account...", "New &Folder"},
         {"C&onnect"}},
        {"account", m_account,
         {"&Account Manager...", "C&onnect", "D&isconnect", "C&lose All Connections of Selected Account ",
          "FTP &Commands>&QUOTE Command...", "FTP &Commands>M&ove to...", "Set Default &FTP Folder", "Set &Both"},
         {"Ne&w Account...", "New &Folder...", "D&ownload"}},
        {"remote folder", m_folder,
         {"New &Folder...", "Dis&connect", "D&ownload", "Manual &Transfer>&Zip for Upload...",
          "Manual Add to &Queue>Select Upload Fold&ers...", "FT&P Commands>QUOTE Command...",
          "Set D&efault FTP Folder"},
         {"&Account Manager...", "Ne&w Account..."}},
    };
    for (const Row& row : rows) {
        win::HTREEITEM item = row.item;
        // With the caret on the root, a menu wrongly taken from the caret would be the root's and
        // fail the other three rows.
        m_tree->SelectItem(m_root);
        Shown shown = RightClick(ScreenPointOf(item), Close);
        ASSERT_TRUE(shown.opened) << row.name;
        EXPECT_EQ(shown.dropHighlight, item) << row.name;
        for (const std::string& text : row.present)
            EXPECT_TRUE(Has(shown.texts, text)) << row.name << ": " << text;
        for (const std::string& text : row.absent)
            EXPECT_FALSE(Has(shown.texts, text)) << row.name << ": " << text;
        // The highlight must be gone once the menu has closed, even though nothing was chosen.
        EXPECT_EQ(m_tree->GetDropHilightItem(), nullptr) << row.name;
        EXPECT_EQ(m_tree->GetSelectedItem(), m_root) << row.name; // the caret stays
    }
}

TEST_F(AccountsTreeContextMenu, BelowTheRowsTheCaretsItemGivesTheMenu) {
    // The caret sits on the account because "C&onnect" is missing from the root's and the group's
    // menus; finding it shows that the caret's item chose the menu.
    m_tree->SelectItem(m_account);
    QPoint below = m_tree->GetWidget()->mapToGlobal(QPoint(150, 290));
    Shown shown = RightClick({below.x(), below.y()}, Close);
    ASSERT_TRUE(shown.opened);
    // No item lies under the pointer, so nothing is highlighted although the menu belongs to the
    // caret's item.
    EXPECT_EQ(shown.dropHighlight, nullptr);
    EXPECT_TRUE(Has(shown.texts, "C&onnect"));
    // Outside the tree: no menu at all.
    QPoint outside = m_tree->GetWidget()->mapToGlobal(QPoint(-20, 10));
    EXPECT_FALSE(RightClick({outside.x(), outside.y()}, Close).opened);
}

TEST_F(AccountsTreeContextMenu, TheChosenCommandRunsOnceOnTheClickedItem) {
    std::vector<win::UINT> commands;
    std::vector<win::HTREEITEM> activeThen;
    m_frame.onCommand = [&](win::UINT id) {
        commands.push_back(id);
        // Noted inside the command, because the active item is the clicked one only while the
        // command runs; afterwards it is the caret's again.
        activeThen.push_back(m_tree->GetActiveItem());
    };
    m_tree->SelectItem(m_root);
    Shown shown = RightClick(ScreenPointOf(m_account), Choose("Rena&me"));
    ASSERT_TRUE(shown.opened);
    hrbl::testing::PumpGui([] { return false; }, 100); // nothing is posted besides
    // Comparing with a one-element list catches a lost command as well as a doubled one, and the
    // ASSERT guards the activeThen[0] access that follows.
    ASSERT_EQ(commands, std::vector<win::UINT>{kCmdRename});
    EXPECT_EQ(activeThen[0], m_account);
    EXPECT_EQ(m_tree->GetDropHilightItem(), nullptr);
    EXPECT_EQ(m_tree->GetActiveItem(), m_root);
}

} // namespace
