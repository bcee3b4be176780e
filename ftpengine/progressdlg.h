// The progress dialog of one FTP connection: a status line, a bar and a
// percentage for the current file and for the whole job, Cancel and Stop.
//
// Model: the dialog object lives on its connection's progress thread and is
// a message window there; the WM_PROGRESS_* messages and the button
// commands are handled on that thread, which keeps what the controls show
// (Controls()). The visible window is a widget on the user-interface thread
// (ftpengine/ui), made and driven by the view operations the dialog posts
// to the installed window host; its buttons come back as kWmCommand
// messages. Without a host the dialog runs without a window (a widget-free
// program, engine tests). Cancelled, Stopped, Finished and Visible are
// atomic flags shared with the widget, so no question about them ever
// waits on the user-interface thread.
//
// Threads: Create, DestroyWindow and deletion on the progress thread; the
// direct calls below may come from the engine thread and reach the dialog
// as messages sent to its thread, so they keep their order against the
// progress messages the engine sends. The owner deletes the object after
// its window is destroyed (also when WM_PROGRESS_DESTROY destroyed it), so
// the pointer the engine thread holds stays valid for the whole session.
#pragma once

#include <atomic>
#include <memory>
#include <string>

#include "platform/base/messages.h"

// System values the dialog uses that the platform layer does not list yet.
inline constexpr win::UINT kWmCommand = win::WM_COMMAND; // wParam the control id
inline constexpr int kSwHide = win::SW_HIDE;
inline constexpr int kSwShow = win::SW_SHOW;

// Controls of the dialog template (129).
inline constexpr int kProgressTemplate = 129;
inline constexpr int kIdProgressStop = 1005; // text "Pause"
inline constexpr int kIdProgressCancel = 2;  // IDCANCEL
inline constexpr int kIdTotalPercent = 1003;
inline constexpr int kIdFilePercent = 1004;
inline constexpr int kIdProgressStatus = 1357;
inline constexpr int kIdTotalBar = 1000;
inline constexpr int kIdFileBar = 1001;

// Modes (the kind of operation), picking the status format of a file number.
inline constexpr int kProgressDownload = 9;
inline constexpr int kProgressUpload = 10;
inline constexpr int kProgressTransfer = 11;
inline constexpr int kProgressDelete = 12;

// Shared by the dialog, its widget and whoever asks.
struct ProgressFlags {
    std::atomic<int> cancelled{0};
    std::atomic<int> stopped{0};
    std::atomic<int> finished{0};
    std::atomic<int> visible{0};
};

// What the dialog's controls hold.
struct ProgressControls {
    std::string caption = "Initializing...";
    std::string status = "Please wait...";
    std::string totalPercent = "0%";
    std::string filePercent = "0%";
    int totalMin = 0, totalMax = 100, totalPos = 0;
    int fileMin = 0, fileMax = 100, filePos = 0;
    int fileStep = 10;
    bool cancelEnabled = true;
    bool stopEnabled = true;
    bool visible = false;
    int updates = 0; // changes made to the controls so far
};

// One change of the window, posted to the window host with WM_PROGRESS_VIEW.
struct ProgressViewOp {
    enum Kind { Create, SetText, SetRange, SetPos, Enable, SetCaption, Show, Destroy };
    Kind kind = Create;
    int id = 0;    // control id
    int a = 0;     // range low, position, enabled, shown
    int b = 0;     // range high
    std::string text;
    ProgressControls start;              // Create: what the window starts with
    std::shared_ptr<ProgressFlags> flags; // Create
    win::HWND parent = nullptr;          // Create
};

// To the window host on the user-interface thread: wParam the dialog's
// handle, lParam a heap ProgressViewOp (deleted by the host, also when it is
// gone). A private number of the host.
inline constexpr win::UINT WM_PROGRESS_VIEW = 0x8000 + 0x100; // WM_APP + 0x100

// The user-interface thread's window host; null while there is none. Any thread.
void SetProgressWindowHost(win::HWND host);
win::HWND GetProgressWindowHost();

