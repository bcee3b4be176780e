// The small windows over Qt widgets and the text helpers.
#include "core/smallcontrols.h"

#include <algorithm>
#include <cctype>

#include <QComboBox>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QSplitter>

#include "platform/base/winapp.h"

// Keeps the first folder and the name and drops folders between them from the left until the path
// fits. With a maximum of 20, "/home/user/docs/file.txt" (24 characters) becomes
// "/home/.../file.txt" (18).
void AbbreviatePath(std::string& path, std::size_t maximum, bool keepName) {
    if (path.size() <= maximum)
        return;
    std::size_t slash = path.rfind('/');
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    // An absolute path stands where a path with a drive stood.
    if (name.size() <= maximum && !path.empty() && path[0] == '/') {
        // The head: the first folder when there is one before the name.
        std::string head;
        std::size_t second = path.find('/', 1);
        // In "/docs/longname" the slash found is the one before the name, so the head stays empty
        // and the result for a maximum of 13 is "/.../longname".
        if (second != std::string::npos && second < slash)
            head = path.substr(0, second);
        // The 4 stands for "/..." and the 1 for the slash before the name. Once this shortest form
        // fits, the loop below is sure to reach a fitting length; otherwise the bare name is used.
        if (head.size() + 4 + 1 + name.size() <= maximum) {
            std::string rest = path.substr(head.size()); // begins with '/'
            while (head.size() + 4 + rest.size() > maximum) {
                std::size_t next = rest.find('/', 1);
                if (next == std::string::npos)
                    break;
                rest.erase(0, next);
            }
            path = head + "/..." + rest;
        } else {
            path = name;
        }
        return;
    }
    // Reached for a name that is itself too long or a path that isn't absolute. With keepName the
    // result may still exceed the maximum.
    path = keepName ? name : std::string();
}

// ---- history combo box

