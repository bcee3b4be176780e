// The quick-view pane's tests: the main window with the installed viewers,
// the viewer library loaded with its context record, the document
// templates made, and the preview documents opened through them in a
// sub-window of a known size.
#pragma once

#include <memory>
#include <string>

#include <QDir>
#include <QImage>
#include <QLabel>
#include <QMdiSubWindow>
#include <QStatusBar>

#include "core/docframes.h"
#include "core/options.h"
#include "core/tests/mainframetestsupport.h"
#include "lumen/binding.h"
#include "platform/base/memory.h"
#include "shared/viewercontext.h"
#include "viewers/installviewers.h"
#include "viewers/preview.h"

class QuickViewFrameTest : public MainFrameTest {
protected:
    void SetUp() override {
        MainFrameTest::SetUp();
        InstallViewers();
        std::string error;
        ASSERT_TRUE(lumen::Library::Load(&error)) << error;
        m_hContext = win::GlobalAlloc(win::GMEM_MOVEABLE | win::GMEM_ZEROINIT, sizeof(ViewerContext));
        g_pViewerContext = static_cast<ViewerContext*>(win::GlobalLock(m_hContext));
        if (auto init = lumen::Library::Get<25>())
            init(m_hContext);
        g_optWatchFileChanges = 0;
        BeforeFrame();
        m_frame = ShownFrame();
        TheApp().CreateDocumentTemplates();
    }
    void TearDown() override {
        BeforeClosing();
        TheApp().DeleteDocumentTemplates();
        m_frame.reset();
        win::CMultiDocTemplate::SetMDIFrame(nullptr);
        AfterClosing();
        g_pViewerContext = nullptr;
        win::GlobalUnlock(m_hContext);
        win::GlobalFree(m_hContext);
        MainFrameTest::TearDown();
    }
    // The services a test puts in before the main window is made, and takes
    // out once it is gone; what it closes first.
    virtual void BeforeFrame() {}
    virtual void BeforeClosing() {}
    virtual void AfterClosing() {}

    // Opens the file as a document of that type; `settle` serves the queue
    // after (without, nothing has played yet).
    CPreview* Open(const std::string& path, std::uint16_t type, bool settle, win::CDocument** document = nullptr) {
        g_pViewerContext->FileType = type;
        win::CDocument* doc = TheApp().OpenDocumentByType(path, path, 0, type, 0, "");
        if (document)
            *document = doc;
        if (!doc)
            return nullptr;
        CPreview* pane = CPreview::FromHandle(doc->GetFirstView());
        m_sub = doc->Frames().empty() ? nullptr : doc->Frames().front()->SubWindow();
        auto* frame = doc->Frames().empty() ? nullptr : dynamic_cast<CDocFrame*>(doc->Frames().front());
        m_status = frame ? qobject_cast<QStatusBar*>(frame->EditorStatusBar()) : nullptr;
        if (m_sub) {
            m_sub->showNormal();
            m_sub->move(0, 0);
            m_sub->resize(520, 380);
        }
        if (settle)
            Settle();
        return pane;
    }
    std::string Status(int part) const {
        if (!m_status)
            return "";
        const auto labels = m_status->findChildren<QLabel*>(QString(), Qt::FindDirectChildrenOnly);
        return part < labels.size() ? labels[part]->text().toStdString() : "";
    }
    // The sub-window's picture, kept as quickview-<kind>.png.
    QImage Shot(const std::string& kind) {
        QImage image = m_sub ? m_sub->grab().toImage() : QImage();
        const QString folder = QString::fromUtf8(HRBL_SCREENSHOT_DIR);
        QDir().mkpath(folder);
        if (!image.isNull())
            image.save(folder + "/quickview-" + QString::fromStdString(kind) + ".png");
        return image;
    }
    void CloseAll() {
        for (win::CMultiDocTemplate* t : TheApp().m_pDocTemplates)
            if (t)
                t->CloseAllDocuments();
        Settle();
    }

    win::HGLOBAL m_hContext = nullptr;
    std::unique_ptr<CMainFrame> m_frame;
    QMdiSubWindow* m_sub = nullptr;
    QStatusBar* m_status = nullptr;
};
