// The open's outcome is told from the message queue, as the control tells
// it after the put returns, so the pane's sink runs outside the put.
#include "viewers/activemovie.h"

#include <algorithm>

#include <QPointer>
#include <QWidget>

#include "filemanager/services.h"
#include "platform/gdi/dc.h"
#include "platform/gdi/gdi.h"
#include "platform/media/mci.h"
#include "platform/ui/windowclass.h"
#include "platform/ui/windowdc.h"
#include "shared/previewdata.h"
#include "viewers/mediaplayback.h"

using namespace win;

namespace {

// Plays one media file in a child window through MCI commands and reports progress to a single
// sink. Open tries the device types in turn and posts the outcome; WindowProc turns that message
// into an event, and the pane's sink answers a successful open by running the file. While a video
// plays, a timer redraws its frames, and the end of play arrives as an MCI notification that
// rewinds the device and sets the state to Stopped. The pane functions at the end reach the
// control through the preview record. The sink must be set before the file is put, or it could
// miss the outcome.
constexpr UINT kOpenDone = 0x8000 + 0x147; // WM_APP range
constexpr UINT_PTR kFrameTimer = 1;

// Gives 0 when the command fails, so a caller cannot tell a failure from a real value of 0.
DWORD_PTR StatusItem(MCIDEVICEID device, DWORD item) {
    MCI_STATUS_PARMS status{0, 0, item, 0};
    return mciSendCommand(device, MCI_STATUS, MCI_STATUS_ITEM | MCI_WAIT, reinterpret_cast<DWORD_PTR>(&status)) == 0
               ? status.dwReturn
               : 0;
}

} // namespace

CActiveMovie::CActiveMovie() = default;

CActiveMovie::~CActiveMovie() {
    CloseDevice();
}

BOOL CActiveMovie::Create(HWND parent, const RECT& rect, UINT id) {
    CWnd* owner = CWnd::FromHandle(parent);
    if (!owner || !owner->GetWidget())
        return FALSE;
    auto* view = new QWidget(owner->GetWidget());
    view->setObjectName(QStringLiteral("ActiveMovie%1").arg(id));
    // Qt does not erase the background of an opaque widget, so the control has to paint its own;
    // that is why the area is filled with black below.
    view->setAttribute(Qt::WA_OpaquePaintEvent);
    view->setGeometry(rect.left, rect.top, rect.right - rect.left, rect.bottom - rect.top);
    // Without the delete, a view that could not be attached would stay behind as a child of the
    // owner's widget.
    if (!Attach(view)) {
        delete view;
        return FALSE;
    }
    view->show();
    if (HDC dc = GetDC(m_hWnd)) {
        PatBlt(dc, 0, 0, rect.right - rect.left, rect.bottom - rect.top, BLACKNESS);
        ReleaseDC(m_hWnd, dc);
    }
    return TRUE;
}

void CActiveMovie::PutProperty(long dispatchId, const std::string& text) {
    if (dispatchId == kDispFileName)
        Open(text);
}

void CActiveMovie::PutProperty(long dispatchId, bool value) {
    if (dispatchId == kDispFlag41)
        m_flag41 = value;
}

void CActiveMovie::Open(const std::string& path) {
    CloseDevice();
    m_file = path;
    RegisterMediaDevices();
    // The first type that opens the file wins, so the order matters. If all refuse, m_device stays
    // 0 and m_type empty, and the message posted below reports the failure.
    for (const char* type : {"avivideo", "waveaudio", "sequencer"}) {
        MCI_OPEN_PARMS open{0, 0, type, m_file.c_str(), nullptr};
        if (mciSendCommand(0, MCI_OPEN, MCI_WAIT | MCI_OPEN_ELEMENT | MCI_OPEN_TYPE,
                           reinterpret_cast<DWORD_PTR>(&open)) == 0) {
            m_device = open.wDeviceID;
            m_type = type;
            break;
        }
    }
    m_video = m_type == "avivideo";
    if (m_video) {
        // The video is bound to this window before its destination rectangle is set, and then one
        // frame is drawn so that a picture shows before play starts.
        MCI_DGV_WINDOW_PARMS window{0, m_hWnd, 0, nullptr};
        mciSendCommand(m_device, MCI_WINDOW, MCI_DGV_WINDOW_HWND | MCI_WAIT, reinterpret_cast<DWORD_PTR>(&window));
        MCI_DGV_RECT_PARMS put{};
        ::win::GetClientRect(m_hWnd, &put.rc);
        mciSendCommand(m_device, MCI_PUT, MCI_DGV_PUT_DESTINATION | MCI_WAIT, reinterpret_cast<DWORD_PTR>(&put));
        DrawFrame();
    }
    PostMessage(m_hWnd, kOpenDone, m_device ? 1 : 0, 0);
}

