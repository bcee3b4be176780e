// The pane's media players behind one set of calls: the MCI playback for
// sounds and videos and the FLI/FLC player, chosen by the pane's type, so
// the quick-view pane routes its media commands, timers, slider and
// notifications without knowing which player runs.
//
// Threads: GUI thread only.
#pragma once

#include "platform/base/types.h"
#include "viewers/animationplayback.h"
#include "viewers/mediaplayback.h"

class MediaPlayers {
public:
    explicit MediaPlayers(MediaPaneHost& host) : m_mci(host), m_animation(host) {}

    // The media dispatcher's open for types 100-105: true when the media
    // opened (or a silenced sound was skipped; `showSoundOff` then asks for
    // the "Sound off" text).
    bool Open(PreviewData& record, bool& showSoundOff);
    void Play(PreviewData& record);
    void Pause(PreviewData& record);
    void Stop(PreviewData& record);
    void OnSoundCommand(PreviewData& record);
    // The pane's timers 42775 and the video frame timer.
    void OnTimer(PreviewData& record, win::UINT id);
    void OnEndOfPlay(PreviewData& record, win::WPARAM code);
    void OnSlider(PreviewData& record, win::UINT code, int thumbPosition);
    void Paint(PreviewData& record);
    void Size(PreviewData& record);
    void Close(PreviewData& record);

private:
    MciPlayback m_mci;
    AnimationPlayback m_animation;
};
