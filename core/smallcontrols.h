// Small windows and helpers shared by several parts: the combo box whose
// history lives in the profile (CHistoryComboEx), a static text with its
// own colour (CStaticColor), the flat splitter of the browser bars
// (CFlatSplitterWnd) and the path shortener of the editors' titles; the
// identifier-character tests come from core/identchars.h.
//
// Threads: the windows on the GUI thread; the functions anywhere.
#pragma once

#include <string>
#include <vector>

#include <QIcon>

#include "core/identchars.h"
#include "platform/ui/splitter.h"
#include "platform/ui/wnd.h"

class QComboBox;

// Shortens an absolute path to at most `maximum` bytes as
// "/first/.../last folders/name", or to the name alone; when not even the
// name fits (or the path is relative) the name when keepName, else empty.
void AbbreviatePath(std::string& path, std::size_t maximum, bool keepName);

class CHistoryComboEx : public win::CWnd {
public:
    // An editable combo box child of parent.
    bool Create(QWidget* parent);
    QComboBox* Combo() const;

    // Fills the list from the profile; the stored edit text as stored.
    std::string LoadHistory(const char* section, const char* prefix, bool keepEditText,
                            const char* lastTextName);
    void SaveHistory(bool addEditTextFirst);
    // Inserts at the top (trimmed), drops an older equal entry, selects it.
    int AddString(const std::string& text, const std::string& data);
    int FindItem(const std::string& text, const std::string& data, int first) const;
    void ClearHistory(bool deleteStored);
    std::vector<QIcon> SetImageList(std::vector<QIcon> images);

    int GetCount() const;
    std::string GetItemText(int index) const;
    std::string GetItemData(int index) const;
    std::string GetWindowText() const;
    void SetWindowText(const std::string& text);

    int m_nMaximum = 20;

private:
    std::string EditTextName() const;
    void InsertItem(int index, const std::string& text, const std::string& data);

    std::string m_strSection;
    std::string m_strPrefix;
    std::string m_strLastTextName;
    bool m_bKeepEditText = true;
    std::vector<QIcon> m_images;
};

class CStaticColor : public win::CWnd {
public:
    bool Create(QWidget* parent, const std::string& text);
    void SetColors(win::COLORREF normal, win::COLORREF alternate);
    void UseAlternate(bool alternate);
    win::COLORREF TextColor() const { return m_bAlternate ? m_crAlternate : m_crNormal; }

private:
    void Apply();
    win::COLORREF m_crNormal = 0x89'2E'01; // red 1, green 46, blue 137
    win::COLORREF m_crAlternate = 0x89'2E'01;
    bool m_bAlternate = false;
};

class CFlatSplitterWnd : public win::CSplitterWnd {
public:
    // Bars and gaps 5 pixels, a thin border, as the browser bars want.
    bool CreateFlat(QWidget* parent, int rows, int columns);
};