// Sets the state directly instead of through SetState, so closing a device fires no state-change
// event. m_hWnd is tested because the destructor also comes here, possibly without a window.
void CActiveMovie::CloseDevice() {
    if (!m_device)
        return;
    if (m_hWnd)
        KillTimer(m_hWnd, kFrameTimer);
    mciSendCommand(m_device, MCI_CLOSE, MCI_WAIT, 0);
    m_device = 0;
    m_type.clear();
    m_video = false;
    m_state = Stopped;
}

void CActiveMovie::Invoke(long dispatchId) {
    if (!m_device)
        return;
    if (dispatchId == kMethodRun && m_state != Running) {
        // The play command returns at once; its end is announced to this window as MM_MCINOTIFY.
        // If it fails, the state stays as it was and no event is fired.
        MCI_PLAY_PARMS play{reinterpret_cast<DWORD_PTR>(m_hWnd), 0, 0};
        if (mciSendCommand(m_device, MCI_PLAY, MCI_NOTIFY | (m_video ? MCI_MCIAVI_PLAY_WINDOW : 0),
                           reinterpret_cast<DWORD_PTR>(&play)) != 0)
            return;
        if (m_video) {
            const DWORD_PTR milliRate = StatusItem(m_device, MCI_DGV_STATUS_FRAME_RATE);
            // The rate is in frames per thousand seconds, so 25000 (25 frames a second) gives
            // 1000000 / 25000 = 40 ms. The clamp keeps the interval between 10 and 1000 ms, and an
            // unknown rate of 0 gives 66 ms.
            SetTimer(m_hWnd, kFrameTimer,
                     milliRate ? static_cast<UINT>(std::clamp<DWORD_PTR>(1000000 / milliRate, 10, 1000)) : 66, nullptr);
        }
        SetState(Running);
    } else if (dispatchId == kMethodStop) {
        // The state changes last, so the sink is called when the device is already rewound and its
        // first frame drawn. A stop while already stopped rewinds again but fires nothing.
        KillTimer(m_hWnd, kFrameTimer);
        mciSendCommand(m_device, MCI_STOP, MCI_WAIT, 0);
        mciSendCommand(m_device, MCI_SEEK, MCI_SEEK_TO_START | MCI_WAIT, 0);
        DrawFrame();
        SetState(Stopped);
    }
}

void CActiveMovie::SetState(long state) {
    if (state == m_state)
        return;
    const long old = m_state;
    // Stored before the event is fired, so a sink that reads the state or calls Invoke sees the
    // new one.
    m_state = state;
    Fire(kEventStateChange, old, state);
}

void CActiveMovie::Fire(int event, long first, long second) {
    if (m_sink)
        m_sink(event, first, second);
}

void CActiveMovie::DrawFrame() {
    if (!m_video || !m_device)
        return;
    if (HDC dc = GetDC(m_hWnd)) {
        MCI_DGV_UPDATE_PARMS update{0, RECT{}, dc};
        mciSendCommand(m_device, MCI_UPDATE, MCI_DGV_UPDATE_HDC | MCI_WAIT, reinterpret_cast<DWORD_PTR>(&update));
        ReleaseDC(m_hWnd, dc);
    }
}

