// The tree property sheet: a modal dialog whose pages are arranged in a tree
// by their captions ("Parent::Child"), with a page stack beside the tree and
// OK, Cancel and Help below. Pages are the class library's property pages:
// built in code, their controls found by dialog item id, with data exchange
// (DDX_/DDV_) that fills the controls and reads them back with validation.
//
// Model: the sheet does not own its pages (the caller keeps them, usually on
// its stack, and they must outlive DoModal). A page's window is made the
// first time the page is shown, and DoModal makes those not yet made before
// the sheet opens, so that the sheet takes the size of its largest page and
// keeps it from page to page. Leaving a page validates it (a failed check
// shows the class library's message and keeps the page), OK validates the
// page shown and then calls OnOK of every page that was ever shown, in the
// order the pages were added (made but never shown pages are left alone);
// Cancel calls OnCancel of the same pages. DoModal passes
// the modal gate (kind Dialog, caption the sheet's caption): a scripted IDOK
// acts as the OK button on the first page as it was filled.
//
// Wizard mode (SetWizardMode before DoModal): no tree; the pages follow one
// another with Back, Next (or Finish in its place) and Cancel, each page
// setting which of them it offers when it becomes active. Next and Back ask
// the page first (OnWizardNext, OnWizardBack: 0 the neighbouring page, -1
// stay, or the template number of the page to jump to); leaving a page by
// Next validates it as leaving any page does. Finish asks the page
// (OnWizardFinish) and ends the sheet with ID_WIZFINISH; no OnOK is called.
// A scripted IDOK or ID_WIZFINISH presses Finish on the first page.
//
// Threads: GUI thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

#include "platform/ui/dialog.h"

class QTreeWidget;
class QTreeWidgetItem;
class QStackedWidget;
class QBoxLayout;
class QLineEdit;
class QCheckBox;
class QRadioButton;
class QPushButton;
class QComboBox;
class QListWidget;
class QLabel;

namespace win {

constexpr UINT ID_HELP = 57670;
// Sheet flag: no Apply button (ours never has one).
constexpr DWORD PSH_NOAPPLYNOW = 0x00000080;
// Wizard buttons (SetWizardButtons) and the end code of Finish.
constexpr DWORD PSWIZB_BACK = 0x1;
constexpr DWORD PSWIZB_NEXT = 0x2;
constexpr DWORD PSWIZB_FINISH = 0x4;
constexpr int ID_WIZFINISH = 0x3025;

class CPropertyPage;
class CTreePropSheet;

// One data exchange pass. A failed check has shown its message already and
// ends the pass (UpdateData answers FALSE).
class HRBL_UI_API CDataExchange {
public:
    CDataExchange(CPropertyPage* page, BOOL saveAndValidate) : m_pDlgWnd(page), m_bSaveAndValidate(saveAndValidate) {}
    // Shows nothing; marks the pass failed and ends it.
    [[noreturn]] void Fail();

    CPropertyPage* m_pDlgWnd;
    BOOL m_bSaveAndValidate;
    int m_idLastControl = 0;
};

HRBL_UI_API void DDX_Check(CDataExchange* dx, int id, int& value);
// value: the index of the checked button in the radio group that starts
// with the button id (-1 when none is checked).
HRBL_UI_API void DDX_Radio(CDataExchange* dx, int firstId, int& value);
HRBL_UI_API void DDX_Text(CDataExchange* dx, int id, std::string& value);
// Numbers: text that is not a whole number shows "Please enter an integer."
HRBL_UI_API void DDX_Text(CDataExchange* dx, int id, int& value);
HRBL_UI_API void DDX_Text(CDataExchange* dx, int id, std::int64_t& value);
// Only while saving: "Please enter an integer between <min> and <max>."
HRBL_UI_API void DDV_MinMaxInt(CDataExchange* dx, int value, int minValue, int maxValue);
HRBL_UI_API void DDV_MinMaxLongLong(CDataExchange* dx, std::int64_t value, std::int64_t minValue,
                                    std::int64_t maxValue);
// "Please enter no more than <max> characters."
HRBL_UI_API void DDV_MaxChars(CDataExchange* dx, const std::string& value, int maxChars);

class HRBL_UI_API CPropertyPage : public CWnd {
public:
    explicit CPropertyPage(UINT templateId, std::string caption = {});
    ~CPropertyPage() override;

    UINT GetTemplateId() const { return m_nIDTemplate; }
    const std::string& GetCaption() const { return m_strCaption; }
    void SetCaption(std::string caption) { m_strCaption = std::move(caption); }
    CTreePropSheet* GetParentSheet() const { return m_pSheet; }

