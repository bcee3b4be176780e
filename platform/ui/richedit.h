// The rich-edit control (window class "RICHEDIT"): a CWnd over a QTextEdit
// that answers the EM_ messages of the first rich-edit version. The text is
// 8-bit in the configured code page (1252); a paragraph ends with CR LF, and
// character positions (selections, WM_GETTEXT, formatting ranges) count both
// characters, as the control's callers expect. Rich text comes in through
// the shared reader (platform/base/rtfreader.h); WM_COPY puts the selection
// on the clipboard as text and as "Rich Text Format". EM_FORMATRANGE and
// EM_DISPLAYBAND lay the text out in twips into any DC of the drawing layer
// (platform/gdi/richtextlayout.h).
//
// Subclassing: SetWindowLongPtrA(GWLP_WNDPROC) puts a procedure in front of
// the control; what it passes on with CallWindowProcA(previous, ...) reaches
// the class procedure, which handles the message as the control does. The
// control shows no context menu: a right click arrives as WM_RBUTTONDOWN.
//
// Threads: GUI thread only.
#pragma once

#include <string>
#include <vector>

#include "platform/base/rtfreader.h"
#include "platform/gdi/richtextlayout.h"
#include "platform/ui/windowclass.h"
#include "platform/ui/wnd.h"

class QTextEdit;
class QTextCharFormat;
class QTextCursor;

namespace win {

using DWORD_PTR = std::uintptr_t;

// Edit styles.
constexpr DWORD ES_MULTILINE = 0x0004;
constexpr DWORD ES_AUTOVSCROLL = 0x0040;
constexpr DWORD ES_AUTOHSCROLL = 0x0080;
constexpr DWORD ES_NOHIDESEL = 0x0100;
constexpr DWORD ES_READONLY = 0x0800;
constexpr DWORD ES_SAVESEL = 0x00008000;

constexpr UINT WM_GETTEXT = 0x000D;
constexpr UINT WM_GETTEXTLENGTH = 0x000E;
constexpr UINT WM_COPY = 0x0301;
constexpr WPARAM MK_RBUTTON = 0x0002;

constexpr UINT EM_GETSEL = 0x00B0;
constexpr UINT EM_SETSEL = 0x00B1;
constexpr UINT EM_GETRECT = 0x00B2;
constexpr UINT EM_SCROLLCARET = 0x00B7;
constexpr UINT EM_GETMODIFY = 0x00B8;
constexpr UINT EM_SETMODIFY = 0x00B9;
constexpr UINT EM_DISPLAYBAND = WM_USER + 51;
constexpr UINT EM_EXGETSEL = WM_USER + 52;
constexpr UINT EM_EXSETSEL = WM_USER + 55;
constexpr UINT EM_FORMATRANGE = WM_USER + 57;
constexpr UINT EM_GETCHARFORMAT = WM_USER + 58;
constexpr UINT EM_GETEVENTMASK = WM_USER + 59;
constexpr UINT EM_SETCHARFORMAT = WM_USER + 68;
constexpr UINT EM_SETEVENTMASK = WM_USER + 69;
constexpr UINT EM_SETTARGETDEVICE = WM_USER + 72;
constexpr UINT EM_STREAMIN = WM_USER + 73;
constexpr UINT EM_STREAMOUT = WM_USER + 74;

constexpr WPARAM SF_TEXT = 0x0001;
constexpr WPARAM SF_RTF = 0x0002;

constexpr WPARAM SCF_DEFAULT = 0x0000;
constexpr WPARAM SCF_SELECTION = 0x0001;
constexpr WPARAM SCF_ALL = 0x0004;

constexpr DWORD CFM_BOLD = 0x00000001;
constexpr DWORD CFM_ITALIC = 0x00000002;
constexpr DWORD CFM_UNDERLINE = 0x00000004;
constexpr DWORD CFM_SIZE = 0x80000000;
constexpr DWORD CFM_FACE = 0x20000000;
constexpr DWORD CFE_BOLD = 0x0001;
constexpr DWORD CFE_ITALIC = 0x0002;
constexpr DWORD CFE_UNDERLINE = 0x0004;

constexpr DWORD ENM_NONE = 0x00000000;
constexpr DWORD ENM_CHANGE = 0x00000001;
constexpr DWORD ENM_SELCHANGE = 0x00080000;

constexpr int GWLP_WNDPROC = -4;

// 60 bytes, the first version's record.
struct CHARFORMATA {
    UINT cbSize;
    DWORD dwMask;
    DWORD dwEffects;
    LONG yHeight; // twips
    LONG yOffset;
    COLORREF crTextColor;
    BYTE bCharSet;
    BYTE bPitchAndFamily;
    char szFaceName[32];
};
static_assert(sizeof(CHARFORMATA) == 60);

struct CHARRANGE {
    LONG cpMin;
    LONG cpMax; // -1: to the end
};

struct FORMATRANGE {
    HDC hdc;       // renders
    HDC hdcTarget; // measures when hdc is null
    RECT rc;       // twips; rc.bottom comes back as the bottom used
    RECT rcPage;
    CHARRANGE chrg;
};

// Reads (EM_STREAMIN) or takes (EM_STREAMOUT) up to cb bytes and reports
// how many in *pcb; a nonzero result stops the stream and lands in dwError.
using EDITSTREAMCALLBACK = DWORD (*)(DWORD_PTR cookie, BYTE* buffer, LONG cb, LONG* pcb);
struct EDITSTREAM {
    DWORD_PTR dwCookie;
    DWORD dwError;
    EDITSTREAMCALLBACK pfnCallback;
};

HRBL_UI_API LRESULT CallWindowProcA(WNDPROC proc, HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);

class HRBL_UI_API CRichEditCtrl : public CWnd {
public:
    CRichEditCtrl();
    ~CRichEditCtrl() override;
    // Makes the widget inside `parent` (a top-level control when null).
    BOOL Create(DWORD style, const RECT& rect, QWidget* parent, UINT id);
    // The subclass procedure first (when set), then the class procedure.
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;
    // What the class procedure does with a message.
    LRESULT ClassWindowProc(UINT message, WPARAM wParam, LPARAM lParam);

