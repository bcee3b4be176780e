// CAboutDlg: the program's name and version and a list of facts about the
// computer (system, memory, free space of every mounted volume). Runs
// through the modal gate ("About Harborline").
//
// CSplashScreenEx: the borderless picture window shown while the program
// starts; it deletes itself once its window is gone.
//
// Threads: GUI thread only.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "platform/ui/dialog.h"

class QTreeWidget;

class CAboutDlg : public win::CDialog {
public:
    CAboutDlg();

    // The rows of the system-information list: label and value.
    static std::vector<std::pair<std::string, std::string>> SystemRows();
    QTreeWidget* List() const { return m_pList; }
    // "1,234,567" with "," between groups of three digits.
    static std::string GroupDigits(unsigned long long value);

protected:
    win::BOOL OnInitDialog() override;

private:
    QTreeWidget* m_pList = nullptr;
};

// Style flags of the splash screen.
inline constexpr unsigned CSS_FADEIN = 0x01;
inline constexpr unsigned CSS_FADEOUT = 0x02;
inline constexpr unsigned CSS_SHADOW = 0x04;
inline constexpr unsigned CSS_CENTERSCREEN = 0x08;
inline constexpr unsigned CSS_CENTERAPP = 0x10;
inline constexpr unsigned CSS_HIDEONCLICK = 0x20;

class CSplashScreenEx : public win::CWnd {
public:
    CSplashScreenEx();
    ~CSplashScreenEx() override;

    bool Create(win::CWnd* parent, const char* text, win::DWORD displayTime, unsigned style);
    bool SetBitmap(win::UINT id, short red, short green, short blue);
    void Show();
    // Hides and destroys the window; the object deletes itself afterwards.
    void Hide();
    const std::string& Text() const { return m_strText; }
    unsigned Style() const { return m_dwStyle; }
    bool HasPicture() const;

    const win::MessageMap* GetMessageMap() const override;

protected:
    void PostNcDestroy() override;

private:
    class SplashWidget;
    win::LRESULT OnTimer(win::WPARAM, win::LPARAM);

    win::CWnd* m_pParent = nullptr;
    unsigned m_dwStyle = 0;
    win::DWORD m_nDisplayTime = 2000;
    std::string m_strText;
    int m_nWidth = 0;
    int m_nHeight = 0;
    int m_nX = 0;
    int m_nY = 0;
};
