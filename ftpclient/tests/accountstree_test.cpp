// The accounts tree's items: building, paths, lookups, names, rights, and
// the tree saved to its database file and loaded again. The connection
// threads with a real server are in tests/integration/accountstree_test.cpp.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <QIcon>
#include <QImage>

#include "core/app.h"
#include "core/options.h"
#include "core/uiresources.h"
#include "ftpclient/accountstree.h"
#include "ftpclient/sitefile.h"
#include "ftpengine/progressthread.h"
#include "ftpengine/ftprecords.h"
#include "platform/base/messages.h"
#include "platform/ui/tests/uitestsupport.h"
#include "tests/support/testenv.h"

namespace {

class AccountsTreeItems : public ::testing::Test {
protected:
    void SetUp() override {
        hrbl::testing::EnsureGuiApp();
        ResetProgramOptions();
        // Quiet: accounts read from a path start no connection threads.
        g_bQuietMode = 1;
        CBriskBApp& app = TheApp();
        app.SetRegistryKey("Orvane");
        app.m_pszProfileName = "Harborline";
        m_tree = std::make_unique<RERUTreeView>();
        ASSERT_TRUE(m_tree->CreateTree(nullptr));
        m_tree->InsertRootItem();
    }
    void TearDown() override {
        m_tree.reset();
        g_bQuietMode = 0;
        ResetProgramOptions();
    }

    static SiteInfo Site(const std::string& name, const std::string& host = "ftp.example.com") {
        SiteInfo site;
        InitSiteInfo(&site);
        site.ItemName = name;
        site.Host = site.Address = host;
        site.User = "user";
        site.Password = "pw";
        site.SavePassword = 1;
        return site;
    }

    win::HTREEITEM Add(const std::string& path, const SiteInfo& site) {
        return m_tree->AddTreePath(path, nullptr, &site, win::TRUE);
    }

    // The children's texts of an item, in tree order.
    std::vector<std::string> Children(win::HTREEITEM item) {
        std::vector<std::string> texts;
        for (win::HTREEITEM child = m_tree->GetChildItem(item); child; child = m_tree->GetNextSiblingItem(child))
            texts.push_back(m_tree->GetItemText(child));
        return texts;
    }