    // What the sheet calls.
    virtual BOOL OnInitDialog(); // base: UpdateData(FALSE)
    virtual BOOL OnSetActive() { return TRUE; }
    virtual BOOL OnKillActive(); // base: UpdateData(TRUE)
    virtual void OnOK() {}
    virtual void OnCancel() {}
    // The Help button: the help topic of GetHelpContext.
    virtual void OnHelp();
    // The template number unless the page says otherwise.
    virtual DWORD GetHelpContext() const { return m_nIDTemplate; }
    // A click on a button, tick box or radio button of the page.
    virtual void OnCommand(UINT id) { (void)id; }
    // A change the user made in an edit.
    virtual void OnEditChange(UINT id) { (void)id; }
    // Wizard buttons: 0 goes to the neighbouring page, -1 stays, another
    // value is the template number of the page to go to.
    virtual LRESULT OnWizardBack() { return 0; }
    virtual LRESULT OnWizardNext() { return 0; }
    // TRUE ends the wizard.
    virtual BOOL OnWizardFinish() { return TRUE; }

    BOOL UpdateData(BOOL saveAndValidate = TRUE);
    virtual void DoDataExchange(CDataExchange* dx) { (void)dx; }

    void SetModified(BOOL changed = TRUE) { m_bModified = changed; }
    BOOL IsModified() const { return m_bModified; }
    // The page's window was made: when the sheet opened, or when it was
    // first shown.
    BOOL WasCreated() const { return m_bCreated; }
    // The page was shown at least once: only such pages reach OnOK and OnCancel.
    BOOL WasShown() const { return m_bShown; }

    // Controls by id, for the page and for tests.
    QWidget* GetDlgItem(int id) const;
    BOOL IsDlgButtonChecked(int id) const;
    void CheckDlgButton(int id, BOOL checked);
    void SetDlgItemText(int id, const std::string& text);
    std::string GetDlgItemText(int id) const;
    void EnableDlgItem(int id, BOOL enable);
    BOOL IsDlgItemEnabled(int id) const;
    // Shown or hidden with the page (not whether the page is on screen).
    void ShowDlgItem(int id, BOOL show);
    BOOL IsDlgItemShown(int id) const;
    // Combo boxes: the selected entry (-1 none) and choosing one.
    int GetDlgItemCurSel(int id) const;
    void SetDlgItemCurSel(int id, int index);
    // As the user does it: a click (checks a tick box or radio button and
    // reaches OnCommand), typing into an edit (replaces its text).
    void ClickDlgItem(int id);
    void TypeDlgItemText(int id, const std::string& text);
    // Picks a combo box entry and reaches OnCommand, as a selection change does.
    void ChooseDlgItemIndex(int id, int index);

    // Radio groups by their first button's id, in button order.
    const std::vector<int>* RadioGroup(int firstId) const;

protected:
    // Makes the controls into the page's layout; called once, before OnInitDialog.
    virtual void CreateControls() {}

    // Builders for CreateControls. A label of "" makes no label.
    QLabel* AddLabel(int id, const std::string& text);
    QCheckBox* AddCheck(int id, const std::string& text);
    // groupStart TRUE begins a new radio group.
    QRadioButton* AddRadio(int id, const std::string& text, BOOL groupStart = FALSE);
    QLineEdit* AddEdit(int id, const std::string& label = {}, const std::string& suffix = {}, BOOL password = FALSE);
    // An edit with up/down buttons (the spin's own id) that step its number
    // within the range; the edit still takes any text, checked on OK.
    QLineEdit* AddSpinEdit(int id, int spinId, const std::string& label, int low, int high,
                           const std::string& suffix = {});
    QPushButton* AddButton(int id, const std::string& text);
    QComboBox* AddCombo(int id, const std::string& label = {}, BOOL editable = TRUE);
    QListWidget* AddList(int id, BOOL multiSelect = TRUE);
    // A date-time picker (DTS_* style; see datetimectrl.h).
    QWidget* AddDateTimePicker(int id, const std::string& label, DWORD style);
    void SetSpinRange(int spinId, int low, int high);
    // The labels of these controls take one width, so their fields line up.
    void AlignLabels(std::initializer_list<int> ids);
    // Where the builders put their rows: the page's own column (null), or a
    // layout of the page's that the caller made (a row, a group box).
    void SetBuildLayout(QBoxLayout* layout);
    QBoxLayout* PageLayout() const { return m_pPageLayout; }

private:
    friend class CTreePropSheet;
    BOOL CreatePage(CTreePropSheet* sheet, QWidget* parent);
    // The sheet's window is going: the page can be made again by another sheet.
    void ReleasePage();
    // The label focuses the buddy (null: the control itself).
    void AddRow(QWidget* control, const std::string& label, const std::string& suffix, QWidget* buddy = nullptr);
    void Register(QWidget* control, int id);

