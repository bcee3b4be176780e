// CHexView: the hex viewer's view. Lines of sixteen bytes in three columns
// (offset, hex, text) drawn through GDI into a memory bitmap and shown in
// one transfer; a caret on a byte of the text column or a nibble of the hex
// column; a selection; overwrite, insert and delete; the clipboard as raw
// bytes ("BinaryData") and text (CF_TEXT); font size steps; printing; and
// the frame's status texts.
//
// The view's window is its client widget; a holder adds the two scroll
// bars. Qt's key, mouse and paint events come in through the widget as the
// handlers below; the scroll bars and the mouse capture send their window
// messages.
//
// Threads: GUI thread only.
#pragma once

#include <cstdint>
#include <string>

#include <QPointer>
#include <QWidget>

#include "platform/gdi/gditypes.h"
#include "platform/ui/accelerators.h"
#include "platform/ui/docview.h"

class CBriskBHexDoc;
class CDocFrame;
class QPainter;

class CHexView : public win::CWnd {
public:
    // The view in the frame over the document (the frame shows it); null
    // when it cannot be made.
    static CHexView* Create(win::CMDIChildWnd* frame, CBriskBHexDoc* document);
    static CHexView* FromHandle(win::HWND view);
    ~CHexView() override;

    CBriskBHexDoc* GetDocument() const { return m_pDocument; }
    void OnInitialUpdate();
    // The document's block was replaced (reload): redraw at once.
    void OnDocumentChanged();

    // Message handlers.
    void OnPaint(QPainter& painter);
    void OnSize(int width, int height);
    void OnVScroll(win::UINT code, int position);
    void OnHScroll(win::UINT code, int position);
    void OnSetFocus();
    void OnKillFocus();
    void OnLButtonDown(win::BYTE state, win::POINT point);
    void OnMouseMove(win::POINT point);
    void OnLButtonUp();
    // state: FSHIFT, FCONTROL, FALT.
    void OnKeyDown(win::UINT virtualKey, win::BYTE state);
    void OnChar(win::UINT character);
    // point in screen coordinates; (-1, -1) from the keyboard.
    void OnContextMenu(win::POINT point);
    // The accelerators first: TRUE when the key became a command.
    win::BOOL PreTranslateKey(win::UINT virtualKey, win::BYTE state);

    // Commands: TRUE when the view (or its document) took the id.
    win::BOOL OnCommand(win::UINT id);
    // TRUE when the view knows the id; enabled and checked set.
    win::BOOL OnUpdateCommand(win::UINT id, win::BOOL& enabled, int* checked = nullptr);

    void OnEditCopy();
    void OnEditCut();
    void OnEditPaste();
    void OnEditClear();
    void OnEditSelectAll();
    void OnFontDecrease();
    void OnFontIncrease();
    void OnFirstPage();
    void OnLastPage();

    // Prints every page on a printer DC (StartDoc to EndDoc); the pages
    // printed, 0 when the user cancelled the "Printing" box of a longer job.
    int PrintOn(win::HDC dc);
    // The text of a printed line of the block (offset a multiple of 16).
    std::string PrintLine(std::uint32_t offset) const;

    // What the frame's status panes show now.
    const std::string& StatusText(int pane) const { return m_strStatus[pane & 1]; }
    // The memory bitmap of the last paint, as drawn.
    win::HBITMAP LastPaint() const { return m_hPaintBitmap; }

    win::LRESULT WindowProc(win::UINT message, win::WPARAM wParam, win::LPARAM lParam) override;

