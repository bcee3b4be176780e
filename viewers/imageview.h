// CImageView: the image editor's view. The document's picture and its
// sprites meet in an off-screen picture of the document's size; the window
// is painted from it at the zoom's scale, with the selection outline and,
// while the select tool drags, the rubber band. Tools: select an area, pick
// a colour, zoom; commands: zoom, Select All, Deselect, Inverse, Copy,
// Track Info, the document's picture commands, and a context menu.
//
// Threads: the user-interface thread's.
#pragma once

#include <functional>
#include <string>

#include <QImage>
#include <QPointer>
#include <QWidget>

#include "platform/gdi/gditypes.h"
#include "platform/gdi/icon.h"
#include "platform/ui/docview.h"
#include "viewers/dibimage.h"
#include "viewers/imagezoom.h"

class QPainter;

namespace viewers {

class CImageDoc;

inline constexpr unsigned kCmdSelectTool = 43639;
inline constexpr unsigned kCmdPickColourTool = 43642;
inline constexpr unsigned kCmdZoomTool = 43643;
inline constexpr unsigned kCmdSelectAll = 43777;
inline constexpr unsigned kCmdDeselect = 43740;
inline constexpr unsigned kCmdInverse = 43825;
inline constexpr unsigned kCmdCopy = 43619;
inline constexpr unsigned kCmdTrackInfo = 32942;
inline constexpr unsigned kCmdEditCopy = 57634;
inline constexpr unsigned kCmdPrint = 57607;
inline constexpr unsigned kCmdPrintPreview = 57609;
inline constexpr unsigned kCmdCut = 43621;
inline constexpr unsigned kCmdPaste = 43620;
inline constexpr unsigned kCmdNewHexWindow = 43383;
inline constexpr unsigned kCmdOpenAssociated = 40969;
inline constexpr win::UINT WM_TRACKINFO_SELRECT = 0x481;

class CImageView : public win::CWnd {
public:
    static CImageView* Create(win::CMDIChildWnd* frame, CImageDoc* document);
    static CImageView* FromHandle(win::HWND view);
    ~CImageView() override;

    CImageDoc* GetDocument() const { return m_pDocument; }
    void OnUpdate(int hint, CDibImage* picture);
    void OnPaint(QPainter& painter);
    void OnLButtonDown(win::POINT point);
    void OnMouseMove(win::POINT point);
    void OnLButtonUp(win::POINT point);
    void OnContextMenu(win::POINT screen);
    // WM_SETCURSOR: the tool's cursor; FALSE with no tool (the arrow).
    win::BOOL OnSetCursor();
    // A key pressed in the view: Shift+F10 opens the context menu, the
    // undo and redo keys go to the main window; TRUE when taken.
    bool PreTranslateKey(int qtKey, int qtModifiers);
    win::BOOL OnCommand(win::UINT id);
    win::BOOL OnUpdateCommand(win::UINT id, win::BOOL& enabled, int* checked = nullptr, std::string* text = nullptr);
    void OnEditCopy();
    void SelectAll();
    void Deselect();
    void ToggleTrackInfo();
    // The whole picture on one page of a printer DC; the pages printed.
    int PrintOn(win::HDC dc);
    void OnPrintCommand();
    // The print preview of that page; the preview's answer.
    int OnPrintPreview();
    // Set by the first print and kept (the printer-change notice stops).
    bool IsPrinting() const { return m_bPrinting; }

    // Coordinates (see the scroll position and Zoom.Scale).
    win::POINT ClientToPicture(win::POINT p) const;
    win::RECT ClientToPicture(const win::RECT& r) const;
    win::RECT PictureToClient(const win::RECT& r) const;
    // What the window shows at a client point and the picture position there.
    bool ColourUnder(win::POINT client, win::COLORREF* colour, win::POINT* picture) const;
    void SetScrollPosition(int x, int y);
    win::POINT ScrollPosition() const { return m_scroll; }
    // A rubber band is being dragged (the track-info bar then shows it).
    bool IsTracking() const { return m_tracking; }
    std::string StatusText(int pane) const;
    // The window as last painted.
    const QImage& Shown() const { return m_shown; }

    ZoomState Zoom;
    CRectList DirtyRects;
    int Tool = 0;
    win::RECT TrackRect{0, 0, 0, 0};
    CDibImage* Offscreen = nullptr;
    win::HBRUSH BackgroundBrush = nullptr;
    // The rubber band's picture rectangle while it is dragged (null at its end).
    std::function<void(const win::RECT*)> OnBandMoved;

    void RecreateBackgroundBrush();
    int CreateOffscreen(const CDibImage& model);
    void Compose(const win::RECT* rect);
    void Invalidate();

protected:
    // The view goes with its window, as the framework's views do.
    void PostNcDestroy() override { delete this; }

private:
    void UpdateScrollSizes();
    void UpdateStatus(double percent);
    void RunZoom(win::UINT id);
    void ReportBand(const win::RECT* r);
    win::SIZE ClientSize() const;
    win::LRESULT WindowProc(win::UINT message, win::WPARAM wParam, win::LPARAM lParam) override;
    void OnScroll(int bar, win::UINT code, int position);
    void ReleaseMouse();
    // The off-screen picture as the screen shows it at 1:1.
    QImage OffscreenImage() const;

    CImageDoc* m_pDocument = nullptr;
    win::CMDIChildWnd* m_pFrame = nullptr;
    QPointer<QWidget> m_pClient;
    win::POINT m_scroll{0, 0};
    bool m_tracking = false;
    win::POINT m_bandFrom{0, 0}, m_bandTo{0, 0};
    QImage m_shown;
    std::string m_status[3];
    // Cursor resources 137, 136 and 135: select area, pick a colour, zoom.
    win::HCURSOR m_hToolCursors[3]{};
    bool m_bPrinting = false;
};

} // namespace viewers
