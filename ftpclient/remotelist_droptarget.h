// The remote list's drop target: the row under the pointer highlighted,
// scrolling a line at an 11-pixel edge once the pointer has stayed in that
// zone for 200 ms (on every further drag-over), and the drop handed to the
// accounts tree for the shown folder or the folder row under the pointer:
// local files upload there, our own FTP drags move there on the server.
//
// Zones of a point: 0 outside, else 1, +2 left edge or +4 right edge,
// +8 top edge or +16 bottom edge.
//
// Threads: user-interface thread only; owned by the list.
#pragma once

#include <cstdint>

#include "platform/ui/oledragdrop.h"

class RERUView;

class CRemoteListDropTarget final : public win::COleDropTarget {
public:
    static constexpr int kEdgeMargin = 11;
    static constexpr std::uint64_t kScrollDelayMs = 200;
    static constexpr win::DWORD kZoneInside = 1, kZoneLeft = 2, kZoneRight = 4, kZoneTop = 8, kZoneBottom = 16;

    explicit CRemoteListDropTarget(RERUView& list) : m_list(list) {}

    win::DROPEFFECT OnDragEnter(win::CWnd* wnd, win::COleDataObject* data, win::DWORD keyState,
                                win::POINT point) override;
    win::DROPEFFECT OnDragOver(win::CWnd* wnd, win::COleDataObject* data, win::DWORD keyState,
                               win::POINT point) override;
    void OnDragLeave(win::CWnd* wnd) override;
    win::BOOL OnDrop(win::CWnd* wnd, win::COleDataObject* data, win::DROPEFFECT effect, win::POINT point) override;

    win::DWORD ZoneOf(win::POINT point) const;
    int GetDropRow() const { return m_nDropRow; }
    // The tick source; tests step it.
    std::uint64_t (*m_pNow)() = nullptr;

private:
    void Highlight(win::POINT point);
    void ClearHighlight();
    void ResetScroll();
    std::uint64_t Now() const;

    RERUView& m_list;
    win::POINT m_lastPoint{-1, -1};
    win::DWORD m_nZone = 0;
    std::uint64_t m_nZoneTick = 0;
    int m_nHScroll = 0xFFFF;
    int m_nVScroll = 0xFFFF;
    int m_nDropRow = -1;
};
