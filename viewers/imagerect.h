// Rectangle arithmetic of the image editor, with the inclusive-exclusive
// boxes of the drawing layer: a rectangle holds left <= x < right and
// top <= y < bottom; an empty one holds nothing.
#pragma once

#include <algorithm>

#include "platform/base/types.h"

namespace viewers {

inline win::RECT MakeRect(int left, int top, int right, int bottom) {
    return win::RECT{left, top, right, bottom};
}
inline bool RectEmpty(const win::RECT& r) { return r.right <= r.left || r.bottom <= r.top; }
inline bool PointInRect(const win::RECT& r, int x, int y) {
    return x >= r.left && x < r.right && y >= r.top && y < r.bottom;
}
inline bool SameRect(const win::RECT& a, const win::RECT& b) {
    return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}
inline void MoveRect(win::RECT* r, int dx, int dy) {
    r->left += dx;
    r->right += dx;
    r->top += dy;
    r->bottom += dy;
}
// False (and an empty result) when they do not overlap.
inline bool IntersectRects(win::RECT* out, const win::RECT& a, const win::RECT& b) {
    win::RECT r{std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right),
                std::min(a.bottom, b.bottom)};
    if (RectEmpty(r)) {
        *out = win::RECT{0, 0, 0, 0};
        return false;
    }
    *out = r;
    return true;
}
inline win::RECT UnionRects(const win::RECT& a, const win::RECT& b) {
    if (RectEmpty(a))
        return b;
    if (RectEmpty(b))
        return a;
    return win::RECT{std::min(a.left, b.left), std::min(a.top, b.top), std::max(a.right, b.right),
                     std::max(a.bottom, b.bottom)};
}

} // namespace viewers
