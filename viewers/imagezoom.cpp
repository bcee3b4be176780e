/*
 * Turns zoom commands into a paint scale and gathers the picture areas waiting to be redrawn. An
 * enlarging factor and a reducing divisor are kept beside the scale, and a direction flag picks
 * which of them Refresh goes back to. Rectangles are joined cheaply on arrival, and completely
 * only when Merge runs.
 */
#include "viewers/imagezoom.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "viewers/imagerect.h"

namespace viewers {

void ZoomState::ZoomNormal() {
    ZoomInFactor = ZoomOutDivisor = 1;
    LargeSize = FitToWindow = ZoomingIn = false;
    Scale = 1;
}

void ZoomState::ZoomIn(float factor) {
    LargeSize = FitToWindow = false;
    ZoomingIn = true;
    ZoomInFactor = factor;
    Scale = factor;
}

void ZoomState::ZoomOut(float divisor) {
    LargeSize = FitToWindow = false;
    ZoomingIn = false;
    ZoomOutDivisor = divisor;
    Scale = divisor == 0 ? 1.0f : 1.0f / divisor;
}

// Undoes a reduction before enlarging: at 1/3 the divisor goes from 3 to 2 and the scale becomes
// 0.5. From normal size the factor restarts at 1, so the step gives 2.
void ZoomState::StepIn() {
    LargeSize = FitToWindow = false;
    if (!ZoomingIn && ZoomOutDivisor > 1) {
        ZoomOutDivisor -= 1;
        Scale = ZoomOutDivisor == 0 ? 1.0f : 1.0f / ZoomOutDivisor;
        return;
    }
    if (!ZoomingIn)
        ZoomInFactor = 1;
    ZoomingIn = true;
    ZoomInFactor = std::min(ZoomInFactor + 1, 16.0f);
    Scale = ZoomInFactor;
}

// Mirrors StepIn: 2x first becomes 1x with ZoomingIn still set, and the next call restarts the
// divisor at 1 and raises it to 2, a scale of 0.5.
void ZoomState::StepOut() {
    LargeSize = FitToWindow = false;
    if (ZoomingIn && ZoomInFactor > 1) {
        ZoomInFactor = std::max(ZoomInFactor - 1, 1.0f);
        Scale = ZoomInFactor;
        return;
    }
    if (ZoomingIn)
        ZoomOutDivisor = 1;
    ZoomingIn = false;
    ZoomOutDivisor = std::min(ZoomOutDivisor + 1, 16.0f);
    Scale = 1.0f / ZoomOutDivisor;
}

void ZoomState::SetScale(float s) {
    LargeSize = false;
    if (s >= 1)
        ZoomingIn = true;
    if (s == 0)
        return;
    if (s < 1)
        ZoomOutDivisor = 1 / s;
    Scale = s;
}

bool ZoomState::Fit(int cw, int ch, int width, int height, bool command) {
    // Fitting is turned on before the sizes are checked, so it stays on even when the call returns
    // false.
    if (command) {
        LargeSize = false;
        FitToWindow = true;
    }
    if (cw <= 0 || ch <= 0 || width <= 0 || height <= 0)
        return false;
    float s = std::min(float(cw) / float(width), float(ch) / float(height));
    // Enlargements are cut to a whole factor: 300 x 200 in a client of 1000 x 700 gives 3.33 and
    // is shown at 3. Reductions keep their fraction.
    if (s > 1)
        s = std::trunc(s);
    SetScale(s);
    return true;
}

void ZoomState::ToggleFit(int cw, int ch, int width, int height) {
    if (FitToWindow) {
        LargeSize = FitToWindow = false;
        ZoomNormal();
        return;
    }
    Fit(cw, ch, width, height, true);
}

void ZoomState::ToggleLarge() {
    if (LargeSize) {
        LargeSize = false;
        ZoomNormal();
        return;
    }
    LargeSize = true;
    ZoomInFactor = 4;
    Scale = 4;
    ZoomingIn = true;
}

void ZoomState::Refresh() {
    if (ZoomingIn)
        Scale = ZoomInFactor;
    else
        Scale = ZoomOutDivisor == 0 ? 1.0f : 1.0f / ZoomOutDivisor;
}

// With a divisor of 3 the result is 42886, which RunCommand turns into ZoomOut(2); with divisor 1
// and factor 15 it is 42819, which becomes ZoomIn(16).
unsigned ZoomState::ZoomToolCommand() const {
    if (ZoomOutDivisor > 2 && ZoomOutDivisor <= 16)
        return kCmdZoomOutFirst - 2 + static_cast<unsigned>(ZoomOutDivisor - 1);
    if (ZoomOutDivisor == 2)
        return kCmdZoomNormal;
    if (ZoomOutDivisor == 1 && ZoomInFactor == 1)
        return kCmdZoomInFirst - 2 + 2;
    if (ZoomInFactor < 16)
        return kCmdZoomInFirst - 2 + static_cast<unsigned>(ZoomInFactor + 1);
    return 0;
}

// An id less its base is the factor or divisor: 42805 gives 2, 42819 gives 16. Fit on Screen needs
// sizes, so its id returns false.
bool ZoomState::RunCommand(unsigned id) {
    if (id == kCmdZoomNormal)
        ZoomNormal();
    else if (id >= kCmdZoomInFirst && id <= kCmdZoomInLast)
        ZoomIn(float(id - 42803));
    else if (id >= kCmdZoomOutFirst && id <= kCmdZoomOutLast)
        ZoomOut(float(id - 42884));
    else if (id == kCmdZoomStepIn)
        StepIn();
    else if (id == kCmdZoomStepOut)
        StepOut();
    else if (id == kCmdLargeSize)
        ToggleLarge();
    else
        return false;
    return true;
}

std::string ZoomStatusText(double percent) {
    char text[32];
    std::snprintf(text, sizeof text, "%.2f%%", percent);
    return text;
}

void CRectList::AddRect(const win::RECT& rect) {
    win::RECT both;
    if (!m_rects.empty() && IntersectRects(&both, m_rects.front(), rect)) {
        m_rects.front() = UnionRects(m_rects.front(), rect);
        return;
    }
    m_rects.push_front(rect);
}

void CRectList::Merge() {
    bool again = true;
    while (again) {
        again = false;
        for (auto a = m_rects.begin(); a != m_rects.end() && !again; ++a)
            for (auto b = std::next(a); b != m_rects.end(); ++b) {
                win::RECT both;
                if (IntersectRects(&both, *a, *b)) {
                    *a = UnionRects(*a, *b);
                    // The erase invalidates b, and the grown rectangle may now reach ones already
                    // passed, so the scan starts over. Each restart has one rectangle fewer, which
                    // ends the loop.
                    m_rects.erase(b);
                    again = true;
                    break;
                }
            }
    }
}

} // namespace viewers
