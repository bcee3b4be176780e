// The accounts tree's drop target: the drop test and effect over each item,
// scrolling at the edges and expanding a collapsed folder while a drag
// hovers, and the drop handed to the tree by its format (local files first,
// then a tree drag, then a remote list drag).
//
// Zones of a point: 1 inside, +2 left edge, +4 right, +8 top, +16 bottom
// (within 11 pixels), +32 over a collapsed item with children away from
// the edges. A scroll starts 200 ms after its zone is entered and repeats
// on every drag-over; an expand comes after 2000 ms.
//
// Threads: user-interface thread only; owned by the tree.
#pragma once

#include <cstdint>

#include "platform/ui/oledragdrop.h"

class RERUTreeView;

class CAccountsTreeDropTarget final : public win::COleDropTarget {
public:
    static constexpr int kEdgeMargin = 11;
    static constexpr std::uint64_t kScrollDelayMs = 200;
    static constexpr std::uint64_t kExpandDelayMs = 2000;
    static constexpr win::DWORD kZoneInside = 1, kZoneLeft = 2, kZoneRight = 4, kZoneTop = 8, kZoneBottom = 16,
                                kZoneExpand = 32;

    explicit CAccountsTreeDropTarget(RERUTreeView& tree) : m_tree(tree) {}

    win::DROPEFFECT OnDragEnter(win::CWnd* wnd, win::COleDataObject* data, win::DWORD keyState,
                                win::POINT point) override;
    win::DROPEFFECT OnDragOver(win::CWnd* wnd, win::COleDataObject* data, win::DWORD keyState,
                               win::POINT point) override;
    void OnDragLeave(win::CWnd* wnd) override;
    win::BOOL OnDrop(win::CWnd* wnd, win::COleDataObject* data, win::DROPEFFECT effect, win::POINT point) override;

    // The zone bits of a point (exposed for the drag-over tests).
    win::DWORD ZoneOf(win::POINT point) const;
    // The tick source; tests step it.
    std::uint64_t (*m_pNow)() = nullptr;

private:
    void ResetScroll();
    std::uint64_t Now() const;
    win::DROPEFFECT DropTest(win::DWORD keyState, win::POINT point);

    RERUTreeView& m_tree;
    win::POINT m_lastPoint{-1, -1};
    win::DWORD m_nZone = 0;
    std::uint64_t m_nStartTick = 0;
    int m_nHScroll = 0xFFFF;
    int m_nVScroll = 0xFFFF;
    bool m_bExpand = false;
};
