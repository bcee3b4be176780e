// The scheduler's main window for now: a hidden top-level window of the run
// mode's class, which the main program finds and sends its records and
// text commands to (platform/ui/endpoint.h checks that the peer is the
// user). Records go to the process's SchedulerServices; the schedule file
// watcher's reports go to the document.
//
// Threads: GUI thread.
#pragma once

#include "platform/base/messages.h"
#include "scheduler/enginehost.h"
#include "scheduler/svdoc.h"

class CSchedulerFrame final : public win::WindowTarget {
public:
    explicit CSchedulerFrame(CSvDoc& doc) : m_doc(doc) {}
    ~CSchedulerFrame() override;

    // Registers the window and opens its endpoint; false when either fails.
    bool Create(const char* className);
    const win::MessageMap* GetMessageMap() const override;
    // Logs the close, stops watching and ends the message loop; once.
    void Close();
    void SetEngineHost(CEngineHost* host) { m_pEngine = host; }

private:
    win::LRESULT OnCopyData(win::WPARAM wParam, win::LPARAM lParam);
    win::LRESULT OnScheduleFileChanged(win::WPARAM wParam, win::LPARAM lParam);
    win::LRESULT OnTimer(win::WPARAM wParam, win::LPARAM lParam);

    CSvDoc& m_doc;
    bool m_bClosed = false;
    CEngineHost* m_pEngine = nullptr;
};