    std::unique_ptr<RERUTreeView> m_tree;
};

// Each kind of item shows its own picture of the icon theme at 16 pixels;
// an account's picture changes once its session started.
TEST(AccountsTreeImagesTest, EachKindShowsItsOwnThemePicture) {
    hrbl::testing::EnsureGuiApp();
    const std::vector<QIcon> images = AccountsTreeImages();
    const int numbers[6] = {kImageFolder, kImageFolderOpen, kImageRoot, kImageAccountIdle, kImageAccountStarted,
                            kImageGroup};
    std::vector<QImage> shown;
    for (int i = 0; i < 6; ++i) {
        const QIcon theme = ThemeIcon(kTreeImageNames[i]);
        ASSERT_FALSE(theme.isNull()) << kTreeImageNames[i] << " is not in the installed theme";
        const QImage image = images[std::size_t(numbers[i])].pixmap(16, 16).toImage();
        EXPECT_EQ(image, theme.pixmap(16, 16).toImage()) << kTreeImageNames[i];
        for (std::size_t j = 0; j < shown.size(); ++j)
            EXPECT_NE(image, shown[j]) << kTreeImageNames[i] << " and " << kTreeImageNames[j];
        shown.push_back(image);
    }
}

TEST_F(AccountsTreeItems, GroupsComeFirstInTheirOrderAndAccountsInNameOrder) {
    Add("Work/Zeta", Site("Zeta"));
    Add("Work/Alpha", Site("Alpha"));
    Add("Work/Web/Mid", Site("Mid"));
    Add("Work/Mid", Site("Mid"));
    Add("Work/Beta", Site("Beta"));
    Add("Work/Apps/Tool", Site("Tool"));
    Add("Home", Site("Home"));
    win::HTREEITEM work = m_tree->FindItemByDisplayPath("Work");
    ASSERT_NE(work, nullptr);
    EXPECT_EQ(Children(work), (std::vector<std::string>{"Web", "Apps", "Alpha", "Beta", "Mid", "Zeta"}));
    EXPECT_EQ(Children(m_tree->GetRootFtpItem()), (std::vector<std::string>{"Work", "Home"}));
    EXPECT_EQ(m_tree->GetItemKind(work), kFtpGroupKind);
}

TEST_F(AccountsTreeItems, PathsOfItemsAndItemsOfPaths) {
    win::HTREEITEM account = Add("Work/Web/Shop", Site("Shop"));
    ASSERT_NE(account, nullptr);
    SiteInfo* site = m_tree->GetSiteRecord(account);
    ASSERT_NE(site, nullptr);
    EXPECT_EQ(site->FullName, "Work\\Web\\Shop");
    EXPECT_EQ(site->LogName, "Shop");
    EXPECT_EQ(site->TreeItem, account);
    EXPECT_EQ(m_tree->GetItemDisplayPath(account), "Work\\Web\\Shop");
    EXPECT_EQ(m_tree->GetItemFullPath(account), "FTP Neighborhood\\Work\\Web\\Shop\\");

    struct Case {
        std::string path;
        bool found;
    };
    for (const Case& c : std::vector<Case>{{"Work\\Web\\Shop", true},
                                           {"work\\WEB\\shop", true},
                                           {"FTP Neighborhood\\Work\\Web\\Shop", true},
                                           {"Work\\Shop", false}})
        EXPECT_EQ(m_tree->FindItemByDisplayPath(c.path) == account, c.found) << c.path;
    EXPECT_EQ(m_tree->FindItemByDisplayPath("FTP Neighborhood"), m_tree->GetRootFtpItem());

    std::string remote;
    EXPECT_EQ(m_tree->FindAccountByPath("Work\\Web\\Shop\\<root>\\pub\\incoming", remote), account);
    EXPECT_EQ(remote, "/pub/incoming");
    EXPECT_EQ(m_tree->FindAccountByPath("work\\web\\shop", remote), account);
    EXPECT_EQ(remote, "");
    EXPECT_EQ(m_tree->FindAccountByPath("Work\\Nothing", remote), nullptr);
    EXPECT_EQ(m_tree->GetAccountItem(account), account);
    EXPECT_EQ(m_tree->GetAccountItem(m_tree->FindItemByDisplayPath("Work")), nullptr);
}

TEST_F(AccountsTreeItems, UniqueNamesForNewAccounts) {
    win::HTREEITEM root = m_tree->GetRootFtpItem();
    EXPECT_EQ(m_tree->MakeUniqueAccountName("Mine", "h", root), "Mine");
    EXPECT_EQ(m_tree->MakeUniqueAccountName("", "ftp.example.com:21/pub", root), "ftp_example_com_21_pub");
    EXPECT_EQ(m_tree->MakeUniqueAccountName("", "", root), "New Site");
    Add("Mine", Site("Mine"));
    EXPECT_EQ(m_tree->MakeUniqueAccountName("Mine", "h", root), "New Site 2");
    Add("New Site 2", Site("New Site 2"));
    EXPECT_EQ(m_tree->MakeUniqueAccountName("Mine", "h", root), "New Site 3");
    // A name that differs only in case is taken too: lookups by display
    // path ignore case.
    EXPECT_EQ(m_tree->MakeUniqueAccountName("mine", "h", root), "New Site 3");
    EXPECT_EQ(m_tree->MakeUniqueAccountName("new site 2", "h", root), "New Site 3");
}

TEST_F(AccountsTreeItems, SiblingNamesStayUniqueWithoutRegardToCase) {
    win::HTREEITEM mine = Add("Work/Mine", Site("Mine", "one.example"));
    // Adding or loading a clashing name numbers it; a group of another case is the same group.
    win::HTREEITEM other = Add("work/MINE", Site("MINE", "two.example"));
    win::HTREEITEM work = m_tree->FindItemByDisplayPath("Work");
    EXPECT_EQ(Children(m_tree->GetRootFtpItem()), (std::vector<std::string>{"Work"}));
    EXPECT_EQ(m_tree->GetItemText(other), "MINE 2");
    EXPECT_EQ(m_tree->GetSiteRecord(other)->ItemName, "MINE 2");
    // Each display path, in any case, finds its own account.
    EXPECT_EQ(m_tree->FindItemByDisplayPath("WORK\\mine"), mine);
    EXPECT_EQ(m_tree->FindItemByDisplayPath("work\\mine 2"), other);

    // Renames: a sibling's name in any case is refused, the item's own in another case is not.
    EXPECT_FALSE(m_tree->RenameItem(other, "mInE"));
    EXPECT_FALSE(m_tree->RenameItem(other, ""));
    EXPECT_EQ(m_tree->GetItemText(other), "MINE 2");
    EXPECT_TRUE(m_tree->RenameItem(mine, "MINE"));
    EXPECT_EQ(m_tree->GetItemText(mine), "MINE");
    // A group may not take an account's name beside it either.
    Add("Alone", Site("Alone"));
    win::HTREEITEM group = m_tree->AddGroup(nullptr, "Other");
    EXPECT_FALSE(m_tree->RenameItem(group, "alone"));
    EXPECT_FALSE(m_tree->RenameItem(group, "WORK"));
    EXPECT_NE(work, nullptr);
}

TEST_F(AccountsTreeItems, ARenameChangesTheFullNamesAtOnce) {
    win::HTREEITEM shop = Add("Work/Web/Shop", Site("Shop"));
    win::HTREEITEM web = m_tree->FindItemByDisplayPath("Work\\Web");
    std::vector<std::string> told;
    m_tree->onAccountRenamed = [&](SiteInfo& site, const std::string& old) { told.push_back(old + " > " + site.FullName); };

    ASSERT_TRUE(m_tree->RenameItem(shop, "Store"));
    EXPECT_EQ(m_tree->GetSiteRecord(shop)->FullName, "Work\\Web\\Store");
    EXPECT_EQ(m_tree->GetSiteRecord(shop)->ItemName, "Store");
    EXPECT_EQ(m_tree->GetSiteRecord(shop)->LogName, "Store");
    // A group's rename reaches every account below it.
    ASSERT_TRUE(m_tree->RenameItem(web, "Sites"));
    EXPECT_EQ(m_tree->GetSiteRecord(shop)->FullName, "Work\\Sites\\Store");
    EXPECT_EQ(told, (std::vector<std::string>{"Work\\Web\\Shop > Work\\Web\\Store",
                                              "Work\\Web\\Store > Work\\Sites\\Store"}));
    // Renaming back to the same text tells nobody.
    ASSERT_TRUE(m_tree->RenameItem(web, "Sites"));
    EXPECT_EQ(told.size(), 2u);
}

TEST_F(AccountsTreeItems, RightsOfTheAccountAboveAnItem) {
    SiteInfo site = Site("Limited");
    site.Rights = kRightNoUpload | kRightNoRawCommand;
    win::HTREEITEM account = Add("Limited", site);
    EXPECT_FALSE(m_tree->IsUploadAllowed(account));
    EXPECT_TRUE(m_tree->IsDownloadAllowed(account));
    EXPECT_FALSE(m_tree->IsCommandAllowed(account));
    win::HTREEITEM root = m_tree->GetRootFtpItem();
    EXPECT_FALSE(m_tree->IsDownloadAllowed(root)); // no account: nothing allowed
}

TEST_F(AccountsTreeItems, TheTreeGoesToItsFileAndComesBack) {
    SiteInfo shop = Site("Shop");
    shop.Rights = kRightDefaultAccount;
    Add("Work/Web/Shop", shop);
    Add("Work/Archive", Site("Archive"));
    Add("Home", Site("Home"));
    m_tree->AddGroup(nullptr, "Empty");
    const std::string path = hrbl::testing::TestPath("copy.osi");
    m_tree->BackupSiteFile(path, win::FALSE);

    // The shell menu's list, in file order.
    EXPECT_EQ(TheApp().GetProfileString("Shell", "1", ""), "Home");
    EXPECT_EQ(TheApp().GetProfileString("Shell", "2", ""), "Work\\Archive");
    EXPECT_EQ(TheApp().GetProfileString("Shell", "3", ""), "Work\\Web\\Shop");

    RERUTreeView other;
    ASSERT_TRUE(other.CreateTree(nullptr));
    other.InsertRootItem();
    other.LoadSiteFile(path);
    for (const char* item : {"Work\\Web\\Shop", "Work\\Archive", "Home", "Empty"})
        EXPECT_NE(other.FindItemByDisplayPath(item), nullptr) << item;
    win::HTREEITEM loaded = other.FindItemByDisplayPath("Work\\Web\\Shop");
    ASSERT_NE(other.GetSiteRecord(loaded), nullptr);
    EXPECT_EQ(other.GetSiteRecord(loaded)->Password, "pw");
    EXPECT_EQ(other.GetDefaultAccountPath(), "Work\\Web\\Shop");

    // Loading another file rebuilds the tree from it alone.
    m_tree->LoadSiteFileFrom(path);
    EXPECT_EQ(Children(m_tree->GetRootFtpItem()), (std::vector<std::string>{"Work", "Empty", "Home"}));
    EXPECT_FALSE(m_tree->IsShuttingDown());
}

TEST_F(AccountsTreeItems, WithoutADefaultBitTheFirstAccountIsTheDefaultWhenAllAreShown) {
    g_optFtpShowAll = 1;
    Add("B", Site("B"));
    Add("A", Site("A"));
    const std::string path = hrbl::testing::TestPath("plain.osi");
    m_tree->BackupSiteFile(path, win::FALSE);
    RERUTreeView other;
    ASSERT_TRUE(other.CreateTree(nullptr));
    other.InsertRootItem();
    other.LoadSiteFile(path);
    EXPECT_EQ(other.GetDefaultAccountPath(), "A");
}

} // namespace

namespace {

// The close waits for the connection threads only so long: a slot whose
// thread never answers its cancel (here one that was never started) lets
// the wait end after the bound, and the wait says so.
TEST_F(AccountsTreeItems, TheWaitForConnectionThreadsAtCloseIsBounded) {
    win::HTREEITEM account = Add("Stuck", Site("Stuck"));
    SiteInfo* site = m_tree->GetSiteRecord(account);
    ASSERT_NE(site, nullptr);
    CProgressThread never;
    delete[] site->Threads;
    site->Threads = new CProgressThread*[1]{&never};
    site->ThreadCount = 1;
    m_tree->SetConnectionThreadsEndBound(400);
    m_tree->CloseAllConnections();
    const win::DWORD start = win::GetTickCount();
    EXPECT_FALSE(m_tree->WaitForConnectionThreads());
    const win::DWORD spent = win::GetTickCount() - start;
    EXPECT_GE(spent, 400u);
    EXPECT_LT(spent, 20000u);
    // Once the slot is empty the wait ends as soon as the tree sees it.
    site->Threads[0] = nullptr;
    m_tree->SetConnectionThreadsEndBound(60000);
    EXPECT_TRUE(m_tree->WaitForConnectionThreads());
}

} // namespace
