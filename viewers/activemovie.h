// CActiveMovie: the media control of the preview pane (file type 500, and
// command 149), a child window that plays a file on the same MCI devices as
// the pane's own players: the first of "avivideo", "waveaudio" and
// "sequencer" that opens it. A video's frames are drawn into the control on
// its frame timer. The members are the control's dispatch members the pane
// uses; events go to one sink: 1 (state change: old and new state, 0
// stopped, 1 paused, 2 running), 50 (the open completed) and 999 (an error:
// the file did not open on any device).
//
// Ownership: the pane owns the object through PreviewData.Control; the
// control's widget is a child of the pane's widget.
//
// Threads: GUI thread only.
#pragma once

#include <functional>
#include <string>

#include "platform/ui/wnd.h"

struct PreviewData;

inline constexpr win::UINT kActiveMovieControlId = 147;
inline constexpr win::UINT kCreateActiveMovieCommand = 149;

class CActiveMovie : public win::CWnd {
public:
    enum State : long { Stopped = 0, Paused = 1, Running = 2 };
    static constexpr long kDispFileName = 11;
    static constexpr long kDispFlag41 = 41;
    static constexpr long kMethodRun = 0x60020001;
    static constexpr long kMethodStop = 0x60020003;
    static constexpr int kEventStateChange = 1;
    static constexpr int kEventOpenComplete = 50;
    static constexpr int kEventError = 999;

    CActiveMovie();
    ~CActiveMovie() override;

    // The control as a visible child of `parent` over `rect`.
    virtual win::BOOL Create(win::HWND parent, const win::RECT& rect, win::UINT id);

    // Property puts: 11 (the file: the device opens it, and event 50 or 999
    // follows from the queue) and the Boolean 41, which is kept.
    void PutProperty(long dispatchId, const std::string& text);
    void PutProperty(long dispatchId, bool value);
    // Methods 0x60020001 (run from the position) and 0x60020003 (stop and rewind).
    void Invoke(long dispatchId);
    // (event, first argument, second argument).
    using EventSink = std::function<void(int event, long, long)>;
    void SetEventSink(EventSink sink) { m_sink = std::move(sink); }

    long CurrentState() const { return m_state; }
    win::UINT Device() const { return m_device; }
    std::string DeviceType() const { return m_type; }
    win::LRESULT WindowProc(win::UINT message, win::WPARAM wParam, win::LPARAM lParam) override;

private:
    void Open(const std::string& path);
    void CloseDevice();
    void SetState(long state);
    void DrawFrame();
    void Fire(int event, long first = 0, long second = 0);

    EventSink m_sink;
    std::string m_file;
    std::string m_type;
    win::UINT m_device = 0;
    long m_state = Stopped;
    bool m_flag41 = false;
    bool m_video = false;
};

// Pane side: hides the frame's status bar, makes the control over the
// pane's client area, puts 41 and the file; FileType 500 and Control set on
// success. The sink runs the file when its open completes and, when a play
// ends with auto-view running, restarts the auto-view.
win::BOOL CreateActiveMoviePane(win::HWND pane, PreviewData& record);
CActiveMovie* ActiveMovieOf(const PreviewData& record);
void SizeActiveMoviePane(PreviewData& record, int width, int height);
void PaintActiveMoviePane(PreviewData& record);
// Stops the control, destroys its window, deletes the object, clears Control.
void CloseActiveMoviePane(PreviewData& record);
