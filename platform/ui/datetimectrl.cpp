// Date-time pickers over QDateTimeEdit (see datetimectrl.h).
#include "platform/ui/datetimectrl.h"

#include <QCheckBox>
#include <QDateTime>
#include <QDateTimeEdit>
#include <QHBoxLayout>
#include <QVariant>

#include "platform/ui/treepropsheet.h"

namespace win {
namespace {

// Marks the widgets made here; Attach refuses a widget without it.
constexpr const char* kPickerProperty = "hrblDateTimePicker";

} // namespace

QWidget* CreateDateTimeControl(DWORD style) {
    auto* holder = new QWidget;
    holder->setProperty(kPickerProperty, true);
    auto* row = new QHBoxLayout(holder);
    row->setContentsMargins(0, 0, 0, 0);
    if (style & DTS_SHOWNONE) {
        auto* check = new QCheckBox;
        check->setObjectName("check");
        row->addWidget(check);
    }
    auto* edit = new QDateTimeEdit;
    edit->setObjectName("edit");
    // The time format has two bits (0x0009), so the whole value is compared: a style with one of
    // them stays a date.
    const bool timeOnly = (style & DTS_TIMEFORMAT) == DTS_TIMEFORMAT;
    // The user's own short formats, so the field reads as the desktop does.
    const QLocale locale;
    QString format = locale.dateFormat(QLocale::ShortFormat);
    if (timeOnly) {
        // The picker's time carries seconds, so the field shows them.
        format = locale.timeFormat(QLocale::ShortFormat);
        // "HH:mm" becomes "HH:mm:ss"; a format that already has seconds is left as it is.
        if (!format.contains("ss") && format.contains("mm"))
            format.replace("mm", "mm:ss");
    }
    edit->setDisplayFormat(format);
    edit->setCalendarPopup(!timeOnly);
    edit->setDateTime(QDateTime::currentDateTime());
    row->addWidget(edit, 1);
    // The box starts cleared, so the field starts greyed. The signal also fires for setChecked
    // from code, which is how SetTime and SetChecked keep the field in step.
    if (auto* check = holder->findChild<QCheckBox*>("check")) {
        edit->setEnabled(false);
        QObject::connect(check, &QCheckBox::toggled, edit, &QWidget::setEnabled);
    }
    return holder;
}

BOOL CDateTimeCtrl::Attach(QWidget* control) {
    if (!control || !control->property(kPickerProperty).toBool())
        return FALSE;
    // These are plain pointers into the widget, so the handle must not be used once the widget is
    // gone. A widget refused above leaves an earlier binding in place.
    m_pControl = control;
    m_pEdit = control->findChild<QDateTimeEdit*>("edit");
    m_pCheck = control->findChild<QCheckBox*>("check");
    return m_pEdit != nullptr;
}

DWORD CDateTimeCtrl::GetTime(std::int64_t& time) const {
    if (!m_pEdit || (m_pCheck && !m_pCheck->isChecked()))
        return GDT_NONE;
    time = m_pEdit->dateTime().toSecsSinceEpoch();
    return GDT_VALID;
}

BOOL CDateTimeCtrl::SetTime(const std::int64_t* time) {
    if (!m_pEdit)
        return FALSE;
    // Clearing the box leaves the field's value alone, so ticking it again brings that value back.
    if (!time) {
        if (!m_pCheck)
            return FALSE;
        m_pCheck->setChecked(false);
        return TRUE;
    }
    m_pEdit->setDateTime(QDateTime::fromSecsSinceEpoch(*time));
    if (m_pCheck)
        m_pCheck->setChecked(true);
    return TRUE;
}

void CDateTimeCtrl::SetChecked(BOOL checked) {
    if (m_pCheck)
        m_pCheck->setChecked(checked != FALSE);
}

void DDX_Control(CDataExchange* dx, int id, CDateTimeCtrl& control) {
    // Later exchanges keep the first binding; if the item was not found, Attach refuses the null
    // and the next exchange tries again.
    if (!control.GetWidget())
        control.Attach(dx->m_pDlgWnd->GetDlgItem(id));
}

} // namespace win
