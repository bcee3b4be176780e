// Documents, templates and child frames over QMdiArea.
#include "platform/ui/docview.h"

#include <algorithm>
#include <cstdio>

#include <QMainWindow>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QVariant>

namespace win {
namespace {

// Opens documents in MDI child windows and ties the two lifetimes together. OpenDocumentFile makes
// a document and a child frame through the template's factories; Create puts the frame's
// sub-window into the MDI area and lists the frame in the document. Closing runs the other way:
// DestroyWindow takes down the views and the sub-window, PostNcDestroy strikes the frame off the
// document's list, and an emptied list deletes the document, whose destructor leaves the template.
// The MDI frame is shared by the templates and must be set before a document can be opened.
CMDIFrameWnd* g_pMdiFrame = nullptr;
HWND g_hMdiFrame = nullptr; // the frame counts only while its window exists

// Sub-windows point back to their frame through this property.
constexpr char kFrameProperty[] = "hrbl-child-frame";

// "/home/a/notes.txt" gives "notes.txt"; a path without a slash is returned whole, and one ending
// in a slash gives an empty title.
std::string TitleOf(const std::string& path) {
    std::size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

} // namespace

// ---- documents

CDocument::CDocument() = default;

// Keeps the template's list free of dead pointers, whichever way the document ends.
CDocument::~CDocument() {
    if (m_pDocTemplate)
        m_pDocTemplate->RemoveDocument(this);
}

BOOL CDocument::OnOpenDocument(const char* path) {
    if (!path)
        return FALSE;
    std::FILE* file = std::fopen(path, "rb");
    if (!file)
        return FALSE;
    std::fclose(file);
    return TRUE;
}

BOOL CDocument::OnNewDocument() {
    return TRUE;
}

// Also replaces a title set earlier with SetTitle.
void CDocument::SetPathName(const std::string& path) {
    m_strPathName = path;
    m_strTitle = TitleOf(path);
}

HWND CDocument::GetFirstView() const {
    for (CMDIChildWnd* frame : m_frames)
        if (!frame->Views().empty())
            return frame->Views().front();
    return nullptr;
}

// Callers must treat the document as gone afterwards. Without frames there is no PostNcDestroy to
// delete it, so it deletes itself.
void CDocument::OnCloseDocument() {
    if (m_frames.empty()) {
        delete this;
        return;
    }
    // The last frame's end deletes the document.
    std::vector<CMDIChildWnd*> frames = m_frames;
    // Destroying a frame erases it from m_frames, hence the copy. After the last one the document
    // no longer exists.
    for (CMDIChildWnd* frame : frames)
        frame->DestroyWindow();
}

// ---- child frames

CMDIChildWnd::CMDIChildWnd() = default;

CMDIChildWnd::~CMDIChildWnd() = default;

// The property is a void* made from a CMDIChildWnd*, so it must be cast back to exactly that type.
// A sub-window without the property yields null.
CMDIChildWnd* ChildFrameOf(QMdiSubWindow* window) {
    if (!window)
        return nullptr;
    return static_cast<CMDIChildWnd*>(window->property(kFrameProperty).value<void*>());
}

BOOL CMDIChildWnd::Create(CMDIFrameWnd* parent, CDocument* document) {
    QMdiArea* area = parent ? parent->MDIClient() : nullptr;
    if (!area)
        return FALSE;
    m_pMdiFrame = parent;
    m_pDocument = document;
    auto* sub = new QMdiSubWindow;
    // DestroyWindow disposes of the sub-window itself; deletion by Qt on close would take it from
    // under a frame that still uses it.
    sub->setAttribute(Qt::WA_DeleteOnClose, false);
    m_pInner = new QMainWindow;
    m_pInner->setObjectName("ChildFrame");
    sub->setWidget(m_pInner);
    sub->setProperty(kFrameProperty, QVariant::fromValue(static_cast<void*>(this)));
    area->addSubWindow(sub);
    sub->hide();
    if (!Attach(sub, WindowKind::MessageOnly)) {
        delete sub;
        return FALSE;
    }
    // From here on the document knows the frame, and destroying the frame deletes the document
    // too. After an earlier failure neither holds, and the caller deletes both itself.
    if (document) {
        document->m_frames.push_back(this);
        sub->setWindowTitle(QString::fromStdString(document->GetTitle()));
    }
    // With the sub-window as context, the connection ends when the sub-window is deleted.
    QObject::connect(area, &QMdiArea::subWindowActivated, sub, [this, sub](QMdiSubWindow* active) {
        if (active == sub)
            OnActivated();
    });
    return OnCreateFrame();
}

QMdiSubWindow* CMDIChildWnd::SubWindow() const {
    return static_cast<QMdiSubWindow*>(GetWidget());
}

void CMDIChildWnd::SetCentralWidget(QWidget* widget) {
    if (m_pInner && widget)
        m_pInner->setCentralWidget(widget);
}

// Null and repeated handles are ignored. The first view becomes the active one.
void CMDIChildWnd::AddView(HWND view) {
    if (!view || std::find(m_views.begin(), m_views.end(), view) != m_views.end())
        return;
    m_views.push_back(view);
    if (!m_hActiveView)
        m_hActiveView = view;
    // A central widget set beforehand, such as a splitter, is kept. Call SetCentralWidget before
    // AddView: QMainWindow deletes the central widget it replaces.
    if (m_views.size() == 1 && m_pInner && !m_pInner->centralWidget()) {
        if (CWnd* wnd = CWnd::FromHandle(view); wnd && wnd->GetWidget())
            m_pInner->setCentralWidget(wnd->GetWidget());
    }
}

// When the active view leaves, the oldest remaining one takes over.
void CMDIChildWnd::RemoveView(HWND view) {
    m_views.erase(std::remove(m_views.begin(), m_views.end(), view), m_views.end());
    if (m_hActiveView == view)
        m_hActiveView = m_views.empty() ? nullptr : m_views.front();
}

HWND CMDIChildWnd::GetActiveView() const {
    return m_hActiveView;
}

void CMDIChildWnd::ActivateFrame(int showCmd) {
    QMdiSubWindow* sub = SubWindow();
    if (!sub)
        return;
    switch (showCmd) {
    case SW_SHOWMAXIMIZED: sub->showMaximized(); break;
    case SW_SHOWMINIMIZED:
    case SW_MINIMIZE: sub->showMinimized(); break;
    case SW_RESTORE:
    case SW_SHOWNORMAL: sub->showNormal(); break;
    // A frame already on screen keeps its state and is only activated. A frame fresh from Create
    // is hidden, so it is shown here.
    default:
        if (sub->isMinimized() || sub->isHidden())
            sub->isMaximized() ? sub->showMaximized() : sub->show();
        break;
    }
    if (QMdiArea* area = sub->mdiArea())
        area->setActiveSubWindow(sub);
}

BOOL CMDIChildWnd::CanCloseFrame() {
    if (!m_pDocument)
        return TRUE;
    // Other frames keep the document: only the last one asks.
    if (m_pDocument->m_frames.size() > 1)
        return TRUE;
    return m_pDocument->SaveModified();
}

// A mapped WM_CLOSE handler replaces the default close, including its question. After
// DestroyWindow the object may be deleted, so no member is touched before returning.
LRESULT CMDIChildWnd::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_CLOSE) {
        LRESULT result = 0;
        if (OnMappedMessage(message, wParam, lParam, &result))
            return result;
        if (CanCloseFrame())
            DestroyWindow();
        return 0;
    }
    return CWnd::WindowProc(message, wParam, lParam);
}

