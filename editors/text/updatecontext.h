// How a view moves its text positions (caret, anchor, selection) across one
// change of the buffer. A context lives only while one change is notified.
#pragma once

#include "platform/base/types.h"

namespace editors {

// Positions are (character index x, line index y), both from 0.
class CUpdateContext {
public:
    virtual ~CUpdateContext() = default;
    virtual void AdjustPoint(win::POINT& point) = 0;
};

// Text inserted from start to end: a point exactly at the start stays in
// front of the new text.
class CInsertContext final : public CUpdateContext {
public:
    CInsertContext(win::POINT start, win::POINT end) : m_ptStart(start), m_ptEnd(end) {}
    void AdjustPoint(win::POINT& point) override;
    win::POINT m_ptStart;
    win::POINT m_ptEnd;
};

// Text removed from start to end: points inside the range go to the start.
class CDeleteContext final : public CUpdateContext {
public:
    CDeleteContext(win::POINT start, win::POINT end) : m_ptStart(start), m_ptEnd(end) {}
    void AdjustPoint(win::POINT& point) override;
    win::POINT m_ptStart;
    win::POINT m_ptEnd;
};

} // namespace editors