    // The procedure in front of the control; returns the previous one
    // (the class procedure at first).
    WNDPROC SetWindowProcedure(WNDPROC proc);
    WNDPROC GetWindowProcedure() const;
    static LRESULT ClassProcedure(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);

    // The whole text with CR LF paragraph ends, and its runs for layout.
    std::string Text() const;
    std::vector<gdi::FormattedRun> Runs() const;
    // Width in pixels lines wrap at now (0: the window's width).
    int LineWidthPixels() const;
    QTextEdit* TextEdit() const { return m_pEdit; }

private:
    class MouseFilter;
    LRESULT StreamIn(WPARAM format, EDITSTREAM* stream);
    LRESULT StreamOut(WPARAM format, EDITSTREAM* stream);
    void InsertPlainText(QTextCursor& cursor, const std::string& bytes);
    LRESULT FormatRange(BOOL render, FORMATRANGE* range);
    void SetSelection(LONG first, LONG last);
    void GetSelection(LONG* first, LONG* last) const;
    void ApplyLineWidth();
    void Copy();
    int QtPosition(LONG position) const;
    LONG Position(int qtPosition) const;
    QTextCharFormat ToQtFormat(const CHARFORMATA& format) const;
    void FromQtFormat(const QTextCharFormat& qt, CHARFORMATA* out) const;

    QTextEdit* m_pEdit = nullptr;
    QMetaObject::Connection m_editGone;
    WNDPROC m_pSubclass = nullptr;
    DWORD m_dwStyle = 0;
    DWORD m_dwEventMask = 0;
    CHARFORMATA m_defaultFormat{};
    bool m_bPlainText = true; // the text has no formats of its own
    bool m_bUtf8Text = false; // some paragraph of the plain text was read as UTF-8
    LONG m_nTargetWidth = 0; // twips; 0 wraps to the window, -1 not at all
    int m_nTargetDpi = 0;    // of the target device; 0: the screen's
    // The band EM_FORMATRANGE measured without drawing, for EM_DISPLAYBAND.
    bool m_bBandPending = false;
    HDC m_hBandDC = nullptr;
    RECT m_bandRect{};
    CHARRANGE m_bandRange{};
};

} // namespace win
