// Fixture of the main-window tests: the Qt application (offscreen), the
// program's profile, fresh options and main-window globals, and the fakes
// of the FTP client and the file manager that the bars and relays reach.
#pragma once

#include <cstring>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "core/app.h"
#include "core/instancelinks.h"
#include "core/mainframe.h"
#include "core/options.h"
#include "filemanager/services.h"
#include "filemanager/viewoptions.h"
#include "platform/base/memory.h"
#include "platform/ui/docview.h"
#include "shared/viewercontext.h"
#include "platform/ui/shellnotify.h"
#include "platform/ui/tests/uitestsupport.h"
#include "tests/fakes/fakes.h"

class MainFrameTest : public ::testing::Test {
protected:
    void SetUp() override {
        hrbl::testing::EnsureGuiApp();
        ResetProgramOptions();
        TheApp().SetRegistryKey("Orvane");
        TheApp().m_pszProfileName = "Harborline";
        g_bQuietMode = 0;
        g_bShellUploadJob = 0;
        g_pszMainWindowClass.clear();
        g_bShuttingDown = 0;
        g_bSessionEnding = 0;
        g_bEditorMaximized = 0;
        g_listTempCopies.clear();
        TheMainFrameLinks() = {};
        win::SetNotificationAreaOverride(-1);
    }
    void TearDown() override {
        // The instance channel lives in this test's runtime folder: a later
        // test makes its own.
        CloseInstanceChannel();
        g_bShuttingDown = 0;
        win::SetNotificationAreaOverride(-1);
        g_bQuietMode = 0;
        g_listTempCopies.clear();
        TheMainFrameLinks() = {};
    }

    std::unique_ptr<CMainFrame> MakeFrame() {
        auto frame = std::make_unique<CMainFrame>();
        EXPECT_TRUE(frame->LoadFrame());
        return frame;
    }
    // A frame as start-up leaves it: made and shown the first time.
    std::unique_ptr<CMainFrame> ShownFrame(int showCmd = win::SW_SHOWNORMAL) {
        auto frame = MakeFrame();
        win::SendMessage(frame->m_hWnd, WM_FIRST_SHOW, static_cast<win::WPARAM>(showCmd), 0);
        Settle();
        return frame;
    }
    static void Settle() { hrbl::testing::PumpGui([] { return false; }, 60); }
    static std::string Profile(const char* section, const char* key) {
        return TheApp().GetProfileString(section, key, "");
    }

    fakes::ScopedFakeFtpClient m_ftp;
    fakes::ScopedFakeFileManager m_files;
    fakes::ScopedFakeViewers m_viewers;
    fakes::ScopedFakeEditors m_editors;
};

// The main window shown, with the document templates, a fresh shared
// context and a file-type pattern table: the fixture of the tests that
// open documents by type. No limits, one window per document.
class DocumentWindowTest : public MainFrameTest {
protected:
    void SetUpDocuments(const std::vector<FileTypePattern>& patterns) {
        m_context = std::make_unique<ViewerContext>();
        std::memset(m_context.get(), 0, sizeof(ViewerContext));
        g_pViewerContext = m_context.get();
        g_hFileTypePatternTable = MakeFileTypePatternTable(patterns);
        g_optViewEditorLimit = 0;
        g_optViewLimit = 0;
        g_optViewSkipType = 0;
        g_optFrameMDI = 0;
        m_frame = ShownFrame();
        TheApp().CreateDocumentTemplates();
    }
    void TearDown() override {
        TheApp().DeleteDocumentTemplates();
        m_frame.reset();
        win::CMultiDocTemplate::SetMDIFrame(nullptr);
        win::GlobalFree(g_hFileTypePatternTable);
        g_hFileTypePatternTable = nullptr;
        g_pViewerContext = nullptr;
        MainFrameTest::TearDown();
    }

    std::unique_ptr<ViewerContext> m_context;
    std::unique_ptr<CMainFrame> m_frame;
};
