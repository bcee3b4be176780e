// The pane's FLI/FLC player: the open reads the header and the colours of
// the first frame that has any into an 8-bit frame bitmap (TypeData); each
// step of the media timer applies the next frame record's chunks to it and
// draws it through DrawDib (the handle in ChildWindow) over the pane or, with
// "resize AVI window", at the animation's size. Prefix records are stepped
// over as one step each. The slider decodes up to its frame without drawing,
// then draws once. The frames come from the shared decoder (fliframes.h), so
// colour packets stop at the table's end and every chunk stays inside its
// frame record.
//
// Threads: GUI thread only.
#pragma once

#include "platform/base/types.h"

class MediaPaneHost;
struct PreviewData;

class AnimationPlayback {
public:
    explicit AnimationPlayback(MediaPaneHost& host) : m_host(host) {}

    // False for a file that does not open or is no FLI/FLC.
    bool Open(PreviewData& record);
    // The media timer and Play: one frame record.
    void Step(PreviewData& record);
    void Pause(PreviewData& record);
    void Stop(PreviewData& record);
    void OnSlider(PreviewData& record, win::UINT code, int thumbPosition);
    void Close(PreviewData& record);

private:
    // Applies the record at NextFrameOffset; false for a damaged one.
    bool Advance(PreviewData& record);
    void Rewind(PreviewData& record);
    // Back to the first frame, the timer and DrawDib gone: a stop or the end.
    void EndPlayer(PreviewData& record);
    void Finish(PreviewData& record);
    void Fill(PreviewData& record);
    void Draw(PreviewData& record, bool stretchOnce);
    void ShowPosition(PreviewData& record);
    win::UINT Period() const { return m_period; }
    MediaPaneHost& m_host;
    win::UINT m_period = 0;
};
