// Fixture of the hex viewer tests: the main window with the core's
// templates and the installed viewers, so that files open in the hex
// window as the program opens them; helpers to make files, open them and
// read what the document and view hold.
#pragma once

#include <cstring>
#include <fstream>
#include <memory>
#include <string>

#include <QMdiSubWindow>
#include <QWidget>

#include "core/docdispatch.h"
#include "core/tests/mainframetestsupport.h"
#include "filemanager/viewoptions.h"
#include "platform/base/modal.h"
#include "shared/viewercontext.h"
#include "tests/support/testenv.h"
#include "viewers/hexdoc.h"
#include "viewers/hexview.h"
#include "viewers/installviewers.h"

class HexTest : public MainFrameTest {
protected:
    void SetUp() override {
        MainFrameTest::SetUp();
        InstallViewers();
        m_context = std::make_unique<ViewerContext>();
        std::memset(m_context.get(), 0, sizeof(ViewerContext));
        g_pViewerContext = m_context.get();
        g_optViewEditorLimit = 0;
        g_optViewLimit = 0;
        g_optViewSkipType = 0;
        g_optWatchFileChanges = 0;
        g_optWatchFilesQuietly = 0;
        m_frame = ShownFrame();
        TheApp().CreateDocumentTemplates();
        win::modal_testing::Reset();
        win::modal_testing::SetStrict(true, [](const win::ModalRequest& request) {
            ADD_FAILURE() << "unexpected dialog: " << request.caption << " / " << request.text;
        });
    }
    void TearDown() override {
        win::modal_testing::SetStrict(false);
        win::modal_testing::Reset();
        TheApp().DeleteDocumentTemplates();
        m_frame.reset();
        win::CMultiDocTemplate::SetMDIFrame(nullptr);
        g_pViewerContext = nullptr;
        g_optWatchFileChanges = 0;
        MainFrameTest::TearDown();
    }

    static std::string File(const std::string& name, const std::string& bytes) {
        std::string path = hrbl::testing::TestPath(name);
        std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
        return path;
    }
    static std::string Read(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    static std::string Bytes(std::size_t count, char fill = 'x') { return std::string(count, fill); }

    // Opens the file in the hex window (as the New Hex Window command does)
    // in a tall window; the view has painted once.
    CHexView* Open(const std::string& path, int openKind = 0, const std::string& account = "",
                   const std::string& display = "") {
        win::CDocument* doc =
            TheApp().OpenDocumentByType(path, display.empty() ? path : display, openKind, 502, 1, account);
        if (!doc)
            return nullptr;
        CHexView* view = CHexView::FromHandle(doc->GetFirstView());
        if (!view)
            return nullptr;
        if (QMdiSubWindow* sub = doc->Frames().front()->SubWindow()) {
            sub->showNormal();
            sub->resize(900, 640);
        }
        Settle();
        view->GetWidget()->setFocus();
        view->GetWidget()->repaint();
        Settle();
        return view;
    }
    static std::string Data(CHexView* view) {
        CBriskBHexDoc* doc = view->GetDocument();
        return std::string(reinterpret_cast<const char*>(doc->m_pData), doc->m_nSize);
    }

    std::unique_ptr<ViewerContext> m_context;
    std::unique_ptr<CMainFrame> m_frame;
};