LRESULT CActiveMovie::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case kOpenDone:
        // A success whose device has been closed in the meantime fires neither event.
        if (wParam && m_device)
            Fire(kEventOpenComplete);
        else if (!wParam)
            Fire(kEventError);
        return 0;
    case WM_TIMER:
        if (wParam == kFrameTimer)
            DrawFrame();
        return 0;
    // lParam holds the device ID, so a late notice from a device with another ID does not end the
    // current play.
    case MM_MCINOTIFY:
        // Only a play that ran out ends; one cut short by a stop is told by the stop.
        if (wParam == MCI_NOTIFY_SUCCESSFUL && m_device && static_cast<UINT>(lParam) == m_device) {
            KillTimer(m_hWnd, kFrameTimer);
            mciSendCommand(m_device, MCI_SEEK, MCI_SEEK_TO_START | MCI_WAIT, 0);
            DrawFrame();
            SetState(Stopped);
        }
        return 0;
    default: break;
    }
    return CWnd::WindowProc(message, wParam, lParam);
}

// TRUE means that the control exists, not that the file opened: that outcome comes later from the
// queue, and the sink does nothing on an error. On FALSE, FileType and Control are left untouched.
BOOL CreateActiveMoviePane(HWND pane, PreviewData& record) {
    if (record.StatusBar)
        ShowWindow(record.StatusBar, SW_HIDE);
    RECT client{0, 0, 0, 0};
    GetClientRect(pane, &client);
    auto* control = new CActiveMovie;
    if (!control->Create(pane, client, kActiveMovieControlId) || !control->GetWidget()) {
        delete control;
        return FALSE;
    }
    // The control holds the sink that captures it, so the raw pointer cannot outlast the object
    // through m_sink.
    control->SetEventSink([control](int event, long, long newState) {
        if (event == CActiveMovie::kEventOpenComplete)
            control->Invoke(CActiveMovie::kMethodRun);
        else if (event == CActiveMovie::kEventStateChange && newState == CActiveMovie::Stopped &&
                 FileManager().AutoViewRunning())
            FileManager().RestartAutoView();
    });
    control->PutProperty(CActiveMovie::kDispFlag41, true);
    // The explicit std::string is needed: a plain char array would convert to bool and pick the
    // other PutProperty overload, and no file would be opened.
    control->PutProperty(CActiveMovie::kDispFileName, std::string(record.FilePath));
    record.FileType = 500;
    record.Control = control;
    return TRUE;
}

CActiveMovie* ActiveMovieOf(const PreviewData& record) {
    // Control is only cast when the type is 500. After a close the type is still 500 but Control
    // is null, so callers must test the result.
    return record.FileType == 500 ? static_cast<CActiveMovie*>(record.Control) : nullptr;
}

void SizeActiveMoviePane(PreviewData& record, int width, int height) {
    CActiveMovie* control = ActiveMovieOf(record);
    if (!control || !control->GetWidget())
        return;
    MoveWindow(control->m_hWnd, 0, 0, width, height, TRUE);
    // Only a video has a destination rectangle to keep in step with the window; for sound, moving
    // the control is enough.
    if (control->DeviceType() == "avivideo") {
        MCI_DGV_RECT_PARMS put{0, RECT{0, 0, width, height}};
        mciSendCommand(control->Device(), MCI_PUT, MCI_DGV_PUT_DESTINATION | MCI_WAIT, reinterpret_cast<DWORD_PTR>(&put));
    }
}

void PaintActiveMoviePane(PreviewData& record) {
    if (CActiveMovie* control = ActiveMovieOf(record); control && control->GetWidget())
        control->GetWidget()->update();
}

void CloseActiveMoviePane(PreviewData& record) {
    CActiveMovie* control = ActiveMovieOf(record);
    if (!control)
        return;
    // Stopping comes first because it needs the window for its timer and for drawing. If the file
    // was running, the sink still gets the change to Stopped.
    control->Invoke(CActiveMovie::kMethodStop);
    // QPointer turns null if DestroyWindow already deletes the widget, so the delete after it
    // cannot free it twice.
    if (QPointer<QWidget> widget = control->GetWidget()) {
        control->DestroyWindow();
        delete widget.data();
    }
    // The destructor closes the MCI device, which the stop above leaves open.
    delete control;
    record.Control = nullptr;
}
