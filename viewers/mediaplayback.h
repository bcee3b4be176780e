// MCI playback of the preview pane: wave sounds on the "waveaudio" device,
// MIDI on "sequencer" and AVI videos on "avivideo" (QuickTime's "QTWVideo"
// is never registered, so it fails to open). The sound open with its
// information text, the video open into the pane, Play, Pause, Stop, the
// media timer, the end-of-play notification, the position slider and the
// Sound command, all on the pane's PreviewData. A playing video's frames
// are drawn into the pane on a frame timer of the pane at the video's
// rate. What the pane's frame and options provide (status bar parts, the
// slider, timers, the options, auto-view) comes through MediaPaneHost, so
// the quick-view pane can host it as it is.
//
// Threads: GUI thread only.
#pragma once

#include <string>

#include "platform/base/types.h"

struct MediaInfo;
struct PreviewData;

inline constexpr win::UINT kMediaTimerId = 42775;
inline constexpr win::UINT kSliderId = 43032;
// The pane's timer that draws a playing video's frames.
inline constexpr win::UINT kVideoFrameTimerId = 42776;

class MediaPaneHost {
public:
    virtual ~MediaPaneHost() = default;
    // The pane: MCI notifications go to it.
    virtual win::HWND Pane() = 0;
    // Pane 0 or 1 of the frame's status bar, fitted to the text.
    virtual void SetStatusText(int part, const std::string& text) = 0;
    virtual void SetTimer(win::UINT id, win::UINT milliseconds) = 0;
    virtual void KillTimer(win::UINT id) = 0;
    // The frame's position slider (range 0-100).
    virtual int SliderPosition() = 0;
    virtual void SetSliderPosition(int position) = 0;
    // The program options "sound off" and "speed" (default 8).
    virtual bool SoundOff() = 0;
    virtual void SetSoundOff(bool off) = 0;
    virtual int Speed() = 0;
    // The option "resize AVI window": videos drawn at their own size.
    virtual bool ResizeAviWindow() { return false; }
    // The file list's auto-view: running, and its step timer restarted.
    virtual bool AutoViewRunning() = 0;
    virtual void RestartAutoView() = 0;
};

// "00:04; mono/8 bits; 22.05 kHz", "6000 samples" ...: the information
// text of a sound's MediaInfo (wave: with the channel, bits and rate part).
std::string SoundInfoText(const MediaInfo& info, bool wave);
// "00.01 : 00.04", or "%lu : %lu" for a sound counted in samples and for
// a video (frames).
std::string SoundPositionText(const PreviewData& record);

// The position slider (0 to 100) after a WM_HSCROLL code: from the
// slider's position, or the thumb's for a drag; false for codes that do
// not move it.
bool SliderPositionAfter(win::UINT code, int current, int thumbPosition, int* position);

// Registers the media devices ("avivideo", "sequencer"); once is enough.
void RegisterMediaDevices();
// The core's start-up and shut-down calls for the "avivideo" device: the
// devices registered and an open one reopened; an open one closed.
void ReopenMediaVideoDevice();
void CloseMediaVideoDevice();

class MciPlayback {
public:
    explicit MciPlayback(MediaPaneHost& host) : m_host(host) {}

    // The media dispatcher's sound branch (types 104, 105): with "sound off"
    // set nothing plays (auto-view steps on; else the pane shows "Sound
    // off") and the open counts as done. False when the sound cannot play.
    bool Dispatch(PreviewData& record, bool& showSoundOff);
    // The sound open (information, then a play with notification) or, for
    // types 100 and 102, the video open (playing from the first timer tick).
    bool Open(PreviewData& record);
    void Play(PreviewData& record);
    void Pause(PreviewData& record);
    void Stop(PreviewData& record);
    void OnTimer(PreviewData& record);
    // MM_MCINOTIFY. A play cut short (aborted by a seek or stop, superseded
    // by a new play) did not end: only a play that ran out or failed does,
    // so a late notice of an old play never stops the one now running.
    void OnEndOfPlay(PreviewData& record, win::WPARAM code);
    // WM_HSCROLL from the slider: only while not playing.
    void OnSlider(PreviewData& record, win::UINT code, int thumbPosition);
    void OnSoundCommand(PreviewData& record);
    // A video's frame timer, the pane's paint and size.
    void OnFrameTimer(PreviewData& record);
    void Paint(PreviewData& record);
    void Size(PreviewData& record);
    // The pane's close: stop and close the device.
    void Close(PreviewData& record);

private:
    bool OpenSound(PreviewData& record);
    bool OpenVideo(PreviewData& record);
    void PutDestination(PreviewData& record);
    bool PlayFromHere(PreviewData& record);
    void ShowPosition(PreviewData& record);
    void ReadPosition(PreviewData& record);
    MediaPaneHost& m_host;
};

inline constexpr const char* kSoundOffText = "Sound off";