    // The view's state, in the order the viewer keeps it.
    std::uint32_t m_nTopOffset = 0;
    int m_bReadOnly = 0;
    std::uint32_t m_nCaretOffset = 0;
    int m_nCaretPart = 0; // 0 offset column, 1 text column, 2 high nibble, 3 low nibble
    std::int64_t m_nSelStart = -1;
    std::int64_t m_nSelEnd = -1;
    int m_nBytesPerLine = 16;
    int m_nLinesPerPage = 1;
    int m_bShowOffsets = 1;
    int m_bShowText = 1;
    int m_bShowHex = 1;
    int m_bLongOffsets = 1;
    int m_bInKeyboardMove = 0;
    int m_bShortDocument = 0;
    int m_nLineHeight = 0;
    int m_nCharWidth = 0;
    int m_bMetricsStale = 1;
    int m_nHexX = 0;
    int m_nTextX = 0;
    int m_nOffsetX = 0;
    int m_nCaretX = 0;
    int m_nCaretY = 0;
    int m_nHScroll = 0;
    int m_nLineWidth = 72;
    int m_nVisibleChars = 1;
    int m_nFontSize = 10;
    std::string m_strTitle;
    win::HACCEL m_hAccel = nullptr;
    win::HFONT m_hFont = nullptr;
    win::HFONT m_hPrintFont = nullptr;
    int m_nPrintLineHeight = 0;
    int m_nPrintLeftMargin = 0;
    int m_nPrintTextWidth = 0;
    int m_nLinesToPrint = 0;
    int m_nPrintLinesPerPage = 0;

private:
    CHexView() = default;
    void PostNcDestroy() override { delete this; }

    std::uint32_t Size() const;
    bool HasSelection() const { return m_nSelStart != -1 && m_nSelEnd != -1; }
    void OrderSelection();
    void ClearSelection();
    void RecalcMetrics(win::HDC dc);
    void SetScrollBars();
    void DrawLine(win::HDC dc, int line, std::uint32_t offset);
    void UpdateCaret();
    void PlaceCaret();
    // The caret from a client point; false when the point hits nothing.
    bool HitTest(win::POINT point, std::uint32_t& offset, int& part) const;
    void MoveCaret(int bytes, int lines);
    void FollowCaretWithSelection(bool shift, std::uint32_t oldCaret);
    void ScrollToLine(std::int64_t line);
    void ScrollToShowCaret();
    bool DeleteRange(std::uint32_t start, std::uint32_t end);
    bool InsertBytes(std::uint32_t offset, const std::uint8_t* bytes, std::uint32_t count);
    void AfterSizeChange();
    void UpdateStatus();
    void ShowOffsetStatus();
    void SetStatusText(int pane, const std::string& text);
    void MakeViewFont();
    void Redraw();
    void OnPrintCommand();
    void OnOpenAssociated();
    void LastPageScroll();

    QPointer<QWidget> m_pClient; // outlives the handle while Qt deletes it later
    CBriskBHexDoc* m_pDocument = nullptr;
    CDocFrame* m_pFrame = nullptr;
    win::HBITMAP m_hPaintBitmap = nullptr;
    std::string m_strStatus[2];
    bool m_bDragging = false;
    bool m_bHasCaret = false;
    bool m_bCaretShown = false;
};

// The hex viewer's commands.
inline constexpr win::UINT kHexFontDecrease = 41024;
inline constexpr win::UINT kHexFontIncrease = 41017;
inline constexpr win::UINT kHexFirstPage = 43412;
inline constexpr win::UINT kHexLastPage = 43413;
inline constexpr win::UINT kHexReadOnlyToggle = 42866;
inline constexpr win::UINT kHexOpenAssociated = 40969;
inline constexpr win::UINT kHexEditClear = 57632;
inline constexpr win::UINT kHexEditCopy = 57634;
inline constexpr win::UINT kHexEditCut = 57635;
inline constexpr win::UINT kHexEditPaste = 57637;
inline constexpr win::UINT kHexEditSelectAll = 57642;
inline constexpr win::UINT kHexFilePrint = 57607;
inline constexpr win::UINT kHexFilePrintPreview = 57609;
inline constexpr win::UINT kHexAcceleratorTable = 128;
inline constexpr win::UINT kHexContextMenu = 103;
// The registered clipboard format of raw bytes.
inline constexpr char kBinaryDataFormat[] = "BinaryData";
