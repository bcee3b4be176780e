// Documents, document templates, child frames and views on the MDI frame's
// QMdiArea. A template makes a document, a child frame (a QMdiSubWindow
// holding a QMainWindow, so frames carry their own toolbars and status bars)
// and the frame's views through the factories it is given. Views are any
// real windows (a CWnd with its widget); the frame keeps their handles.
//
// Ownership: a template owns its documents; a document lives while one of
// its frames does (the last frame's end deletes it) unless it was taken out
// of its template. Child frames are made with new and delete themselves
// when destroyed.
//
// Order: the MDI frame keeps its children in creation order; the first is
// the oldest window (what the window limit closes).
//
// Threads: GUI thread only.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/ui/framewnd.h"

class QMainWindow;
class QMdiSubWindow;

namespace win {

class CDocument;
class CMDIChildWnd;
class CMultiDocTemplate;

class HRBL_UI_API CDocument {
public:
    CDocument();
    virtual ~CDocument();

    // Default: the file must open for reading.
    virtual BOOL OnOpenDocument(const char* path);
    virtual BOOL OnNewDocument();
    // Asked before a frame or the document closes; FALSE keeps it open.
    virtual BOOL SaveModified() { return TRUE; }
    virtual BOOL IsModified() const { return FALSE; }

    const std::string& GetPathName() const { return m_strPathName; }
    void SetPathName(const std::string& path);
    const std::string& GetTitle() const { return m_strTitle; }
    void SetTitle(const std::string& title) { m_strTitle = title; }
    CMultiDocTemplate* GetDocTemplate() const { return m_pDocTemplate; }

    // The frames showing this document, oldest first, and their views.
    const std::vector<CMDIChildWnd*>& Frames() const { return m_frames; }
    HWND GetFirstView() const;
    // Destroys every frame; the last one deletes the document.
    void OnCloseDocument();

private:
    friend class CMDIChildWnd;
    friend class CMultiDocTemplate;
    std::string m_strPathName;
    std::string m_strTitle;
    CMultiDocTemplate* m_pDocTemplate = nullptr;
    std::vector<CMDIChildWnd*> m_frames;
    bool m_bClosing = false;
};

class HRBL_UI_API CMDIChildWnd : public CWnd {
public:
    CMDIChildWnd();
    ~CMDIChildWnd() override;

    // Makes the sub-window in the frame's MDI area (hidden until activated).
    virtual BOOL Create(CMDIFrameWnd* parent, CDocument* document);
    QMdiSubWindow* SubWindow() const;
    // The frame's own main window: bars around the views.
    QMainWindow* Inner() const { return m_pInner; }
    CMDIFrameWnd* GetMDIFrame() const { return m_pMdiFrame; }
    CDocument* GetActiveDocument() const { return m_pDocument; }

    // Views: the central widget is the first view's widget, or the widget
    // given (a splitter holding several).
    void SetCentralWidget(QWidget* widget);
    void AddView(HWND view);
    // Takes the view out without destroying it.
    void RemoveView(HWND view);
    const std::vector<HWND>& Views() const { return m_views; }
    HWND GetActiveView() const;
    void SetActiveView(HWND view) { m_hActiveView = view; }

    // Shows and activates; -1 restores a hidden or minimized frame.
    virtual void ActivateFrame(int showCmd = -1);
    BOOL DestroyWindow() override;
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;

protected:
    // When the frame first exists (its bars); FALSE fails the creation.
    virtual BOOL OnCreateFrame() { return TRUE; }
    // The sub-window became the active one.
    virtual void OnActivated() {}
    // Before the window goes: the frame's own clean-up.
    virtual void OnDestroyFrame() {}
    // Asked on WM_CLOSE: the document's save question by default.
    virtual BOOL CanCloseFrame();
    void PostNcDestroy() override;

private:
    CMDIFrameWnd* m_pMdiFrame = nullptr;
    QMainWindow* m_pInner = nullptr;
    CDocument* m_pDocument = nullptr;
    std::vector<HWND> m_views;
    HWND m_hActiveView = nullptr;
    bool m_bDestroying = false;
};

// Answers of MatchDocType, weakest first.
enum class DocMatch { NoAttempt, MaybeAttemptForeign, MaybeAttemptNative, YesAttemptForeign, YesAttemptNative,
                      YesAlreadyOpen };

class HRBL_UI_API CMultiDocTemplate {
public:
    using DocumentFactory = std::function<CDocument*()>;
    using FrameFactory = std::function<CMDIChildWnd*()>;
    // Makes the frame's views for the document; FALSE when none was made.
    using ViewFactory = std::function<BOOL(CDocument* document, CMDIChildWnd* frame)>;

    CMultiDocTemplate(UINT resourceId, DocumentFactory document, FrameFactory frame, ViewFactory views);
    ~CMultiDocTemplate();

    // The frame that holds the documents' windows (the program's main window).
    static void SetMDIFrame(CMDIFrameWnd* frame);
    static CMDIFrameWnd* GetMDIFrame();

    // path null: a new empty document. Null when the document, its frame
    // or its views cannot be made or the file cannot be opened (nothing of
    // the attempt stays).
    CDocument* OpenDocumentFile(const char* path, BOOL makeVisible = TRUE);
    // YesAlreadyOpen with the document when one of this template's has the path.
    DocMatch MatchDocType(const char* path, CDocument*& match) const;
    void AddDocument(CDocument* document);
    // Takes the document out of the template; the caller owns it now.
    void RemoveDocument(CDocument* document);
    const std::vector<CDocument*>& Documents() const { return m_documents; }
    UINT GetResourceId() const { return m_nResourceId; }
    // Closes every document of the template.
    void CloseAllDocuments();

private:
    friend class CMDIChildWnd;
    UINT m_nResourceId;
    DocumentFactory m_makeDocument;
    FrameFactory m_makeFrame;
    ViewFactory m_makeViews;
    std::vector<CDocument*> m_documents;
};

// The child frame whose sub-window this is; null for another widget.
HRBL_UI_API CMDIChildWnd* ChildFrameOf(QMdiSubWindow* window);

} // namespace win
