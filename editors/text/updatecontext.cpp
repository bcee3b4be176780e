// Moving a position across an insertion or a deletion.
#include "editors/text/updatecontext.h"

namespace editors {

void CInsertContext::AdjustPoint(win::POINT& point) {
    if (point.y < m_ptStart.y)
        return;
    if (point.y > m_ptStart.y) {
        point.y += m_ptEnd.y - m_ptStart.y;
        return;
    }
    if (point.x <= m_ptStart.x)
        return;
    point.x = m_ptEnd.x + (point.x - m_ptStart.x);
    point.y = m_ptEnd.y;
}

void CDeleteContext::AdjustPoint(win::POINT& point) {
    if (point.y < m_ptStart.y)
        return;
    if (point.y > m_ptEnd.y) {
        point.y -= m_ptEnd.y - m_ptStart.y;
        return;
    }
    if (point.y == m_ptEnd.y && point.x >= m_ptEnd.x) {
        point.x = m_ptStart.x + (point.x - m_ptEnd.x);
        point.y = m_ptStart.y;
        return;
    }
    // Inside the range; on the start line only a point beyond the start moves.
    if (point.y == m_ptStart.y && point.x <= m_ptStart.x)
        return;
    point = m_ptStart;
}

} // namespace editors
