// The image view's zoom rules and its list of dirty rectangles, kept apart
// from the window so that they can be checked without one.
//
// Threads: the user-interface thread's.
#pragma once

#include <list>
#include <string>

#include "platform/base/types.h"

namespace viewers {

struct ZoomState {
    float Scale = 1.0f;
    bool FitToWindow = false;
    bool LargeSize = false;
    bool ZoomingIn = true;
    float ZoomInFactor = 1.0f;
    float ZoomOutDivisor = 1.0f;

    void ZoomNormal();
    void ZoomIn(float factor);
    void ZoomOut(float divisor);
    void StepIn();
    void StepOut();
    // The fit of a width x height picture into a client of cw x ch; false
    // (nothing changed) for a client of no size. `command`: the Fit on
    // Screen command, which also turns fitting on.
    bool Fit(int cw, int ch, int width, int height, bool command);
    void SetScale(float s);
    // Fit on Screen and Large Size as toggles.
    void ToggleFit(int cw, int ch, int width, int height);
    void ToggleLarge();
    // The scale a paint uses when not fitting.
    void Refresh();
    // The zoom tool's one step larger: the command id it runs, 0 at 16x.
    unsigned ZoomToolCommand() const;
    // Runs a zoom command id (42802 ... 42900); false for another id.
    bool RunCommand(unsigned id);
};

// "%.2f%%" of a percentage.
std::string ZoomStatusText(double percent);

// Picture rectangles waiting to be recomposed and repainted.
class CRectList {
public:
    // Unites with the first rectangle when they overlap, else goes first.
    void AddRect(const win::RECT& rect);
    // Until no two overlap: the earlier becomes their union.
    void Merge();
    void RemoveAll() { m_rects.clear(); }
    const std::list<win::RECT>& Items() const { return m_rects; }
    bool Empty() const { return m_rects.empty(); }

private:
    std::list<win::RECT> m_rects;
};

inline constexpr unsigned kCmdZoomNormal = 42802;
inline constexpr unsigned kCmdZoomStepIn = 42804;
inline constexpr unsigned kCmdZoomInFirst = 42805;
inline constexpr unsigned kCmdZoomInLast = 42819;
inline constexpr unsigned kCmdZoomStepOut = 42885;
inline constexpr unsigned kCmdZoomOutFirst = 42886;
inline constexpr unsigned kCmdZoomOutLast = 42900;
inline constexpr unsigned kCmdFitOnScreen = 43679;
inline constexpr unsigned kCmdLargeSize = 43827;

} // namespace viewers
