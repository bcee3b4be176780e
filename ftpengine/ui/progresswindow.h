// The progress dialog's window: a modeless Qt dialog on the user-interface
// thread, made and changed by the view operations that the engine-side
// dialog (ftpengine/progressdlg.h) posts to the window host, one window per
// dialog handle. Its buttons and the close question go back to the dialog
// as messages; the close question reads the dialog's shared flags, so the
// window never waits on the progress thread.
//
// Threads: user-interface thread only.
#pragma once

#include <memory>

#include <QDialog>

#include "ftpengine/progressdlg.h"

class QLabel;
class QProgressBar;
class QPushButton;

class ProgressWindow : public QDialog {
public:
    ProgressWindow(win::HWND dialog, const ProgressViewOp& create);
    ~ProgressWindow() override;

    void Apply(const ProgressViewOp& op);
    // The control with the template's id, or null.
    QWidget* Control(int id) const;
    // The close question is open (its loop runs on this window's stack).
    bool IsAsking() const { return m_bAsking; }

protected:
    // The window is never closed by the user: closing asks whether to cancel.
    void closeEvent(QCloseEvent* event) override;
    // Esc acts as Cancel.
    void reject() override;

private:
    void Command(int id);
    void FitTitle();

    win::HWND m_hDialog;
    bool m_bAsking = false;
    std::shared_ptr<ProgressFlags> m_flags;
    QLabel* m_status = nullptr;
    QLabel* m_totalPercent = nullptr;
    QLabel* m_filePercent = nullptr;
    QProgressBar* m_totalBar = nullptr;
    QProgressBar* m_fileBar = nullptr;
    QPushButton* m_stop = nullptr;
    QPushButton* m_cancel = nullptr;
};

// Makes the window host on the calling thread (the user-interface thread)
// and installs it for every dialog made afterwards; once per process.
void InstallProgressWindows();
// The window of a dialog handle, or null. User-interface thread.
ProgressWindow* FindProgressWindow(win::HWND dialog);
