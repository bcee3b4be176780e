// Closing the main window: the questions (scripted), the wait for busy
// work, the saves in their order, and the temporary copies.
#include <algorithm>
#include <filesystem>
#include <fstream>

#include "core/mainframe.h"
#include "filemanager/viewoptions.h"
#include "core/tests/mainframetestsupport.h"
#include "platform/base/modal.h"
#include "tests/support/testenv.h"

namespace {

using win::modal_testing::Script;

// Each row gives the state, the expected question, the answer and the outcome. Yes means opposite
// things: it keeps the window open at the waiting-items question but closes it at the busy
// question. In the second row both states hold, yet only the items question is scripted, and No
// there is enough to close.
TEST_F(MainFrameTest, ClosingAsksAboutWaitingItemsAndBusySessions) {
    struct Case {
        bool pending;
        bool busy;
        const char* question;
        int answer;
        bool staysOpen;
    };
    const Case cases[] = {
        {true, false, "There are items waiting for transfer.", win::IDYES, true},
        {true, true, "There are items waiting for transfer.", win::IDNO, false},
        {false, true, "The FTP session is busy.", win::IDNO, true},
        {false, true, "The FTP session is busy.", win::IDYES, false},
    };
    for (const Case& c : cases) {
        auto frame = ShownFrame();
        m_ftp->pendingCommands = c.pending ? win::TRUE : win::FALSE;
        m_ftp->anyConnectionBusy = c.busy ? win::TRUE : win::FALSE;
        Script(win::ModalKind::MessageBox, c.question, {c.answer, {}});
        frame->OnClose();
        // No script left over proves that a box with this text really appeared.
        EXPECT_EQ(win::modal_testing::PendingScripts(), 0u) << c.question;
        EXPECT_EQ(win::IsWindow(frame->m_hWnd) != 0, c.staysOpen) << c.question << " " << c.answer;
        if (c.staysOpen) {
            EXPECT_TRUE(Profile("Frame", "Window Placement").empty()); // nothing saved
        }
        frame.reset();
        // A null key removes the whole section. The second row closes and saves a placement, which
        // would otherwise break the third row's check that nothing was saved.
        TheApp().WriteProfileString("Frame", nullptr, nullptr);
    }
}

TEST_F(MainFrameTest, ClosingWaitsForBusyWorkThenSavesInOrder) {
    auto frame = ShownFrame();
    m_ftp->closeAllConnectionsResult = win::TRUE;
    // A made-up handle that belongs to no window. It only has to be non-null, so that the wait
    // window counts as created and is destroyed later.
    m_files->snagWait = reinterpret_cast<win::HWND>(std::uintptr_t{0x99});
    // Showing the frame may already have called the fakes, so the logs start empty just before the
    // close.
    m_ftp->ClearCalls();
    m_files->ClearCalls();
    frame->OnClose();
    EXPECT_FALSE(win::IsWindow(frame->m_hWnd));
    EXPECT_EQ(g_bShuttingDown, 1);
    EXPECT_EQ(g_pShutdownWait, nullptr);

    auto ftp = m_ftp->Names();
    auto files = m_files->Names();
    // Keeps only the wanted names and compares them in order. With A and B wanted, the log A, X, B
    // passes, while A, B, A or a lone A fails. The two logs are checked separately, so the order
    // between the two receivers isn't covered.
    auto order = [](const std::vector<std::string>& names, std::vector<std::string> wanted) {
        std::vector<std::string> seen;
        for (const std::string& n : names)
            if (std::find(wanted.begin(), wanted.end(), n) != wanted.end())
                seen.push_back(n);
        return seen == wanted;
    };
    EXPECT_TRUE(order(ftp, {"CloseAllConnections", "WaitForConnectionThreads", "SaveSessionLogs", "SaveState",
                            "SaveQueue"}));
    EXPECT_TRUE(order(files, {"CreateSnagWait", "DestroySnagWait", "SaveLocalTags", "SaveFtpTags",
                              "SaveExpandedState"}));
    EXPECT_EQ(m_files->Last("CreateSnagWait")->args.at(0),
              "Please wait. Harborline is busy. It may take a little while to exit.");
    EXPECT_FALSE(Profile("Frame", "Window Placement").empty());
    EXPECT_TRUE(frame->VerifyBarState("DockBars"));
}

TEST_F(MainFrameTest, ClosingClearsTheAddressHistoriesWhenTheOptionSaysSo) {
    for (int clear : {0, 1}) {
        // The option is a global, so it is set anew for both passes and put back to 0 at the end.
        g_optClearHistory = clear;
        auto frame = ShownFrame();
        m_ftp->ClearCalls();
        m_files->ClearCalls();
        frame->OnClose();
        EXPECT_FALSE(win::IsWindow(frame->m_hWnd));
        EXPECT_EQ(m_ftp->Called("ClearAddressHistory"), clear == 1) << clear;
        EXPECT_EQ(m_files->Called("ClearLocalAddressHistory"), clear == 1) << clear;
        if (clear) {
            // Before the bars keep their state, so that nothing comes back.
            const auto ftp = m_ftp->Names();
            // Both iterators point into the same vector, so the smaller one is the earlier call.
            EXPECT_LT(std::find(ftp.begin(), ftp.end(), "ClearAddressHistory"),
                      std::find(ftp.begin(), ftp.end(), "SaveState"));
        }
        frame.reset();
    }
    g_optClearHistory = 0;
}

TEST_F(MainFrameTest, ClosingDeletesTheTemporaryCopiesAndKeepsTheList) {
    auto frame = ShownFrame();
    std::string file = hrbl::testing::TestPath("copies/readme.txt");
    std::string folder = hrbl::testing::TestPath("copies/extracted", true);
    std::filesystem::create_directories(std::filesystem::path(file).parent_path());
    std::ofstream(file) << "x";
    std::ofstream(folder + "/inner.txt") << "y";
    // The list mixes a file, an empty entry, a folder with content and a path that was never
    // created. The close must get past the second and fourth and still delete the others. It
    // doesn't shorten the list, so the size stays 4.
    g_listTempCopies = {file, "", folder, hrbl::testing::TestPath("copies/never-made")};
    frame->m_bExitRequested = 1;
    frame->OnClose();
    EXPECT_FALSE(std::filesystem::exists(file));
    EXPECT_FALSE(std::filesystem::exists(folder));
    EXPECT_EQ(g_listTempCopies.size(), 4u);
}

// With the tray on, an ordinary close would only hide the window. The end of the session must
// destroy it, with No scripted as the answer that lets a close go on despite waiting items.
TEST_F(MainFrameTest, EndOfSessionClosesDespiteTheTray) {
    win::SetNotificationAreaOverride(1);
    auto frame = ShownFrame();
    frame->OnToggleTrayIcon();
    m_ftp->pendingCommands = win::TRUE;
    Script(win::ModalKind::MessageBox, "items waiting", {win::IDNO, {}});
    win::SendMessage(frame->m_hWnd, win::WM_ENDSESSION, 1, 0);
    EXPECT_FALSE(win::IsWindow(frame->m_hWnd));
    EXPECT_EQ(g_bSessionEnding, 1);
    EXPECT_EQ(m_viewers->Count("CloseAviVideoDevice"), 0); // resources are not released
}

// A minimized window has no useful position to keep, so closing it must leave the stored text
// exactly as it was, show command 1 included.
TEST_F(MainFrameTest, MinimizedWindowKeepsTheSavedPlacement) {
    TheApp().WriteProfileString("Frame", "Window Placement", "0,1,-1,-1,-1,-1,10,20,810,620");
    auto frame = ShownFrame();
    frame->ShowWindow(win::SW_MINIMIZE);
    Settle();
    frame->m_bExitRequested = 1;
    frame->OnClose();
    EXPECT_EQ(Profile("Frame", "Window Placement"), "0,1,-1,-1,-1,-1,10,20,810,620");
}

} // namespace