class CProgressDlg : public win::WindowTarget {
public:
    CProgressDlg();
    // Destroys the window when it still exists (on the dialog's thread).
    ~CProgressDlg() override;

    // Progress thread: makes the (hidden) dialog with its parent and mode.
    win::BOOL Create(win::HWND parent, int mode);
    win::BOOL DestroyWindow();

    // Any thread.
    void ShowProgress(int show, int mode);
    // kSwShow or kSwHide; a quiet job's dialog is never shown.
    win::BOOL ShowWindow(int cmdShow);
    win::BOOL IsWindowVisible() const;
    void ResetCancel();
    void ResetProgress(int totalLow, int totalHigh, int fileLow, int fileHigh, const std::string& caption);
    void SetFilePos(int pos);
    void SetTotalPos(int pos);
    // Sets the status line unless it already reads so (letter case ignored).
    void SetStatusText(const std::string& text);
    bool IsCancelled() const { return m_flags->cancelled.load() != 0; }
    bool IsStopped() const { return m_flags->stopped.load() != 0; }
    bool IsFinished() const { return m_flags->finished.load() != 0; }

    // The dialog's thread.
    const ProgressControls& Controls() const { return m_controls; }
    const std::shared_ptr<ProgressFlags>& Flags() const { return m_flags; }

    const win::MessageMap* GetMessageMap() const override;

    int m_nTotalLow = 0;
    int m_nTotalHigh = 1;
    int m_nFileLow = 0;
    int m_nFileHigh = 1;
    int m_nMode = 0;
    int m_nLastFile = -1;
    int m_nLastPercent = -1;
    win::HWND m_hParent = nullptr;

private:
    win::LRESULT OnSetPos(win::WPARAM percent, win::LPARAM file);
    win::LRESULT OnSetTotalRange(win::WPARAM low, win::LPARAM high);
    win::LRESULT OnSetFileRange(win::WPARAM low, win::LPARAM high);
    win::LRESULT OnSetText(win::WPARAM text, win::LPARAM file);
    win::LRESULT OnSetTextCopy(win::WPARAM text, win::LPARAM file);
    win::LRESULT OnIsCancelled(win::WPARAM, win::LPARAM);
    win::LRESULT OnDestroyRequest(win::WPARAM, win::LPARAM);
    win::LRESULT OnFinish(win::WPARAM, win::LPARAM);
    win::LRESULT OnIsStopped(win::WPARAM, win::LPARAM);
    win::LRESULT OnStep(win::WPARAM, win::LPARAM);
    win::LRESULT OnCommand(win::WPARAM id, win::LPARAM);
    win::LRESULT OnDestroy(win::WPARAM, win::LPARAM);
    win::LRESULT OnCallShowWindow(win::WPARAM cmdShow, win::LPARAM);
    win::LRESULT OnCallShowProgress(win::WPARAM show, win::LPARAM mode);
    win::LRESULT OnCallResetCancel(win::WPARAM, win::LPARAM);
    win::LRESULT OnCallResetProgress(win::WPARAM, win::LPARAM args);
    win::LRESULT OnCallSetFilePos(win::WPARAM pos, win::LPARAM);
    win::LRESULT OnCallSetTotalPos(win::WPARAM pos, win::LPARAM);
    win::LRESULT OnCallSetStatusText(win::WPARAM, win::LPARAM text);

    void OnCancel();
    void OnStop();
    void ApplyStatusText(const std::string& text);
    void SetTotalRange(int low, int high);
    void SetFileRange(int low, int high);
    // Changes the controls and tells the window.
    void Change(ProgressViewOp op);

    std::shared_ptr<ProgressFlags> m_flags;
    ProgressControls m_controls;
};

// Posts WM_PROGRESS_SETTEXT's work with a copy of the text that the dialog
// frees, for senders whose own buffer may be gone before the dialog's thread
// handles a posted message. Any thread.
win::BOOL PostProgressText(win::HWND dialog, const std::string& text, int file);