// The flag stops a second entry while OnDestroyFrame or a view's destruction is still running.
BOOL CMDIChildWnd::DestroyWindow() {
    if (m_bDestroying || !m_hWnd)
        return FALSE;
    m_bDestroying = true;
    OnDestroyFrame();
    QMdiSubWindow* sub = SubWindow();
    // The views go with the frame: their windows are children of it.
    for (HWND view : std::vector<HWND>(m_views)) {
        // Destroying one view may already have ended another, or changed m_views; hence the check
        // and the copy.
        if (IsWindow(view))
            win::DestroyWindow(view);
    }
    m_views.clear();
    if (sub) {
        // The sub-window outlives this object until deleteLater takes effect; without the property
        // ChildFrameOf no longer finds the frame through it.
        sub->setProperty(kFrameProperty, QVariant());
        sub->hide();
        if (QMdiArea* area = sub->mdiArea())
            area->removeSubWindow(sub);
        sub->deleteLater();
    }
    return CWnd::DestroyWindow();
}

// Detaches from the document first, then deletes it if this was its last frame. The object must
// have been made with new.
void CMDIChildWnd::PostNcDestroy() {
    CDocument* document = m_pDocument;
    m_pDocument = nullptr;
    if (document) {
        auto& frames = document->m_frames;
        frames.erase(std::remove(frames.begin(), frames.end(), this), frames.end());
        if (frames.empty() && !document->m_bClosing) {
            document->m_bClosing = true;
            delete document;
        }
    }
    delete this;
}

