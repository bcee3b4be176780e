// The engine's host in a scheduler that runs on its own or by hand (no
// switch, -s, -v): timer 1 of the main window drives the passes, one every
// 5 s and the first 1 s after a start; the engine stops around the main
// program's commands and a reload, and starts again after them.
//
// Model: GUI thread; the timer is stopped during a pass, so passes never
// overlap, and a pass serves no other message.
#pragma once

#include <ctime>
#include <memory>

#include "platform/base/types.h"
#include "scheduler/svengine.h"

class CScheduleCommands;

class CEngineHost {
public:
    CEngineHost(CSvDoc& doc, CScheduleCommands& commands, win::HWND timerWindow);
    ~CEngineHost();

    // Starts the engine when the mode has one and "Auto Scheduler" is not 0.
    void ResumeScheduler();
    void PauseScheduler();
    bool IsRunning() const { return m_running; }
    // Timer 1 of the window.
    void OnTimer();

    static constexpr win::UINT_PTR kEngineTimer = 1;

private:
    CSvDoc& m_doc;
    CScheduleCommands& m_commands;
    win::HWND m_window;
    UnattendedQuestions m_questions;
    CSvEngine m_engine;
    DueContext m_context;
    bool m_running = false;
};
