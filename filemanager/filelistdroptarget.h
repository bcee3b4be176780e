// The local file list's drop target: over a folder row the row is drop
// highlighted and the effect follows the volumes (move within one, copy to
// another; Ctrl, Shift and both change it), over a program row files may be
// dropped onto it, over the background the shown folder takes the drop.
// It scrolls a line at an 11-pixel edge 200 ms after the edge is reached
// and on every drag-over after that. The drop goes by format: an FTP
// view's drag to the folder tree's download, "HRBLDataFormat" items into a
// folder row, CF_HDROP files to a folder row (jobs, the right-drag menu,
// shortcuts), onto a program (its argument vector) or to the tree for the
// shown folder.
//
// Threads: user-interface thread only; owned by the list.
#pragma once

#include <cstdint>
#include <string>

#include "platform/ui/oledragdrop.h"

class CFileListView;

class CFileListDropTarget final : public win::COleDropTarget {
public:
    static constexpr int kEdgeMargin = 11;
    static constexpr std::uint64_t kScrollDelayMs = 200;

    explicit CFileListDropTarget(CFileListView& list) : m_list(list) {}

    win::DROPEFFECT OnDragEnter(win::CWnd* wnd, win::COleDataObject* data, win::DWORD keyState,
                                win::POINT point) override;
    win::DROPEFFECT OnDragOver(win::CWnd* wnd, win::COleDataObject* data, win::DWORD keyState,
                               win::POINT point) override;
    void OnDragLeave(win::CWnd* wnd) override;
    win::BOOL OnDrop(win::CWnd* wnd, win::COleDataObject* data, win::DROPEFFECT effect, win::POINT point) override;

    // 0 move, 1 copy, -1 no drop (kDropCode*), highlighting the row.
    int EvaluateDropTarget(win::POINT point);
    // Zone bits: 1 inside, 2 left, 4 right, 8 top, 16 bottom.
    win::DWORD ZoneOf(win::POINT point) const;
    std::uint64_t (*m_pNow)() = nullptr;

private:
    win::DROPEFFECT DropFilesOnFolder(int row, win::POINT screen, win::HGLOBAL drop, win::DROPEFFECT effect,
                                      bool rightButton);
    win::DROPEFFECT DropOnFile(int row, win::COleDataObject* data, win::DROPEFFECT effect);
    void ClearHighlight();
    void ResetScroll();
    std::uint64_t Now() const;

    CFileListView& m_list;
    std::string m_strSourcePath;
    win::POINT m_lastPoint{-1, -1};
    win::DWORD m_nZone = 0;
    std::uint64_t m_nStartTick = 0;
    int m_nHScroll = 0xFFFF;
    int m_nVScroll = 0xFFFF;
};
