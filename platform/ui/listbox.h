// The system list box (window class "LISTBOX"): a CWnd over a list widget
// that answers the LB_ messages. Lines are kept as the bytes they were
// added with and shown as UTF-8. With LBS_USETABSTOPS a tab moves on to the
// next tab stop (LB_SETTABSTOPS, in dialog units of the list box's font: a
// quarter of its average character width; default every 32 units); the
// horizontal scroll range is the extent set by LB_SETHORIZONTALEXTENT.
// WM_SETREDRAW FALSE stops repainting until TRUE.
//
// Threads: GUI thread only.
#pragma once

#include <string>
#include <vector>

#include "platform/ui/wnd.h"

class QListWidget;

namespace win {

constexpr DWORD LBS_NOTIFY = 0x0001;
constexpr DWORD LBS_SORT = 0x0002;
constexpr DWORD LBS_USETABSTOPS = 0x0080;
constexpr DWORD LBS_NOINTEGRALHEIGHT = 0x0100;
constexpr DWORD LBS_STANDARD = 0x00A00003;

constexpr UINT LB_ADDSTRING = 0x0180;
constexpr UINT LB_INSERTSTRING = 0x0181;
constexpr UINT LB_DELETESTRING = 0x0182;
constexpr UINT LB_RESETCONTENT = 0x0184;
constexpr UINT LB_SETCURSEL = 0x0186;
constexpr UINT LB_GETCURSEL = 0x0188;
constexpr UINT LB_GETTEXT = 0x0189;
constexpr UINT LB_GETTEXTLEN = 0x018A;
constexpr UINT LB_GETCOUNT = 0x018B;
constexpr UINT LB_GETTOPINDEX = 0x018E;
constexpr UINT LB_SETTABSTOPS = 0x0192;
constexpr UINT LB_GETHORIZONTALEXTENT = 0x0193;
constexpr UINT LB_SETHORIZONTALEXTENT = 0x0194;
constexpr UINT LB_SETTOPINDEX = 0x0197;
constexpr LRESULT LB_ERR = -1;

class HRBL_UI_API CListBox : public CWnd {
public:
    CListBox();
    ~CListBox() override;
    // Makes the widget inside `parent` (a top-level list when null).
    BOOL Create(DWORD style, const RECT& rect, QWidget* parent, UINT id);
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;

    // What the list shows, for callers that read it whole (tests, copies).
    const std::vector<std::string>& Lines() const { return m_lines; }
    // Pixel positions of the tab stops now in force, and the extent.
    std::vector<int> TabStopPixels() const;
    int HorizontalExtent() const { return m_nExtent; }
    QListWidget* ListWidget() const;

private:
    class Delegate;
    void Relayout();

    QListWidget* m_pList = nullptr;
    QMetaObject::Connection m_listGone;
    std::vector<std::string> m_lines;
    std::vector<int> m_tabStops; // dialog units
    int m_nExtent = 0;
    DWORD m_dwStyle = 0;
    bool m_bRedraw = true;
};

} // namespace win