namespace {

std::string Trim(const std::string& text, const char* blanks) {
    std::size_t first = text.find_first_not_of(blanks);
    if (first == std::string::npos)
        return {};
    std::size_t last = text.find_last_not_of(blanks);
    return text.substr(first, last - first + 1);
}

bool SameText(const std::string& a, const std::string& b) {
    // The sizes are compared first because std::equal takes the second range to be as long as the
    // first. tolower is undefined for negative values, hence the casts.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

void SplitEntry(const std::string& value, std::string& text, std::string& data) {
    // Only the first bar separates: "a|b|c" gives the text "a" and the data "b|c".
    std::size_t bar = value.find('|');
    text = bar == std::string::npos ? value : value.substr(0, bar);
    data = bar == std::string::npos ? std::string() : value.substr(bar + 1);
}

} // namespace

bool CHistoryComboEx::Create(QWidget* parent) {
    auto* combo = new QComboBox(parent);
    combo->setEditable(true);
    // Qt would otherwise add typed text to the list on Enter; here entries come in only through
    // InsertItem, which knows their data and icon.
    combo->setInsertPolicy(QComboBox::NoInsert);
    if (!Attach(combo)) {
        delete combo;
        return false;
    }
    return true;
}

QComboBox* CHistoryComboEx::Combo() const {
    return static_cast<QComboBox*>(GetWidget());
}

int CHistoryComboEx::GetCount() const {
    return Combo() ? Combo()->count() : 0;
}

std::string CHistoryComboEx::GetItemText(int index) const {
    return Combo() && index >= 0 && index < GetCount() ? Combo()->itemText(index).toStdString() : std::string();
}

std::string CHistoryComboEx::GetItemData(int index) const {
    return Combo() && index >= 0 && index < GetCount() ? Combo()->itemData(index).toString().toStdString()
                                                       : std::string();
}

std::string CHistoryComboEx::GetWindowText() const {
    return Combo() ? Combo()->currentText().toStdString() : std::string();
}

void CHistoryComboEx::SetWindowText(const std::string& text) {
    if (Combo())
        Combo()->setEditText(QString::fromStdString(text));
}

// Returns the former list to the caller. Only the first image is used, and only for items inserted
// afterwards.
std::vector<QIcon> CHistoryComboEx::SetImageList(std::vector<QIcon> images) {
    std::swap(m_images, images);
    return images;
}

// Callers must have checked that the combo exists.
void CHistoryComboEx::InsertItem(int index, const std::string& text, const std::string& data) {
    QIcon icon = m_images.empty() ? QIcon() : m_images.front();
    Combo()->insertItem(index, icon, QString::fromStdString(text), QString::fromStdString(data));
}

// With the prefix "File" the entries are stored as "File0", "File1" and so on, and the edit text
// as plain "File" unless a name of its own was given.
std::string CHistoryComboEx::EditTextName() const {
    if (!m_strLastTextName.empty())
        return m_strLastTextName;
    return m_strPrefix.empty() ? "Last" : m_strPrefix;
}

// Remembers where the history is stored, which AddString and SaveHistory rely on, and appends the
// entries to those already in the list. The returned edit text is the raw stored value, including
// any "|" and data.
std::string CHistoryComboEx::LoadHistory(const char* section, const char* prefix, bool keepEditText,
                                         const char* lastTextName) {
    win::CWinApp* app = win::AfxGetApp();
    if (!section || !prefix || !*section || !app || !Combo())
        return {};
    m_strSection = section;
    m_strPrefix = prefix;
    m_strLastTextName = lastTextName ? lastTextName : "";
    m_bKeepEditText = keepEditText;
    for (int n = 0;; ++n) {
        std::string value = app->GetProfileString(section, (m_strPrefix + std::to_string(n)).c_str(), "");
        // The first missing or empty value ends the list, so entries after a gap aren't loaded.
        if (value.empty())
            break;
        std::string text, data;
        SplitEntry(value, text, data);
        InsertItem(GetCount(), text, data);
    }
    if (!keepEditText)
        return {};
    std::string stored = app->GetProfileString(section, EditTextName().c_str(), "");
    std::string text, data;
    SplitEntry(stored, text, data);
    int found = FindItem(text, data, 0);
    if (found >= 0)
        Combo()->setCurrentIndex(found);
    return stored;
}

int CHistoryComboEx::FindItem(const std::string& text, const std::string& data, int first) const {
    // m_nMaximum is the highest index, not a count: with 9, ten items are searched.
    int last = std::min(GetCount(), m_nMaximum + 1);
    for (int i = std::max(first, 0); i < last; ++i) {
        if (SameText(GetItemText(i), text) && SameText(GetItemData(i), data))
            return i;
    }
    return -1;
}

// Without a loaded history the item is simply appended. With one, the newest entry goes to the
// front and becomes the selection.
int CHistoryComboEx::AddString(const std::string& text, const std::string& data) {
    if (!Combo())
        return -1;
    if (m_strSection.empty() || m_strPrefix.empty()) {
        InsertItem(GetCount(), text, data);
        return GetCount() - 1;
    }
    std::string trimmed = Trim(text, " ");
    InsertItem(0, trimmed, data);
    // The search starts at 1 to pass over the entry just inserted, which would otherwise match
    // itself and be removed.
    int older = FindItem(trimmed, data, 1);
    if (older >= 0)
        Combo()->removeItem(older);
    Combo()->setCurrentIndex(0);
    return 0;
}

void CHistoryComboEx::SaveHistory(bool addEditTextFirst) {
    win::CWinApp* app = win::AfxGetApp();
    if (m_strSection.empty() || !app || !Combo())
        return;
    // Done before the loop so that the typed text is saved as entry 0. It serves as text and data
    // alike and is therefore stored as "text|text".
    if (addEditTextFirst) {
        std::string text = Trim(GetWindowText(), " \t\r\n");
        if (!text.empty())
            AddString(text, text);
    }
    int count = std::min(GetCount(), m_nMaximum + 1);
    for (int i = 0; i < count; ++i) {
        std::string value = GetItemText(i);
        if (!GetItemData(i).empty())
            value += "|" + GetItemData(i);
        app->WriteProfileString(m_strSection.c_str(), (m_strPrefix + std::to_string(i)).c_str(), value.c_str());
    }
    // Uses the same "text|data" form as the entries, so that LoadHistory can split it and find the
    // matching item.
    if (m_bKeepEditText) {
        std::string value = GetWindowText();
        int selected = Combo()->currentIndex();
        if (selected >= 0 && !GetItemData(selected).empty())
            value += "|" + GetItemData(selected);
        app->WriteProfileString(m_strSection.c_str(), EditTextName().c_str(), value.c_str());
    }
}

// The visible list is always emptied; the stored values go only on request and only after
// LoadHistory has set the section.
void CHistoryComboEx::ClearHistory(bool deleteStored) {
    if (Combo())
        Combo()->clear();
    win::CWinApp* app = win::AfxGetApp();
    if (!deleteStored || !app || m_strSection.empty())
        return;
    // A null value deletes the entry, where an empty string would keep its name. The last index is
    // included, matching the range SaveHistory can write.
    for (int i = 0; i <= m_nMaximum; ++i)
        app->WriteProfileString(m_strSection.c_str(), (m_strPrefix + std::to_string(i)).c_str(), nullptr);
    app->WriteProfileString(m_strSection.c_str(), EditTextName().c_str(), nullptr);
}

// ---- static text with its own colour

bool CStaticColor::Create(QWidget* parent, const std::string& text) {
    auto* label = new QLabel(QString::fromStdString(text), parent);
    if (!Attach(label)) {
        delete label;
        return false;
    }
    Apply();
    return true;
}

void CStaticColor::SetColors(win::COLORREF normal, win::COLORREF alternate) {
    m_crNormal = normal;
    m_crAlternate = alternate;
    Apply();
}

void CStaticColor::UseAlternate(bool alternate) {
    m_bAlternate = alternate;
    Apply();
}

void CStaticColor::Apply() {
    auto* label = static_cast<QLabel*>(GetWidget());
    if (!label)
        return;
    win::COLORREF c = TextColor();
    // The palette is changed as a copy and set back, so the label's other colours survive.
    QPalette palette = label->palette();
    // A COLORREF holds red in its lowest byte and blue in its third: 0x0000FF gives QColor(255, 0,
    // 0).
    palette.setColor(QPalette::WindowText, QColor(c & 0xFF, (c >> 8) & 0xFF, (c >> 16) & 0xFF));
    label->setPalette(palette);
    label->setAutoFillBackground(false); // transparent background
}

// ---- flat splitter

bool CFlatSplitterWnd::CreateFlat(QWidget* parent, int rows, int columns) {
    // The rows and columns must be set up first, as the lines below use the splitter without a
    // test.
    if (!CreateStatic(parent, rows, columns))
        return false;
    SetSplitterBarWidth(5);
    Splitter()->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    Splitter()->setLineWidth(1);
    return true;
}
