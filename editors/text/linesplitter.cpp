// Lines that lie inside one block go to the sink straight from the block;
// only a line that runs over a block's end is gathered in a pending copy.
#include "editors/text/linesplitter.h"

#include <cstring>

namespace editors {

int DetectLineEndMode(const char* block, std::size_t size) {
    for (std::size_t i = 0; i < size; ++i) {
        if (block[i] == '\n')
            return 1;
        if (block[i] == '\r')
            return i + 1 < size && block[i + 1] == '\n' ? 0 : 2;
    }
    return 0;
}

CLineSplitter::CLineSplitter(int mode, Sink& sink)
    : m_end(mode == 1 ? '\n' : '\r'), m_pair(mode != 1 && mode != 2), m_sink(sink) {}

bool CLineSplitter::Emit(const char* bytes, std::size_t length) {
    if (m_pending.empty())
        return m_sink.OnLine(bytes, length);
    m_pending.append(bytes, length);
    const bool go = m_sink.OnLine(m_pending.data(), m_pending.size());
    m_pending.clear();
    return go;
}

bool CLineSplitter::Feed(const char* data, std::size_t size) {
    std::size_t start = 0; // first byte of the current line in this block
    std::size_t scan = 0;  // where the search for the next line end goes on
    if (m_afterCr && size > 0) {
        m_afterCr = false;
        if (data[0] == '\n') {
            // The pending line ends with the CR of this line end.
            m_pending.pop_back();
            const bool go = m_sink.OnLine(m_pending.data(), m_pending.size());
            m_pending.clear();
            if (!go)
                return false;
            start = 1;
        }
        // Otherwise the byte after the CR is part of the line and not tested again.
        scan = 1;
    }
    while (scan < size) {
        const void* found = std::memchr(data + scan, m_end, size - scan);
        if (!found)
            break;
        const auto at = static_cast<std::size_t>(static_cast<const char*>(found) - data);
        if (!m_pair) {
            if (!Emit(data + start, at - start))
                return false;
            start = scan = at + 1;
            continue;
        }
        if (at + 1 == size) {
            m_afterCr = true;
            scan = size;
            break;
        }
        if (data[at + 1] == '\n') {
            if (!Emit(data + start, at - start))
                return false;
            start = scan = at + 2;
        } else {
            scan = at + 2;
        }
    }
    m_pending.append(data + start, size - start);
    return true;
}

bool CLineSplitter::Finish() {
    const bool go = m_sink.OnLine(m_pending.data(), m_pending.size());
    m_pending.clear();
    m_afterCr = false;
    return go;
}

} // namespace editors