// ---- templates

CMultiDocTemplate::CMultiDocTemplate(UINT resourceId, DocumentFactory document, FrameFactory frame,
                                     ViewFactory views)
    : m_nResourceId(resourceId), m_makeDocument(std::move(document)), m_makeFrame(std::move(frame)),
      m_makeViews(std::move(views)) {}

CMultiDocTemplate::~CMultiDocTemplate() {
    CloseAllDocuments();
    // Documents still listed after closing are cut loose, so their destructors do not call into a
    // dead template.
    for (CDocument* document : std::vector<CDocument*>(m_documents))
        document->m_pDocTemplate = nullptr;
    m_documents.clear();
}

// Call this once the frame's window exists: the handle is recorded now, and while it is null
// GetMDIFrame returns null.
void CMultiDocTemplate::SetMDIFrame(CMDIFrameWnd* frame) {
    g_pMdiFrame = frame;
    g_hMdiFrame = frame ? frame->m_hWnd : nullptr;
}

// The last comparison catches a handle that has come to belong to another window object.
CMDIFrameWnd* CMultiDocTemplate::GetMDIFrame() {
    return g_hMdiFrame && IsWindow(g_hMdiFrame) && CWnd::FromHandle(g_hMdiFrame) == g_pMdiFrame ? g_pMdiFrame
                                                                                               : nullptr;
}

void CMultiDocTemplate::AddDocument(CDocument* document) {
    if (!document || document->m_pDocTemplate == this)
        return;
    if (document->m_pDocTemplate)
        document->m_pDocTemplate->RemoveDocument(document);
    document->m_pDocTemplate = this;
    m_documents.push_back(document);
}

void CMultiDocTemplate::RemoveDocument(CDocument* document) {
    if (!document)
        return;
    m_documents.erase(std::remove(m_documents.begin(), m_documents.end(), document), m_documents.end());
    if (document->m_pDocTemplate == this)
        document->m_pDocTemplate = nullptr;
}

void CMultiDocTemplate::CloseAllDocuments() {
    for (CDocument* document : std::vector<CDocument*>(m_documents))
        document->OnCloseDocument();
}

// Paths are compared as plain strings, so "/a/b" and "/a/./b" count as different documents.
DocMatch CMultiDocTemplate::MatchDocType(const char* path, CDocument*& match) const {
    match = nullptr;
    if (!path)
        return DocMatch::NoAttempt;
    for (CDocument* document : m_documents) {
        if (document->GetPathName() == path) {
            match = document;
            return DocMatch::YesAlreadyOpen;
        }
    }
    return DocMatch::YesAttemptNative;
}

CDocument* CMultiDocTemplate::OpenDocumentFile(const char* path, BOOL makeVisible) {
    CMDIFrameWnd* parent = GetMDIFrame();
    if (!parent || !m_makeDocument || !m_makeFrame)
        return nullptr;
    CDocument* document = m_makeDocument();
    if (!document)
        return nullptr;
    AddDocument(document);
    // The name must be set before Create, which copies the title to the sub-window.
    if (path)
        document->SetPathName(path);
    else
        document->SetTitle("Untitled");
    CMDIChildWnd* frame = m_makeFrame();
    if (!frame || !frame->Create(parent, document)) {
        if (frame && frame->m_hWnd)
            frame->DestroyWindow(); // takes the document with it
        else {
            delete frame;
            delete document;
        }
        return nullptr;
    }
    BOOL opened = path ? document->OnOpenDocument(path) : document->OnNewDocument();
    // Without a view factory the frame has to add a view itself, for instance in OnCreateFrame, or
    // the opening fails here.
    if (!opened || (m_makeViews && !m_makeViews(document, frame)) || frame->Views().empty()) {
        frame->DestroyWindow();
        return nullptr;
    }
    if (makeVisible)
        frame->ActivateFrame(-1);
    return document;
}

} // namespace win
