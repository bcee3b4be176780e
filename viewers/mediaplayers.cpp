/*
 * Routes each media call to one of two players by the record's FileType: 101 goes to the animation
 * player, the rest to the MCI one. Nothing is remembered between calls, so FileType must stay the
 * same from Open to Close, or the close reaches a player that never opened the record. Open alone
 * turns unknown types away; the later calls pass them to m_mci.
 */
#include "viewers/mediaplayers.h"

#include "core/app.h"
#include "shared/previewdata.h"
#include "shared/viewercontext.h"

namespace {

bool IsAnimation(const PreviewData& record) {
    return record.FileType == 101;
}

} // namespace

bool MediaPlayers::Open(PreviewData& record, bool& showSoundOff) {
    // Cleared up front because only the sound types hand the flag on to Dispatch.
    showSoundOff = false;
    switch (record.FileType) {
    case 100: return m_mci.Open(record);
    case 101: return m_animation.Open(record);
    // QuickTime plays only through MCI, which only the context's flag allows.
    case 102: return g_pViewerContext && g_pViewerContext->MediaByMci && m_mci.Open(record);
    case 104:
    case 105: return m_mci.Dispatch(record, showSoundOff);
    default: return false;
    }
}

void MediaPlayers::Play(PreviewData& record) {
    // For an animation, Play makes the same Step call as a media timer tick in OnTimer.
    if (IsAnimation(record))
        m_animation.Step(record);
    else
        m_mci.Play(record);
}

void MediaPlayers::Pause(PreviewData& record) {
    if (IsAnimation(record))
        m_animation.Pause(record);
    else
        m_mci.Pause(record);
}

void MediaPlayers::Stop(PreviewData& record) {
    if (IsAnimation(record))
        m_animation.Stop(record);
    else
        m_mci.Stop(record);
}

void MediaPlayers::OnSoundCommand(PreviewData& record) {
    m_mci.OnSoundCommand(record);
}

void MediaPlayers::OnTimer(PreviewData& record, win::UINT id) {
    // An animation reacts to kMediaTimerId alone; a tick of the video frame timer is dropped here.
    if (IsAnimation(record)) {
        if (id == kMediaTimerId)
            m_animation.Step(record);
    } else if (id == kMediaTimerId) {
        m_mci.OnTimer(record);
    } else if (id == kVideoFrameTimerId) {
        m_mci.OnFrameTimer(record);
    }
}

void MediaPlayers::OnEndOfPlay(PreviewData& record, win::WPARAM code) {
    if (!IsAnimation(record))
        m_mci.OnEndOfPlay(record, code);
}

void MediaPlayers::OnSlider(PreviewData& record, win::UINT code, int thumbPosition) {
    if (IsAnimation(record))
        m_animation.OnSlider(record, code, thumbPosition);
    else
        m_mci.OnSlider(record, code, thumbPosition);
}

void MediaPlayers::Paint(PreviewData& record) {
    if (!IsAnimation(record))
        m_mci.Paint(record);
}

void MediaPlayers::Size(PreviewData& record) {
    if (!IsAnimation(record))
        m_mci.Size(record);
}

void MediaPlayers::Close(PreviewData& record) {
    if (IsAnimation(record))
        m_animation.Close(record);
    else
        m_mci.Close(record);
}
