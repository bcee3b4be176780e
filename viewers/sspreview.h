// CSSPreview: the spreadsheet preview pane. It shows one sheet of a Lotus
// 1-2-3 (400, 403), Excel (401) or Quattro Pro (402) workbook, drawn by the
// viewer library's sheet routines into the pane, with its own scroll-bar
// children (43042, 43043) that move by whole visible columns and rows,
// sheet switching, zoom steps and the cell search; a web page (501) shows in
// the web-browser control instead.
//
// Ownership: the pane owns its PreviewData (in its user-data slot, freed on
// destruction); the library fills and reads the record's sheet fields.
//
// Threads: GUI thread only.
#pragma once

#include <string>

#include "platform/ui/wnd.h"
#include "shared/previewdata.h"

class QStatusBar;

// The library routines the pane calls: by default the viewer library's
// exports by ordinal; tests put the sheet readers' stand-in here.
class SheetPaneLibrary {
public:
    virtual ~SheetPaneLibrary() = default;
    // Preview123FileW / PreviewXLSFileW / PreviewQPFileW by type: 1 drawn,
    // -1 protected or hidden, 0 otherwise; 0 for other types.
    virtual int Preview(std::uint16_t type, win::HWND pane, const char* path);
    // Get123Position / GetXLSPosition / GetQPPosition by type.
    virtual int Position(std::uint16_t type, win::HWND pane, const char* path);
    // FindTextinFile: sets PreviewData.FindHit.
    virtual void FindText(win::HWND pane, const char* path);
    // SetFrameOffset: the sheet's drawing origin on the DC.
    virtual void SetFrameOffset(win::HWND pane, win::HDC dc);
};
// Not owned; null puts the library's exports back.
void SetSheetPaneLibrary(SheetPaneLibrary* library);

class CSSPreview : public win::CWnd {
public:
    CSSPreview();
    ~CSSPreview() override;

    // The pane as a child of `parent` (a top-level window when null);
    // `statusBar`: the frame's status bar (a CStatusBar), which the opener
    // puts in the record for the status texts.
    win::BOOL Create(win::HWND parent, win::HWND statusBar = nullptr);
    // A document frame's bar of labels, used when no CStatusBar was given.
    void SetFrameStatusBar(QStatusBar* bar) { m_pFrameStatus = bar; }
    // Non-zero on success; a pane that already has a record fails.
    win::BOOL OpenFile(const std::string& path, const std::string& caption, int mode, std::uint16_t type);

    PreviewData* Record() const { return m_pRecord; }
    win::LRESULT WindowProc(win::UINT message, win::WPARAM wParam, win::LPARAM lParam) override;

    void OnPaint();
    void OnSize(int width, int height);
    void OnScroll(win::UINT message, win::UINT code);
    // The wheel's delta in 120ths; ignored with Shift or Ctrl (keys: MK_*).
    void OnMouseWheel(win::UINT keys, int delta);
    void OnScrollBy(int dx, int dy);
    void OnNextSheet();
    void OnPreviousSheet();
    void OnZoom(int step);
    // Find: the "Find Text" dialog, then the search.
    void OnFind();
    void Search();
    win::BOOL OnCommand(win::UINT id);
    // The pane's context menu (10162) at a screen point.
    void OnContextMenu(win::POINT screen);
    // The "Print Files" dialog for the shown sheet, once made.
    win::HWND PrintDialog() const { return m_hPrintDialog; }
    win::BOOL OnUpdateCommand(win::UINT id, win::BOOL& enabled);
    void Close();

    static constexpr win::UINT kHScrollId = 43042;
    static constexpr win::UINT kVScrollId = 43043;
    static constexpr win::UINT ID_NEXT_SHEET = 43397;
    static constexpr win::UINT ID_PREVIOUS_SHEET = 43399;
    static constexpr win::UINT ID_DECREASE_FONT = 41024;
    static constexpr win::UINT ID_INCREASE_FONT = 41017;
    static constexpr win::UINT ID_EDIT_FIND = 57636;
    static constexpr win::UINT ID_RELOAD = 41355;
    static constexpr win::UINT ID_REOPEN = 10752;
    static constexpr win::UINT ID_PRINT = 57607;
    static constexpr win::UINT ID_COPY = 57634;
    static constexpr win::UINT ID_NEW_HEX = 43383;
    static constexpr win::UINT ID_OPEN_ASSOCIATED = 40969;
    static constexpr win::UINT kContextMenuId = 10162;

private:
    void LayoutDrawingArea();
    void CreateScrollBars();
    void PlaceScrollBars();
    void ShowStatusTexts();
    void SetStatusPane(int index, const std::string& text);
    void ShowMessage(const char* text);
    void Redraw();
    void MarkLayoutStale();
    int BarThickness() const;

    PreviewData* m_pRecord = nullptr;
    win::HWND m_hStatusBar = nullptr;
    QStatusBar* m_pFrameStatus = nullptr;
    win::HGLOBAL m_hRecord = nullptr;
    std::uint16_t m_nOpenType = 0;
    bool m_bReloadPending = false;
    win::HWND m_hPrintDialog = nullptr;
    // The wheel's scroll sizes, set from the bars on first use.
    bool m_bWheelSizes = false;
    int m_nLineX = 0, m_nLineY = 0, m_nPageX = 0, m_nPageY = 0;
};

inline constexpr const char* kSheetProtectedText = "It is password-protected or hidden.";
inline constexpr const char* kSearchNotFoundText = "The search text is not found.";
