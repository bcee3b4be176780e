// The folder tree's drop target: the effect over each folder (move within
// one volume and onto the trash, copy to another volume; Ctrl, Shift and
// both change it), scrolling at the edges and expanding a collapsed folder
// while a drag rests, and the drop handed to the tree by its format (an
// FTP view's drag, "HRBLDataFormat" items, CF_HDROP files).
//
// Zones of a point: 1 inside, +2 left edge, +4 right, +8 top, +16 bottom
// (within 11 pixels), +32 over a collapsed item with children. A scroll
// starts 200 ms after its zone is entered and repeats on every drag-over;
// an expand comes after 2000 ms, only when the folder's volume is ready.
//
// Threads: user-interface thread only; owned by the tree.
#pragma once

#include <cstdint>
#include <string>

#include "platform/ui/oledragdrop.h"
#include "platform/ui/treectrl.h"

class CFolderTreeView;

class CFolderTreeDropTarget final : public win::COleDropTarget {
public:
    static constexpr int kEdgeMargin = 11;
    static constexpr std::uint64_t kScrollDelayMs = 200;
    static constexpr std::uint64_t kExpandDelayMs = 2000;
    static constexpr win::DWORD kZoneInside = 1, kZoneLeft = 2, kZoneRight = 4, kZoneTop = 8, kZoneBottom = 16,
                                kZoneExpand = 32;

    explicit CFolderTreeDropTarget(CFolderTreeView& tree) : m_tree(tree) {}

    win::DROPEFFECT OnDragEnter(win::CWnd* wnd, win::COleDataObject* data, win::DWORD keyState,
                                win::POINT point) override;
    win::DROPEFFECT OnDragOver(win::CWnd* wnd, win::COleDataObject* data, win::DWORD keyState,
                               win::POINT point) override;
    void OnDragLeave(win::CWnd* wnd) override;
    win::BOOL OnDrop(win::CWnd* wnd, win::COleDataObject* data, win::DROPEFFECT effect, win::POINT point) override;

    win::DWORD ZoneOf(win::POINT point) const;
    // The code of the item under the point (kDropCode*), highlighting it;
    // ready receives whether its volume can be read.
    int DropCodeAt(win::POINT point, bool* ready);
    // The first dragged file (the volume rule's source).
    const std::string& SourcePath() const { return m_strSourcePath; }
    // The tick source; tests step it.
    std::uint64_t (*m_pNow)() = nullptr;

private:
    void Reset();
    std::uint64_t Now() const;

    CFolderTreeView& m_tree;
    std::string m_strSourcePath;
    win::POINT m_lastPoint{-1, -1};
    win::DWORD m_nZone = 0;
    std::uint64_t m_nStartTick = 0;
    int m_nHScroll = 0xFFFF;
    int m_nVScroll = 0xFFFF;
    bool m_bExpand = false;
};