    UINT m_nIDTemplate;
    std::string m_strCaption;
    CTreePropSheet* m_pSheet = nullptr;
    QBoxLayout* m_pLayout = nullptr;     // where builders add
    QBoxLayout* m_pPageLayout = nullptr; // the page's own column
    BOOL m_bModified = FALSE;
    BOOL m_bCreated = FALSE;
    BOOL m_bShown = FALSE;
    std::vector<std::vector<int>> m_radioGroups;
    struct SpinRange {
        int spinId, editId, low, high;
    };
    std::vector<SpinRange> m_spins;
};

class HRBL_UI_API CTreePropSheet : public CDialog {
public:
    CTreePropSheet(std::string caption, HWND parent = nullptr, DWORD flags = PSH_NOAPPLYNOW);
    ~CTreePropSheet() override;

    // Before DoModal; the page joins the tree under its caption.
    void AddPage(CPropertyPage* page);
    int GetPageCount() const { return static_cast<int>(m_pages.size()); }
    CPropertyPage* GetPage(int index) const;
    int GetPageIndex(const CPropertyPage* page) const;
    int GetActiveIndex() const { return m_nActive; }
    CPropertyPage* GetActivePage() const { return GetPage(m_nActive); }
    // Leaves the current page (its OnKillActive may refuse: FALSE) and shows
    // the page, making its window the first time.
    BOOL SetActivePage(int index);
    BOOL SetActivePage(const CPropertyPage* page) { return SetActivePage(GetPageIndex(page)); }

    int DoModal();
    // The buttons. PressOK: FALSE while the sheet stays open.
    BOOL PressOK();
    void PressCancel();
    void PressHelp();

    // The captions as the tree shows them, depth first ("General",
    // "General::Password", ..., "Connection", ...).
    std::vector<std::string> TreeOrder() const;
    QTreeWidget* Tree() const { return m_pTree; }
    // The end code of the last DoModal.
    int Result() const { return m_nResult; }

    // ---- wizard mode
    void SetWizardMode() { m_bWizard = TRUE; }
    BOOL IsWizardMode() const { return m_bWizard; }
    // PSWIZB_* of the active page; Finish takes Next's place.
    void SetWizardButtons(DWORD flags);
    DWORD GetWizardButtons() const { return m_dwWizardButtons; }
    // The buttons, as the user presses them; FALSE when the button is not
    // offered or the page stayed.
    BOOL PressBack();
    BOOL PressNext();
    BOOL PressFinish();
    DWORD Flags() const { return m_dwFlags; }

private:
    void BuildWindow();
    void BuildTree();
    void OnTreeSelection();
    void BuildWizardButtons(QBoxLayout* buttons);
    // The page a wizard button's answer names (0: the neighbour at step).
    int WizardTarget(LRESULT answer, int step) const;
    // Makes the page's window into the stack once; FALSE when it cannot be made.
    BOOL MakePage(CPropertyPage* page);
    // Every page's window, before the sheet opens, for the stack's size.
    void MakeAllPages();
    void EndSheet(int result);
    // The dialog's own OK and Cancel (Esc, the close box) are the sheet's.
    void OnOK() override { PressOK(); }
    void OnCancel() override { PressCancel(); }

    HWND m_hParent;
    DWORD m_dwFlags;
    std::vector<CPropertyPage*> m_pages;
    QTreeWidget* m_pTree = nullptr;
    QStackedWidget* m_pStack = nullptr;
    std::vector<QTreeWidgetItem*> m_items; // by page index
    int m_nActive = -1;
    BOOL m_bApplied = FALSE;
    BOOL m_bInSelection = FALSE;
    BOOL m_bWizard = FALSE;
    DWORD m_dwWizardButtons = PSWIZB_NEXT;
    QPushButton* m_pBack = nullptr;
    QPushButton* m_pNext = nullptr;
    QPushButton* m_pFinish = nullptr;
};

// What the pages' Help shows: installed by the program (a context number,
// the page's template number); without one Help does nothing.
HRBL_UI_API void SetContextHelpHandler(std::function<void(DWORD contextId)> handler);

} // namespace win
