// CDateTimeCtrl: the date-time picker of the common controls over a
// QDateTimeEdit, in date or time format, optionally with its check box
// (DTS_SHOWNONE): unchecked, the picker holds no value and its field is
// greyed. Values are 64-bit counts of seconds since 1970 read as local
// time, like the class library's CTime.
//
// Model: the control's widget is made by CreateDateTimeControl into a
// page or dialog and owned by it; a CDateTimeCtrl is a handle bound to
// that widget (Attach, or DDX_Control on a page) and owns nothing.
// Threads: GUI thread only.
#pragma once

#include <cstdint>

#include "platform/base/types.h"
#include "platform/ui/ui.h"

class QWidget;
class QDateTimeEdit;
class QCheckBox;

namespace win {

class CDataExchange;

// Picker styles.
constexpr DWORD DTS_SHORTDATEFORMAT = 0x0000;
constexpr DWORD DTS_SHOWNONE = 0x0002;
constexpr DWORD DTS_TIMEFORMAT = 0x0009;
// GetTime's answers.
constexpr DWORD GDT_VALID = 0;
constexpr DWORD GDT_NONE = 1;

class HRBL_UI_API CDateTimeCtrl {
public:
    // FALSE when the widget is no picker made by CreateDateTimeControl.
    BOOL Attach(QWidget* control);
    QWidget* GetWidget() const { return m_pControl; }
    // GDT_NONE (time unchanged) while the check box is cleared.
    DWORD GetTime(std::int64_t& time) const;
    // A value checks the check box; null clears it (only with DTS_SHOWNONE).
    BOOL SetTime(const std::int64_t* time);
    BOOL SetTime(std::int64_t time) { return SetTime(&time); }
    // As the user does it: ticks or clears the check box.
    void SetChecked(BOOL checked);

private:
    QWidget* m_pControl = nullptr;
    QDateTimeEdit* m_pEdit = nullptr;
    QCheckBox* m_pCheck = nullptr;
};

// The picker's widget (parentless until it joins a layout).
HRBL_UI_API QWidget* CreateDateTimeControl(DWORD style);
// Binds the control member to the page's picker of that id the first time.
HRBL_UI_API void DDX_Control(CDataExchange* dx, int id, CDateTimeCtrl& control);

} // namespace win
