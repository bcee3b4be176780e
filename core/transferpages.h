// The "Transfer" branch of the Default Options sheet: "Transfer" (download
// folder, renaming, temporary files, file times), "Transfer::Transmission
// Mode", "Transfer::Overwrite", "Transfer::Speed Control", "Transfer::Mode
// Z", "Transfer::Log", "Transfer::Filters" and the two notification mail
// pages.
//
// Model: as every options page, constructor reads, OnOK writes (see
// generalpages.h). The filter and notification pages read and write the
// profile directly. User-interface thread.
#pragma once

#include <cstdint>
#include <string>

#include "platform/ui/treepropsheet.h"

class CTransferPage : public win::CPropertyPage {
public:
    CTransferPage();
    void OnOK() override;
    void OnCommand(win::UINT id) override;

    std::string m_strRename;
    int m_bDownloadTemp = 0;
    int m_bServerTime = 0;
    int m_nDownloadType = 0;
    std::string m_strFolder;
    int m_bUploadTemp = 0;
    int m_bLocalTime = 0;

protected:
    void CreateControls() override;
    void DoDataExchange(win::CDataExchange* dx) override;
};

class CTransPage : public win::CPropertyPage {
public:
    CTransPage();
    void OnOK() override;
    void OnCommand(win::UINT id) override;

    int m_nMode = 0;
    std::string m_strExtension;

protected:
    void CreateControls() override;
    void DoDataExchange(win::CDataExchange* dx) override;
};

class COverwritePage : public win::CPropertyPage {
public:
    COverwritePage();
    void OnOK() override;

    int m_nDownload = 0;
    int m_bDownloadPrompt = 0;
    int m_nUpload = 0;
    int m_bUploadPrompt = 0;

protected:
    void CreateControls() override;
    void DoDataExchange(win::CDataExchange* dx) override;
};

// Limits in kB/s. The engine turns them into bytes in 64 bits, so the whole
// range the edits take (up to 1,000,000,000 kB/s) works.
class COptionsSpeedLimitPage : public win::CPropertyPage {
public:
    COptionsSpeedLimitPage();
    win::BOOL OnInitDialog() override;
    void OnOK() override;
    void OnCommand(win::UINT id) override;

    int m_nDownloadChoice = 0; // 0 no limit, 1 limit
    std::int64_t m_nDownload = 10;
    int m_nUploadChoice = 0;
    std::int64_t m_nUpload = 10;

protected:
    void CreateControls() override;
    void DoDataExchange(win::CDataExchange* dx) override;

private:
    void UpdateEnabling();
};

class COptionsCompressionPage : public win::CPropertyPage {
public:
    COptionsCompressionPage();
    win::BOOL OnInitDialog() override;
    void OnOK() override;
    void OnCommand(win::UINT id) override;

    int m_nChoice = 0; // 0 none, 1 compression level
    int m_nLevel = 0;

protected:
    void CreateControls() override;
    void DoDataExchange(win::CDataExchange* dx) override;
};

class CLogPage : public win::CPropertyPage {
public:
    CLogPage();
    void OnOK() override;
    void OnCommand(win::UINT id) override;

    int m_bLog = 0;
    std::string m_strLogFile;
    int m_nClear = 0;
    int m_nDayClear = 0;
    int m_nDayChange = 0;
    int m_bTransferLog = 0;
    int m_bBrowseLog = 0;
    std::string m_strScheduleLog;

protected:
    void CreateControls() override;
    void DoDataExchange(win::CDataExchange* dx) override;

private:
    void Browse(int editId);
};

class CScheduleFilterPage : public win::CPropertyPage {
public:
    explicit CScheduleFilterPage(int mode = 0);
    win::BOOL OnInitDialog() override;
    void OnOK() override;

    std::string m_strPattern;
    std::string m_strAccept;
    std::string m_strReject;

protected:
    void CreateControls() override;
    void DoDataExchange(win::CDataExchange* dx) override;
};

// The default mail of a finished transfer task, kept in a profile section.
class CScheduleNotificationBase : public win::CPropertyPage {
public:
    CScheduleNotificationBase(win::UINT templateId, std::string caption, std::string section,
                              win::UINT defaultMessageId);
    void OnOK() override;

    std::string m_strFrom, m_strTo, m_strCc, m_strSubject, m_strMessage;

protected:
    void CreateControls() override;
    void DoDataExchange(win::CDataExchange* dx) override;

private:
    std::string m_strSection;
};

class CScheduleNotification : public CScheduleNotificationBase {
public:
    CScheduleNotification();
};

class CScheduleFailNotification : public CScheduleNotificationBase {
public:
    CScheduleFailNotification();
};

inline constexpr win::UINT IDD_TRANSFER_PAGE = 359;
inline constexpr win::UINT IDD_TRANS_PAGE = 30259;
inline constexpr win::UINT IDD_OVERWRITE_PAGE = 30317;
inline constexpr win::UINT IDD_SPEED_LIMIT_PAGE = 30319;
inline constexpr win::UINT IDD_COMPRESSION_PAGE = 30320;
inline constexpr win::UINT IDD_LOG_PAGE = 30245;
inline constexpr win::UINT IDD_FILTER_PAGE = 30250;
inline constexpr win::UINT IDD_NOTIFICATION_PAGE = 30256;
inline constexpr win::UINT IDD_FAIL_NOTIFICATION_PAGE = 30257;
