// The scheduler's hidden main window (see the header).
#include "schedulerframe.h"

#include <cstring>
#include <string>

#include "platform/ui/endpoint.h"
#include "platform/ui/wnd.h"
#include "scheduler/schedulerlog.h"
#include "scheduler/schedulermode.h"
#include "scheduler/services.h"

// Receives the scheduler's commands on a hidden window and ends the program in order. A copy-data
// message is either a text command, which can close the frame, or a record for Scheduler(); timer
// ticks go to the engine and file reports to the document. The engine pointer may still be null,
// so the code that uses it tests it first. The destructor closes the endpoint before it destroys
// the window the endpoint was opened on, and also cleans up after a Create that failed halfway.
CSchedulerFrame::~CSchedulerFrame() {
    if (m_hWnd) {
        win::CloseWindowEndpoint(m_hWnd);
        win::DestroyWindow(m_hWnd);
    }
}

bool CSchedulerFrame::Create(const char* className) {
    if (!win::CreateMessageWindow(this, win::WindowKind::TopLevel))
        return false;
    return win::OpenWindowEndpoint(m_hWnd, className);
}

const win::MessageMap* CSchedulerFrame::GetMessageMap() const {
    using F = CSchedulerFrame;
    static const win::MessageMapOf<CSchedulerFrame> map({
        {win::WM_COPYDATA, &F::OnCopyData},
        {WM_SCHEDULE_FILE_CHANGED, &F::OnScheduleFileChanged, FreeFileEventPayload},
        {win::WM_TIMER, &F::OnTimer},
    });
    return &map;
}

void CSchedulerFrame::Close() {
    // A quit command and a stop signal can both lead here, so the flag is set before the other
    // steps and a second call does nothing.
    if (m_bClosed)
        return;
    m_bClosed = true;
    if (m_pEngine)
        m_pEngine->PauseScheduler();
    WriteSchedulerLog("Scheduler Close");
    m_doc.OnCloseDocument();
    win::PostQuitMessage(0);
}

win::LRESULT CSchedulerFrame::OnCopyData(win::WPARAM, win::LPARAM lParam) {
    auto* record = reinterpret_cast<const win::COPYDATASTRUCT*>(lParam);
    if (!record || !record->lpData)
        return 0;
    const SchedulerModeInfo& mode = SchedulerMode();
    if (IsSchedulerTextCommand(record->lpData, record->cbData)) {
        const char* data = static_cast<const char*>(record->lpData);
        // The sender's bytes may come without a closing NUL, so the record's size bounds the text.
        const std::string text(data, strnlen(data, record->cbData));
        const bool setMode = mode.mode == SchedulerRunMode::SetUser || mode.mode == SchedulerRunMode::SetSystem;
        if (text == kSchedulerQuit || (text == kSchedulerClose && setMode))
            Close();
        return 0;
    }
    return Scheduler().OnScheduleCopyData(mode.system, nullptr, record->lpData, record->cbData);
}

win::LRESULT CSchedulerFrame::OnScheduleFileChanged(win::WPARAM wParam, win::LPARAM lParam) {
    m_doc.OnScheduleFileChanged(wParam, lParam);
    return 0;
}

win::LRESULT CSchedulerFrame::OnTimer(win::WPARAM wParam, win::LPARAM) {
    if (m_pEngine && wParam == CEngineHost::kEngineTimer)
        m_pEngine->OnTimer();
    return 0;
}
