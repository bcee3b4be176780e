// CResizingDialog: a dialog whose controls follow its right and bottom
// edges by anchors (stretch, move, or keep their place as a fraction of the
// dialog's size), with a size grip (item 17733) in the corner, its initial
// size as the minimum, and the width or the height optionally locked.
//
// Threads: GUI thread only.
#pragma once

#include <vector>

#include "platform/ui/dialog.h"

class QSizeGrip;

inline constexpr int kSizeGripId = 17733;

class CResizingDialog : public win::CDialog {
public:
    enum Mode { Fixed = 0, Stretch = 1, Move = 2, Proportional = 3 };

    explicit CResizingDialog(std::string title);

    // After OnInitDialog, while the dialog still has its initial size.
    void AddAnchor(int id, int horizontal, int vertical, bool excludeFromErase);
    void AllowSizing(bool width, bool height);
    void ShowSizeGrip();
    void HideSizeGrip();
    // How many control moves the last size handling made (for tests).
    int LastMoves() const { return m_nLastMoves; }

    const win::MessageMap* GetMessageMap() const override;

protected:
    win::BOOL OnInitDialog() override;

private:
    struct Anchor {
        int id;
        int horizontal;
        int vertical;
        win::RECT rect;
        bool exclude;
        double hRatio;
        double vRatio;
        // The same fractions as exact integers: near edge and size when added.
        int hNear, hSize, vNear, vSize;
    };
    win::LRESULT OnSize(win::WPARAM, win::LPARAM);
    void ApplyLimits();

    std::vector<Anchor> m_anchors;
    win::RECT m_rcWindow{};
    int m_nMinWidth = 0;
    int m_nMinHeight = 0;
    bool m_bWidthAllowed = true;
    bool m_bHeightAllowed = true;
    QSizeGrip* m_pGrip = nullptr;
    bool m_bInitialised = false;
    int m_nLastMoves = 0;
};
