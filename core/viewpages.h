// The viewer and interface pages of the Default Options sheet:
// "General::Preview" (video, images, sound, text and the two display
// fonts), "General::View Windows" (files not opened, the number of viewer
// windows), "Interface" (status window, progress bars, queue) and
// "Interface::Sound".
//
// Model: as every options page, constructor reads, OnOK writes (see
// generalpages.h). User-interface thread.
#pragma once

#include <string>

#include "platform/ui/treepropsheet.h"

class CViewOptions : public win::CPropertyPage {
public:
    CViewOptions();
    win::BOOL OnInitDialog() override;
    void OnOK() override;
    void OnCommand(win::UINT id) override;

    int m_nVideo = 0;
    int m_bSoundOff = 0;
    int m_bWrap = 0;
    int m_bTextWrap = 0;
    int m_bSingleClick = 0;
    // The fonts as the page changed them; an empty face name: unchanged.
    win::LOGFONTA m_editorFont{};
    win::LOGFONTA m_textFont{};

protected:
    void CreateControls() override;
    void DoDataExchange(win::CDataExchange* dx) override;

private:
    int ChosenFont() const; // 0 editor, 1 text, -1 none
    win::LOGFONTA CurrentFont(int which) const;
};

class CViewWindowOptions : public win::CPropertyPage {
public:
    CViewWindowOptions();
    win::BOOL OnInitDialog() override;
    void OnOK() override;
    void OnCommand(win::UINT id) override;

    int m_bLimit = 0;
    int m_nSize = 0;
    int m_nUnit = 0;
    int m_bSkipType = 0;
    std::string m_strSkipFile;
    int m_bEditorLimit = 0;
    int m_nNumberOfView = 0;

protected:
    void CreateControls() override;
    void DoDataExchange(win::CDataExchange* dx) override;

private:
    void UpdateEnabling();
};

class CInternetOption : public win::CPropertyPage {
public:
    CInternetOption();
    void OnOK() override;

    int m_bStatus = 0;
    int m_bDump = 0;
    int m_nDumpData = 0;
    int m_bProgress = 0;
    int m_bProgressPreview = 0;
    int m_bFtpSave = 0;
    int m_bRemoveQueue = 0;

protected:
    void CreateControls() override;
    void DoDataExchange(win::CDataExchange* dx) override;
};

class CSoundPage : public win::CPropertyPage {
public:
    CSoundPage();
    void OnOK() override;
    void OnCommand(win::UINT id) override;

    int m_bConnect = 0;
    std::string m_strConnectWave;
    int m_bEnd = 0;
    std::string m_strEndWave;

protected:
    void CreateControls() override;
    void DoDataExchange(win::CDataExchange* dx) override;

private:
    void Browse(int editId);
};

// Re-makes ViewerContext.TextFont from ViewerContext.TextLogFont (the old
// font object is deleted).
void RecreateViewerTextFont();

inline constexpr win::UINT IDD_VIEW_OPTIONS = 307;
inline constexpr win::UINT IDD_VIEW_WINDOW_OPTIONS = 30322;
inline constexpr win::UINT IDD_INTERNET_OPTION = 10184;
inline constexpr win::UINT IDD_SOUND_PAGE = 30254;
