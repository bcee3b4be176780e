// CWebBrowser: the web-browser control of the preview panes (file type 501)
// over QTextBrowser, which renders HTML without scripts; it loads nothing
// but local files, so a page never reaches the network. The members are the
// control's dispatch members the panes call; the free functions are what
// the quick-view and spreadsheet panes do with the control (create over the
// client area, size, paint, zoom, reload, close).
//
// Ownership: the pane owns the object through PreviewData.Control; the
// control's widget is a child of the pane's widget.
//
// Threads: GUI thread only.
#pragma once

#include <string>

#include "platform/ui/wnd.h"

class QTextBrowser;
struct PreviewData;

inline constexpr win::UINT kWebBrowserControlId = 150;

class CWebBrowser : public win::CWnd {
public:
    CWebBrowser();
    ~CWebBrowser() override;

    // The control as a visible child of `parent` over `rect`.
    virtual win::BOOL Create(win::HWND parent, const win::RECT& rect, win::UINT id);

    // Dispatch 104: a local path or a file: URL; anything else shows nothing.
    void Navigate(const std::string& url);
    // Dispatch -550.
    void Refresh();
    // Dispatch 106: nothing loads in the background, so stopping only
    // drops a navigation still pending.
    void Stop();
    // Dispatch 208 and 209.
    void put_Width(long width);
    void put_Height(long height);
    // The document's zoom command (standard command 19): text size level,
    // 2 the page's own size; FALSE without a document.
    win::BOOL ExecZoom(int level);
    int ZoomLevel() const { return m_nZoom; }

    QTextBrowser* Browser() const;
    std::string LocationPath() const;

private:
    int m_nZoom = 2;
    double m_basePointSize = 0;
};

// Pane side (both panes). Create: hides the frame's status bar (the
// record's StatusBar), makes the control over the pane's client area,
// navigates to FilePath; FileType 501 and Control set on success.
win::BOOL CreateWebBrowserPane(win::HWND pane, PreviewData& record);
CWebBrowser* WebBrowserOf(const PreviewData& record);
void SizeWebBrowserPane(PreviewData& record, int width, int height);
void PaintWebBrowserPane(PreviewData& record);
// Zoom - 1 (never below 0) for step < 0, + 1 otherwise, then the control's zoom.
void ZoomWebBrowserPane(PreviewData& record, int step);
void RefreshWebBrowserPane(PreviewData& record);
// Stops and destroys the control, deletes the object, clears Control.
void CloseWebBrowserPane(PreviewData& record);
