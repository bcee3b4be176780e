// Tree property sheet and property pages over Qt Widgets.
#include "platform/ui/treepropsheet.h"

#include <cerrno>
#include <cstdlib>
#include <map>

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QStackedWidget>
#include <QToolButton>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <QVariant>

#include "platform/base/modal.h"
#include "platform/ui/controltext.h"
#include "platform/ui/datetimectrl.h"

namespace win {
namespace {

// Ends a data exchange pass; never leaves UpdateData.
struct ExchangeFailed {};

// The static lives inside the function, so it is constructed on first use and other static
// initialisers may set it in any order. Until SetContextHelpHandler stores something it is an
// empty function, which OnHelp tests before calling.
std::function<void(DWORD)>& HelpHandler() {
    static std::function<void(DWORD)> handler;
    return handler;
}

QString Q(const std::string& text) {
    return QString::fromUtf8(text);
}

// Strips spaces and tabs at both ends. For " 42 " b is 1 and e is 2, so substr(1, 2) gives "42"; a
// blank text gives an empty string.
std::string Trimmed(const std::string& text) {
    std::size_t b = text.find_first_not_of(" \t");
    if (b == std::string::npos)
        return {};
    std::size_t e = text.find_last_not_of(" \t");
    return text.substr(b, e - b + 1);
}

// Accepts a decimal integer that fills the whole text apart from blanks around it: " 42 " gives
// 42, while "", "12abc" and "4 2" are refused. On failure value is left as it was; the spin
// buttons rely on that to keep their default.
bool ParseWhole(const std::string& text, std::int64_t& value) {
    std::string t = Trimmed(text);
    if (t.empty())
        return false;
    // strtoll reports overflow through errno but does not clear it on success, so an old ERANGE
    // would make a good number look out of range.
    errno = 0;
    char* end = nullptr;
    long long v = std::strtoll(t.c_str(), &end, 10);
    if (errno == ERANGE || !end || *end != '\0')
        return false;
    value = v;
    return true;
}

void Message(CDataExchange* dx, const std::string& text) {
    HWND owner = dx->m_pDlgWnd ? dx->m_pDlgWnd->GetSafeHwnd() : nullptr;
    MessageBox(owner, text.c_str(), "", MB_OK | MB_ICONEXCLAMATION);
}

} // namespace

// One handler serves all pages and a later call replaces the earlier one. Passing an empty
// function turns the help call off.
void SetContextHelpHandler(std::function<void(DWORD)> handler) {
    HelpHandler() = std::move(handler);
}

// ---- data exchange ----

void CDataExchange::Fail() {
    // The focus goes to the control named by the last DDX call. DDV functions take no id, so a DDV
    // call must directly follow the DDX call of the value it checks, or the wrong control gets the
    // focus.
    if (m_pDlgWnd) {
        if (QWidget* w = m_pDlgWnd->GetDlgItem(m_idLastControl))
            w->setFocus();
    }
    // The throw abandons the rest of DoDataExchange, so code after Fail() does not run. UpdateData
    // catches it and turns it into FALSE; a DDX or DDV function that can fail must therefore run
    // under UpdateData.
    throw ExchangeFailed{};
}

// Any non-zero value checks the box, but saving gives exactly 1 or 0. When the page has no such
// button, value stays unchanged.
void DDX_Check(CDataExchange* dx, int id, int& value) {
    dx->m_idLastControl = id;
    auto* box = qobject_cast<QAbstractButton*>(dx->m_pDlgWnd->GetDlgItem(id));
    if (!box)
        return;
    if (dx->m_bSaveAndValidate)
        value = box->isChecked() ? 1 : 0;
    else
        box->setChecked(value != 0);
}

// value is the zero-based place of the checked button within its group, not a control id. With the
// group 10, 11, 12 and button 11 checked, saving gives 1; with none checked it gives -1. firstId
// must be the id that started the group, as RadioGroup compares only the first one.
void DDX_Radio(CDataExchange* dx, int firstId, int& value) {
    dx->m_idLastControl = firstId;
    const std::vector<int>* group = dx->m_pDlgWnd->RadioGroup(firstId);
    if (!group)
        return;
    if (dx->m_bSaveAndValidate) {
        value = -1;
        for (std::size_t i = 0; i < group->size(); ++i)
            if (dx->m_pDlgWnd->IsDlgButtonChecked((*group)[i]))
                value = static_cast<int>(i);
    } else {
        // Every button is set, not just the chosen one, so a value of -1 clears the whole group.
        for (std::size_t i = 0; i < group->size(); ++i)
            dx->m_pDlgWnd->CheckDlgButton((*group)[i], static_cast<int>(i) == value);
    }
}

void DDX_Text(CDataExchange* dx, int id, std::string& value) {
    dx->m_idLastControl = id;
    if (dx->m_bSaveAndValidate)
        value = dx->m_pDlgWnd->GetDlgItemText(id);
    else
        dx->m_pDlgWnd->SetDlgItemText(id, value);
}

void DDX_Text(CDataExchange* dx, int id, std::int64_t& value) {
    dx->m_idLastControl = id;
    if (!dx->m_bSaveAndValidate) {
        dx->m_pDlgWnd->SetDlgItemText(id, std::to_string(value));
        return;
    }
    // Parsing goes into a local, so a refused text leaves the caller's value untouched.
    std::int64_t read = 0;
    if (!ParseWhole(dx->m_pDlgWnd->GetDlgItemText(id), read)) {
        Message(dx, "Please enter an integer.");
        dx->Fail();
    }
    value = read;
}

// Runs the 64-bit version on a widened copy. When loading, that call has already filled the
// control; when saving, a text that is no number throws there and the range test below is not
// reached.
void DDX_Text(CDataExchange* dx, int id, int& value) {
    std::int64_t wide = value;
    DDX_Text(dx, id, wide);
    if (dx->m_bSaveAndValidate) {
        // Catches numbers that fit 64 bits but not an int: 3000000000 parses well yet exceeds
        // 2147483647, and the cast below would change it.
        if (wide < INT32_MIN || wide > INT32_MAX) {
            Message(dx, "Please enter an integer.");
            dx->Fail();
        }
        value = static_cast<int>(wide);
    }
}

// Both limits are allowed values: with 1 to 10, 10 passes and 11 shows the message and fails the
// pass. Nothing is checked while loading, so an out-of-range stored value can still be displayed.
void DDV_MinMaxLongLong(CDataExchange* dx, std::int64_t value, std::int64_t minValue, std::int64_t maxValue) {
    if (!dx->m_bSaveAndValidate || (value >= minValue && value <= maxValue))
        return;
    Message(dx, "Please enter an integer between " + std::to_string(minValue) + " and " + std::to_string(maxValue) +
                    ".");
    dx->Fail();
}

void DDV_MinMaxInt(CDataExchange* dx, int value, int minValue, int maxValue) {
    DDV_MinMaxLongLong(dx, value, minValue, maxValue);
}

// The limit itself is allowed: with maxChars 5, a size of 5 passes and 6 fails.
void DDV_MaxChars(CDataExchange* dx, const std::string& value, int maxChars) {
    if (!dx->m_bSaveAndValidate || static_cast<int>(value.size()) <= maxChars)
        return;
    Message(dx, "Please enter no more than " + std::to_string(maxChars) + " characters.");
    dx->Fail();
}

// ---- property page ----

CPropertyPage::CPropertyPage(UINT templateId, std::string caption)
    : m_nIDTemplate(templateId), m_strCaption(std::move(caption)) {}

CPropertyPage::~CPropertyPage() = default;

// Creates the page's widget and controls once; later calls return TRUE at once and leave the
// controls and what was typed into them alone.
BOOL CPropertyPage::CreatePage(CTreePropSheet* sheet, QWidget* parent) {
    if (m_bCreated)
        return TRUE;
    auto* widget = new QWidget(parent);
    // Until Attach succeeds the new widget belongs to no page object, so it is deleted here on
    // failure. The page stays uncreated and a later call may try again.
    if (!Attach(widget)) {
        delete widget;
        return FALSE;
    }
    m_pSheet = sheet;
    m_pLayout = m_pPageLayout = new QVBoxLayout(widget);
    CreateControls();
    // CreateControls may have left a nested layout chosen through SetBuildLayout. Going back to
    // the page's own layout makes later rows land there, and the stretch keeps the rows packed at
    // the top when the page is taller than its content.
    m_pLayout = m_pPageLayout;
    m_pPageLayout->addStretch(1);
    // Must be set before OnInitDialog: UpdateData returns FALSE while the page is not created, so
    // the controls would stay unfilled.
    m_bCreated = TRUE;
    OnInitDialog();
    return TRUE;
}

// Returns the page to its state before CreatePage, so that it can be created again. The layout
// pointers must go because their layouts die with the widget, and the group list because AddRadio
// derives its group names from the list's length.
void CPropertyPage::ReleasePage() {
    if (GetSafeHwnd())
        DestroyWindow();
    m_bCreated = FALSE;
    m_bShown = FALSE;
    m_pSheet = nullptr;
    m_pLayout = m_pPageLayout = nullptr;
    m_radioGroups.clear();
    m_spins.clear();
}

// The first load: copies the page's variables into the controls. An override that drops this call
// has to fill the controls itself.
BOOL CPropertyPage::OnInitDialog() {
    UpdateData(FALSE);
    return TRUE;
}

// Saves the controls into the variables. FALSE, from a failed check, keeps the sheet on this page
// and also stops OK.
BOOL CPropertyPage::OnKillActive() {
    return UpdateData(TRUE);
}

void CPropertyPage::OnHelp() {
    if (HelpHandler())
        HelpHandler()(GetHelpContext());
}

// TRUE moves control contents into the variables, FALSE the other way. A failed check ends the
// pass at that point without rollback: values exchanged before the failing one keep their new
// contents.
BOOL CPropertyPage::UpdateData(BOOL saveAndValidate) {
    if (!m_bCreated)
        return FALSE;
    CDataExchange dx(this, saveAndValidate);
    try {
        DoDataExchange(&dx);
    } catch (const ExchangeFailed&) {
        return FALSE;
    }
    return TRUE;
}

// Searches all descendants, so controls inside nested holders, such as the edit of a spin row, are
// found too. Zero is refused because a widget without the id property also reads as 0 and would
// match. With duplicate ids the first one found wins.
QWidget* CPropertyPage::GetDlgItem(int id) const {
    QWidget* page = GetWidget();
    if (!page || id == 0)
        return nullptr;
    for (QWidget* w : page->findChildren<QWidget*>())
        if (w->property("hrblCtrlId").toInt() == id)
            return w;
    return nullptr;
}

BOOL CPropertyPage::IsDlgButtonChecked(int id) const {
    auto* b = qobject_cast<QAbstractButton*>(GetDlgItem(id));
    return b && b->isChecked();
}

void CPropertyPage::CheckDlgButton(int id, BOOL checked) {
    if (auto* b = qobject_cast<QAbstractButton*>(GetDlgItem(id))) {
        // Unchecking one radio button of an exclusive group needs the group's leave.
        QButtonGroup* group = b->group();
        bool exclusive = group && group->exclusive();
        if (exclusive && !checked)
            group->setExclusive(false);
        b->setChecked(checked != FALSE);
        // Exclusivity comes back only after the button is unchecked. The group may then have no
        // checked button, which DDX_Radio needs to show -1.
        if (exclusive && !checked)
            group->setExclusive(true);
    }
}

// Picks the setter by the widget's type; other types and unknown ids are ignored. On a line edit
// setText does not emit textEdited, so loading values does not mark the page as modified. A combo
// that is not editable ignores the text.
void CPropertyPage::SetDlgItemText(int id, const std::string& text) {
    QWidget* w = GetDlgItem(id);
    if (auto* e = qobject_cast<QLineEdit*>(w))
        e->setText(Q(text));
    else if (auto* c = qobject_cast<QComboBox*>(w))
        c->setEditText(Q(text));
    else if (auto* l = qobject_cast<QLabel*>(w))
        SetLabelText(l, text);
    else if (auto* b = qobject_cast<QAbstractButton*>(w))
        b->setText(ControlText(text));
}

std::string CPropertyPage::GetDlgItemText(int id) const {
    QWidget* w = GetDlgItem(id);
    if (auto* e = qobject_cast<QLineEdit*>(w))
        return e->text().toStdString();
    if (auto* c = qobject_cast<QComboBox*>(w))
        return c->currentText().toStdString();
    if (auto* l = qobject_cast<QLabel*>(w))
        return l->text().toStdString();
    if (auto* b = qobject_cast<QAbstractButton*>(w))
        return b->text().toStdString();
    return {};
}

void CPropertyPage::EnableDlgItem(int id, BOOL enable) {
    if (QWidget* w = GetDlgItem(id))
        w->setEnabled(enable != FALSE);
}

BOOL CPropertyPage::IsDlgItemEnabled(int id) const {
    QWidget* w = GetDlgItem(id);
    return w && w->isEnabled();
}

void CPropertyPage::ShowDlgItem(int id, BOOL show) {
    if (QWidget* w = GetDlgItem(id))
        w->setVisible(show != FALSE);
}

// Asks for the control's own hidden flag rather than isVisible, which is also false when a parent
// is hidden, as on a page that is not the stack's current one.
BOOL CPropertyPage::IsDlgItemShown(int id) const {
    QWidget* w = GetDlgItem(id);
    return w && !w->isHidden();
}

int CPropertyPage::GetDlgItemCurSel(int id) const {
    auto* combo = qobject_cast<QComboBox*>(GetDlgItem(id));
    return combo ? combo->currentIndex() : -1;
}

void CPropertyPage::SetDlgItemCurSel(int id, int index) {
    if (auto* combo = qobject_cast<QComboBox*>(GetDlgItem(id)))
        combo->setCurrentIndex(index);
}

// Acts as the user's choice from the list. setCurrentIndex alone does not emit activated, so the
// signal is emitted by hand to run the handler connected in AddCombo. An index outside the list
// does nothing.
void CPropertyPage::ChooseDlgItemIndex(int id, int index) {
    auto* combo = qobject_cast<QComboBox*>(GetDlgItem(id));
    if (!combo || index < 0 || index >= combo->count())
        return;
    combo->setCurrentIndex(index);
    emit combo->activated(index);
}

// click() emits clicked like a mouse press, which runs the connected handlers, and does nothing on
// a disabled button. CheckDlgButton, in contrast, changes the state without those handlers.
void CPropertyPage::ClickDlgItem(int id) {
    if (auto* b = qobject_cast<QAbstractButton*>(GetDlgItem(id)))
        b->click();
}

void CPropertyPage::TypeDlgItemText(int id, const std::string& text) {
    QWidget* w = GetDlgItem(id);
    if (auto* e = qobject_cast<QLineEdit*>(w)) {
        e->setText(Q(text));
        // setText does not emit textEdited, so it is emitted here to reach SetModified and
        // OnEditChange as real typing would.
        emit e->textEdited(e->text());
    } else if (auto* c = qobject_cast<QComboBox*>(w)) {
        c->setEditText(Q(text));
        SetModified(TRUE);
        OnEditChange(static_cast<UINT>(id));
    }
}

// Finds a group by its first id only: the group 10, 11, 12 is found by 10 but not by 11. The
// pointer refers into m_radioGroups, so it must not be kept across AddRadio or ReleasePage.
const std::vector<int>* CPropertyPage::RadioGroup(int firstId) const {
    for (const auto& group : m_radioGroups)
        if (!group.empty() && group.front() == firstId)
            return &group;
    return nullptr;
}

void CPropertyPage::Register(QWidget* control, int id) {
    CDialog::SetDlgCtrlID(control, id);
}

// Puts the control into the current build layout, alone or between its label and suffix. The
// label's buddy is the widget that takes the focus, by default the control; AlignLabels finds
// labels by that buddy. The suffix gets none, so it is not aligned.
void CPropertyPage::AddRow(QWidget* control, const std::string& label, const std::string& suffix, QWidget* buddy) {
    if (label.empty() && suffix.empty()) {
        m_pLayout->addWidget(control);
        return;
    }
    auto* row = new QHBoxLayout;
    if (!label.empty())
        row->addWidget(MakeLabel(label, buddy ? buddy : control));
    row->addWidget(control, 1);
    if (!suffix.empty())
        row->addWidget(MakeLabel(suffix, nullptr));
    m_pLayout->addLayout(row);
}

QLabel* CPropertyPage::AddLabel(int id, const std::string& text) {
    auto* label = MakeLabel(text, nullptr);
    label->setWordWrap(true);
    Register(label, id);
    AddRow(label, {}, {});
    return label;
}

QCheckBox* CPropertyPage::AddCheck(int id, const std::string& text) {
    auto* box = new QCheckBox(ControlText(text));
    Register(box, id);
    // clicked comes from the user or click(), not from setChecked, so loading values through
    // DDX_Check does not mark the page as modified.
    QObject::connect(box, &QCheckBox::clicked, [this, id] {
        SetModified(TRUE);
        OnCommand(static_cast<UINT>(id));
    });
    AddRow(box, {}, {});
    return box;
}

// Adds the button to the latest group, or to a new one when groupStart is set or no group exists
// yet. The order of the calls thus fixes the index that DDX_Radio exchanges.
QRadioButton* CPropertyPage::AddRadio(int id, const std::string& text, BOOL groupStart) {
    auto* button = new QRadioButton(ControlText(text));
    Register(button, id);
    if (groupStart || m_radioGroups.empty())
        m_radioGroups.emplace_back();
    m_radioGroups.back().push_back(id);
    // One exclusive Qt group per radio group, so groups on one page stay apart.
    QWidget* page = GetWidget();
    // The group's name is its number: while m_radioGroups holds two groups, buttons join "radio2".
    // The first button of a group finds no such object and creates it as a child of the page, so
    // it is destroyed with the page.
    auto* group = page->findChild<QButtonGroup*>(QString("radio%1").arg(m_radioGroups.size()));
    if (!group) {
        group = new QButtonGroup(page);
        group->setObjectName(QString("radio%1").arg(m_radioGroups.size()));
    }
    group->addButton(button);
    QObject::connect(button, &QRadioButton::clicked, [this, id] {
        SetModified(TRUE);
        OnCommand(static_cast<UINT>(id));
    });
    AddRow(button, {}, {});
    return button;
}

QLineEdit* CPropertyPage::AddEdit(int id, const std::string& label, const std::string& suffix, BOOL password) {
    auto* edit = new QLineEdit;
    Register(edit, id);
    if (password)
        edit->setEchoMode(QLineEdit::Password);
    QObject::connect(edit, &QLineEdit::textEdited, [this, id] {
        SetModified(TRUE);
        OnEditChange(static_cast<UINT>(id));
    });
    AddRow(edit, label, suffix);
    return edit;
}

// Builds an edit with up and down buttons next to it. The two have separate ids: id reaches the
// text, spinId the pair of buttons and the range in m_spins.
QLineEdit* CPropertyPage::AddSpinEdit(int id, int spinId, const std::string& label, int low, int high,
                                      const std::string& suffix) {
    auto* edit = new QLineEdit;
    Register(edit, id);
    QObject::connect(edit, &QLineEdit::textEdited, [this, id] {
        SetModified(TRUE);
        OnEditChange(static_cast<UINT>(id));
    });
    auto* spin = new QWidget;
    Register(spin, spinId);
    auto* buttons = new QHBoxLayout(spin);
    buttons->setContentsMargins(0, 0, 0, 0);
    m_spins.push_back({spinId, id, low, high});
    for (int step : {1, -1}) {
        auto* b = new QToolButton;
        b->setArrowType(step > 0 ? Qt::UpArrow : Qt::DownArrow);
        buttons->addWidget(b);
        // The lambda captures spinId and looks the range up at each click, so limits changed later
        // by SetSpinRange take effect.
        QObject::connect(b, &QToolButton::clicked, [this, spinId, step] {
            for (const SpinRange& s : m_spins) {
                if (s.spinId != spinId)
                    continue;
                // The low limit stands in when the text is no number. With the range 1 to 10, "10"
                // and up gives 11, cut back to 10; "abc" and up gives 1 + 1 = 2; "500" and down
                // gives 499, cut to 10.
                std::int64_t value = s.low;
                ParseWhole(GetDlgItemText(s.editId), value);
                value = std::max<std::int64_t>(s.low, std::min<std::int64_t>(s.high, value + step));
                SetDlgItemText(s.editId, std::to_string(value));
                // SetDlgItemText does not emit textEdited, so the change has to be marked here.
                SetModified(TRUE);
            }
        });
    }
    auto* holder = new QWidget;
    auto* row = new QHBoxLayout(holder);
    row->setContentsMargins(0, 0, 0, 0);
    row->addWidget(edit, 1);
    row->addWidget(spin);
    // The edit is passed as buddy because the holder is only a container; otherwise the label
    // would point at the container and AlignLabels would not match it to the edit's id.
    AddRow(holder, label, suffix, edit);
    return edit;
}

QWidget* CPropertyPage::AddDateTimePicker(int id, const std::string& label, DWORD style) {
    QWidget* picker = CreateDateTimeControl(style);
    Register(picker, id);
    // The label's buddy is the picker's inner widget named "edit"; if there is none, AddRow falls
    // back to the picker itself.
    AddRow(picker, label, {}, picker->findChild<QWidget*>("edit"));
    return picker;
}

// Gives the labels of the listed controls the width of the widest, so that their fields start in
// one column: widths of 60, 85 and 40 all become at least 85. Call it after the controls are
// added; ids not found are skipped.
void CPropertyPage::AlignLabels(std::initializer_list<int> ids) {
    QWidget* page = GetWidget();
    if (!page)
        return;
    std::vector<QLabel*> labels;
    int width = 0;
    for (int id : ids) {
        QWidget* control = GetDlgItem(id);
        if (!control)
            continue;
        QWidget* field = control->findChild<QWidget*>("edit");
        for (QLabel* label : page->findChildren<QLabel*>()) {
            // The buddy is the control or its inner "edit" widget. The test for null comes first
            // because field is often null, and a label without a buddy, such as a suffix, would
            // then compare equal to it.
            if (label->buddy() && (label->buddy() == control || label->buddy() == field)) {
                labels.push_back(label);
                width = std::max(width, label->sizeHint().width());
            }
        }
    }
    for (QLabel* label : labels)
        label->setMinimumWidth(width);
}

// Directs the following Add* calls into another layout; null goes back to the page's own. The
// caller has to place the given layout on the page.
void CPropertyPage::SetBuildLayout(QBoxLayout* layout) {
    m_pLayout = layout ? layout : m_pPageLayout;
}

// Changes the limits for later clicks only. The number now in the edit stays, even outside the new
// range, until a button is pressed.
void CPropertyPage::SetSpinRange(int spinId, int low, int high) {
    for (SpinRange& s : m_spins)
        if (s.spinId == spinId) {
            s.low = low;
            s.high = high;
        }
}

QPushButton* CPropertyPage::AddButton(int id, const std::string& text) {
    auto* button = new QPushButton(ControlText(text));
    Register(button, id);
    // A push button runs its command but does not mark the page as modified, unlike the checks and
    // radios; a command that changes data calls SetModified itself.
    QObject::connect(button, &QPushButton::clicked, [this, id] { OnCommand(static_cast<UINT>(id)); });
    AddRow(button, {}, {});
    return button;
}

QComboBox* CPropertyPage::AddCombo(int id, const std::string& label, BOOL editable) {
    auto* combo = new QComboBox;
    combo->setEditable(editable != FALSE);
    Register(combo, id);
    if (editable)
        QObject::connect(combo, &QComboBox::editTextChanged, [this] { SetModified(TRUE); });
    // activated is emitted for the user's choice, not for setCurrentIndex, so SetDlgItemCurSel
    // does not run OnCommand.
    QObject::connect(combo, qOverload<int>(&QComboBox::activated), [this, id](int) {
        SetModified(TRUE);
        OnCommand(static_cast<UINT>(id));
    });
    AddRow(combo, label, {});
    return combo;
}

// No signal is connected here, so selecting rows neither marks the page as modified nor calls
// OnCommand; a page that needs this connects to the returned list.
QListWidget* CPropertyPage::AddList(int id, BOOL multiSelect) {
    auto* list = new QListWidget;
    list->setSelectionMode(multiSelect ? QAbstractItemView::MultiSelection : QAbstractItemView::SingleSelection);
    Register(list, id);
    AddRow(list, {}, {});
    return list;
}

// ---- sheet ----

CTreePropSheet::CTreePropSheet(std::string caption, HWND parent, DWORD flags)
    : CDialog(std::move(caption)), m_hParent(parent), m_dwFlags(flags) {
    // The window exists from the start, so pages of other subsystems can
    // find the sheet by its handle while it is being filled.
    MakeDialog(parent);
}

// Pages are released first, while the dialog that holds their widgets still exists. The page
// objects are not deleted, as the sheet does not own them, but they must still be alive here. The
// QPointer becomes null if DestroyWindow deletes the dialog, which prevents a second delete.
CTreePropSheet::~CTreePropSheet() {
    QPointer<QDialog> dialog(Dialog());
    for (CPropertyPage* page : m_pages)
        page->ReleasePage();
    DestroyWindow();
    delete dialog.data();
}

// Null and a page already in the sheet are ignored. Once the window is built the tree is made
// anew, which also resizes m_items to match m_pages.
void CTreePropSheet::AddPage(CPropertyPage* page) {
    if (!page || GetPageIndex(page) >= 0)
        return;
    m_pages.push_back(page);
    if (m_pTree)
        BuildTree();
}

CPropertyPage* CTreePropSheet::GetPage(int index) const {
    return index >= 0 && index < GetPageCount() ? m_pages[static_cast<std::size_t>(index)] : nullptr;
}

int CTreePropSheet::GetPageIndex(const CPropertyPage* page) const {
    for (std::size_t i = 0; i < m_pages.size(); ++i)
        if (m_pages[i] == page)
            return static_cast<int>(i);
    return -1;
}

// Builds the frame once; m_pTree being set marks it as done. m_bWizard is read only at that
// moment, so it must be set before the first call, which SetActivePage, MakeAllPages and DoModal
// all make.
void CTreePropSheet::BuildWindow() {
    QDialog* dialog = Dialog();
    if (!dialog || m_pTree)
        return;
    dialog->setWindowTitle(QString::fromUtf8(m_strTitle));
    auto* outer = new QVBoxLayout(dialog);
    auto* body = new QHBoxLayout;
    m_pTree = new QTreeWidget;
    m_pTree->setHeaderHidden(true);
    m_pTree->setMinimumWidth(180);
    m_pStack = new QStackedWidget;
    body->addWidget(m_pTree);
    body->addWidget(m_pStack, 1);
    outer->addLayout(body, 1);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    if (m_bWizard) {
        // The wizard hides the tree but still fills it, because SetActivePage works with m_items
        // and the tree's current row in both modes.
        m_pTree->hide();
        BuildWizardButtons(buttons);
        outer->addLayout(buttons);
        QObject::connect(dialog, &QDialog::rejected, [this] {
            if (!m_bEnded)
                PressCancel();
        });
        BuildTree();
        return;
    }
    auto* ok = new QPushButton("OK");
    auto* cancel = new QPushButton("Cancel");
    auto* help = new QPushButton("Help");
    ok->setDefault(true);
    buttons->addWidget(ok);
    buttons->addWidget(cancel);
    buttons->addWidget(help);
    outer->addLayout(buttons);
    QObject::connect(ok, &QPushButton::clicked, [this] { PressOK(); });
    QObject::connect(cancel, &QPushButton::clicked, [this] { PressCancel(); });
    QObject::connect(help, &QPushButton::clicked, [this] { PressHelp(); });
    // Esc and the window's close button count as Cancel.
    QObject::connect(dialog, &QDialog::rejected, [this] {
        if (!m_bEnded)
            PressCancel();
    });
    QObject::connect(m_pTree, &QTreeWidget::currentItemChanged, [this] { OnTreeSelection(); });
    BuildTree();
}

void CTreePropSheet::BuildWizardButtons(QBoxLayout* buttons) {
    m_pBack = new QPushButton(ControlText("< &Back"));
    m_pNext = new QPushButton(ControlText("&Next >"));
    m_pFinish = new QPushButton(ControlText("&Finish"));
    auto* cancel = new QPushButton("Cancel");
    auto* help = new QPushButton("Help");
    for (QPushButton* b : {m_pBack, m_pNext, m_pFinish, cancel, help})
        buttons->addWidget(b);
    QObject::connect(m_pBack, &QPushButton::clicked, [this] { PressBack(); });
    QObject::connect(m_pNext, &QPushButton::clicked, [this] { PressNext(); });
    QObject::connect(m_pFinish, &QPushButton::clicked, [this] { PressFinish(); });
    QObject::connect(cancel, &QPushButton::clicked, [this] { PressCancel(); });
    QObject::connect(help, &QPushButton::clicked, [this] { PressHelp(); });
    // Applies flags that were stored before the buttons existed.
    SetWizardButtons(m_dwWizardButtons);
}

// Finish takes the place of Next: with PSWIZB_BACK and PSWIZB_FINISH, Back is enabled, Next hidden
// and Finish shown as the default button. Before the buttons exist only the flags are stored. The
// Press* methods test the same flags, so calls from code obey them too.
void CTreePropSheet::SetWizardButtons(DWORD flags) {
    m_dwWizardButtons = flags;
    if (!m_pBack)
        return;
    const bool finish = (flags & PSWIZB_FINISH) != 0;
    m_pBack->setEnabled((flags & PSWIZB_BACK) != 0);
    m_pNext->setVisible(!finish);
    m_pNext->setEnabled((flags & PSWIZB_NEXT) != 0);
    m_pFinish->setVisible(finish);
    (finish ? m_pFinish : m_pNext)->setDefault(true);
}

// Turns a page's answer into a page index. 0 means the neighbour: on page 2 with step -1 the
// result is 1. Another answer names a page by its template id. An unknown id gives -1, which
// SetActivePage refuses, as it does a step past either end.
int CTreePropSheet::WizardTarget(LRESULT answer, int step) const {
    if (answer == 0)
        return m_nActive + step;
    for (std::size_t i = 0; i < m_pages.size(); ++i)
        if (static_cast<LRESULT>(m_pages[i]->GetTemplateId()) == answer)
            return static_cast<int>(i);
    return -1;
}

BOOL CTreePropSheet::PressBack() {
    CPropertyPage* page = GetActivePage();
    if (m_bEnded || !page || !(m_dwWizardButtons & PSWIZB_BACK))
        return FALSE;
    const LRESULT answer = page->OnWizardBack();
    if (answer == -1)
        return FALSE;
    // Going back also passes through SetActivePage, so the current page's OnKillActive can still
    // refuse the move.
    return SetActivePage(WizardTarget(answer, -1));
}

BOOL CTreePropSheet::PressNext() {
    CPropertyPage* page = GetActivePage();
    if (m_bEnded || !page || !(m_dwWizardButtons & PSWIZB_NEXT) || (m_dwWizardButtons & PSWIZB_FINISH))
        return FALSE;
    const LRESULT answer = page->OnWizardNext();
    if (answer == -1)
        return FALSE;
    return SetActivePage(WizardTarget(answer, 1));
}

// The active page alone decides through OnWizardFinish; neither OnKillActive nor the pages' OnOK
// is called on this path.
BOOL CTreePropSheet::PressFinish() {
    CPropertyPage* page = GetActivePage();
    if (m_bEnded || !page || !(m_dwWizardButtons & PSWIZB_FINISH))
        return FALSE;
    if (!page->OnWizardFinish())
        return FALSE;
    EndSheet(ID_WIZFINISH);
    return TRUE;
}

// Rebuilds all rows from the captions, where "::" separates levels. m_bInSelection is held
// throughout, since clearing and selecting change the current row and would otherwise make
// OnTreeSelection switch pages.
void CTreePropSheet::BuildTree() {
    m_bInSelection = TRUE;
    m_pTree->clear();
    m_items.assign(m_pages.size(), nullptr);
    // Nodes by their path; a parent named only by its children's captions
    // gets a node of its own that shows its first child.
    std::map<std::string, QTreeWidgetItem*> nodes;
    for (std::size_t i = 0; i < m_pages.size(); ++i) {
        const std::string& caption = m_pages[i]->GetCaption();
        QTreeWidgetItem* parent = nullptr;
        std::size_t start = 0;
        std::string path;
        for (;;) {
            // For "A::B" the first pass takes "A" and moves start to 3; the second takes "B",
            // finds no further separator and stores the page's index on the node "A::B".
            std::size_t sep = caption.find("::", start);
            std::string part = caption.substr(start, sep == std::string::npos ? std::string::npos : sep - start);
            path += (path.empty() ? "" : "::") + part;
            QTreeWidgetItem* node = nodes.count(path) ? nodes[path] : nullptr;
            if (!node) {
                node = parent ? new QTreeWidgetItem(parent) : new QTreeWidgetItem(m_pTree);
                node->setText(0, QString::fromUtf8(part));
                node->setData(0, Qt::UserRole, -1);
                nodes[path] = node;
            }
            if (sep == std::string::npos) {
                // Replaces the -1 of a new node. If a child's caption created this node earlier,
                // it now becomes a page's own row and no longer leads to its first child.
                node->setData(0, Qt::UserRole, static_cast<int>(i));
                m_items[i] = node;
                break;
            }
            parent = node;
            start = sep + 2;
        }
    }
    m_pTree->expandAll();
    if (m_nActive >= 0 && m_items[static_cast<std::size_t>(m_nActive)])
        m_pTree->setCurrentItem(m_items[static_cast<std::size_t>(m_nActive)]);
    m_bInSelection = FALSE;
}

// Lists the full paths in the order shown, each parent before its children. The result is empty
// until the window is built.
std::vector<std::string> CTreePropSheet::TreeOrder() const {
    std::vector<std::string> order;
    if (!m_pTree)
        return order;
    std::function<void(QTreeWidgetItem*, const std::string&)> walk = [&](QTreeWidgetItem* item,
                                                                          const std::string& prefix) {
        std::string path = prefix + (prefix.empty() ? "" : "::") + item->text(0).toStdString();
        order.push_back(path);
        for (int c = 0; c < item->childCount(); ++c)
            walk(item->child(c), path);
    };
    for (int t = 0; t < m_pTree->topLevelItemCount(); ++t)
        walk(m_pTree->topLevelItem(t), "");
    return order;
}

void CTreePropSheet::OnTreeSelection() {
    if (m_bInSelection)
        return;
    QTreeWidgetItem* item = m_pTree->currentItem();
    // A row without a page of its own holds -1; going down to the first child, repeatedly if
    // needed, finds the page to show.
    while (item && item->data(0, Qt::UserRole).toInt() < 0 && item->childCount() > 0)
        item = item->child(0);
    int index = item ? item->data(0, Qt::UserRole).toInt() : -1;
    if (index < 0 || index == m_nActive)
        return;
    if (!SetActivePage(index)) {
        // The page change was refused, so the highlight goes back to the page still shown. The
        // flag keeps this from being taken for a new selection.
        m_bInSelection = TRUE;
        if (m_nActive >= 0)
            m_pTree->setCurrentItem(m_items[static_cast<std::size_t>(m_nActive)]);
        m_bInSelection = FALSE;
    }
}

// Switches pages in a fixed order: the current page must agree to leave, then the new one is
// created if needed, and only then does m_nActive change. A refusal or failure therefore leaves
// the old page active. Choosing the active page again succeeds without validating it.
BOOL CTreePropSheet::SetActivePage(int index) {
    CPropertyPage* page = GetPage(index);
    if (!page)
        return FALSE;
    BuildWindow();
    if (index == m_nActive)
        return TRUE;
    if (CPropertyPage* current = GetActivePage()) {
        if (!current->OnKillActive())
            return FALSE;
    }
    if (!MakePage(page))
        return FALSE;
    // Marks the page as seen by the user; only such pages receive OnOK or OnCancel later.
    page->m_bShown = TRUE;
    m_nActive = index;
    m_pStack->setCurrentWidget(page->GetWidget());
    if (m_items[static_cast<std::size_t>(index)] && m_pTree->currentItem() != m_items[static_cast<std::size_t>(index)]) {
        m_bInSelection = TRUE;
        m_pTree->setCurrentItem(m_items[static_cast<std::size_t>(index)]);
        m_bInSelection = FALSE;
    }
    // Comes last, so the page's handler already finds itself active and may, for example, call
    // SetWizardButtons.
    page->OnSetActive();
    return TRUE;
}

BOOL CTreePropSheet::PressOK() {
    if (m_bEnded)
        return TRUE;
    if (m_bWizard) // Enter: the default button
        return (m_dwWizardButtons & PSWIZB_FINISH) ? PressFinish() : PressNext();
    // Only the active page is validated here; the other shown pages had to pass OnKillActive when
    // they were left.
    if (CPropertyPage* current = GetActivePage()) {
        if (!current->OnKillActive())
            return FALSE;
    }
    // Pages that were created just for measuring but not shown are passed over, so their OnOK does
    // not run.
    for (CPropertyPage* page : m_pages)
        if (page->WasShown())
            page->OnOK();
    m_bApplied = TRUE;
    EndSheet(IDOK);
    return TRUE;
}

// Does not validate, so wrong input cannot hold the sheet open. Variables already saved by leaving
// a page are not restored here; a page that needs that does it in OnCancel.
void CTreePropSheet::PressCancel() {
    if (m_bEnded)
        return;
    for (CPropertyPage* page : m_pages)
        if (page->WasShown())
            page->OnCancel();
    EndSheet(IDCANCEL);
}

// Creates a page on first need and adds it to the stack once; the WasCreated test prevents a
// second addWidget.
BOOL CTreePropSheet::MakePage(CPropertyPage* page) {
    if (page->WasCreated())
        return TRUE;
    if (!page->CreatePage(this, m_pStack))
        return FALSE;
    m_pStack->addWidget(page->GetWidget());
    return TRUE;
}

// Creating a page runs its OnInitDialog, so even pages the user does not visit load their data
// here. They do not count as shown.
void CTreePropSheet::MakeAllPages() {
    BuildWindow();
    for (CPropertyPage* page : m_pages)
        MakePage(page);
}

void CTreePropSheet::PressHelp() {
    if (CPropertyPage* page = GetActivePage())
        page->OnHelp();
}

void CTreePropSheet::EndSheet(int result) {
    EndDialog(result);
}

int CTreePropSheet::DoModal() {
    if (!Dialog())
        return IDCANCEL;
    BuildWindow();
    // The result of an earlier run is cleared, so the sheet can be run again. IDCANCEL stands
    // unless the sheet is ended with another result.
    m_bEnded = false;
    m_bApplied = FALSE;
    m_nResult = IDCANCEL;
    // An active page chosen before DoModal is kept; otherwise the sheet opens on the first page.
    if (m_nActive < 0 && !m_pages.empty())
        SetActivePage(0);
    // The stack is as large as its largest page, so the sheet keeps one
    // size from page to page and no page is cut.
    MakeAllPages();
    FixSizeUnlessResizable();
    int answer = RunModalGate(m_hParent);
    // Reached with the sheet still open when the gate returned an answer without a button press.
    // OK and Finish both try PressFinish, which also needs the PSWIZB_FINISH flag; any other
    // answer, or a refusal, cancels.
    if (!m_bEnded && m_bWizard) {
        if ((answer != IDOK && answer != ID_WIZFINISH) || !PressFinish())
            PressCancel();
    }
    if (!m_bEnded) {
        // The gate answered without the sheet's own loop (a scripted answer):
        // OK acts as the button; if a page refuses, nobody is left to mend it.
        if (answer == IDOK && !PressOK())
            PressCancel();
        else if (answer != IDOK)
            PressCancel();
    }
    return m_nResult;
}

} // namespace win
