// Where a line parser reads the line it colours: the views, and the buffer
// itself (tests, searches), answer it. User-interface thread only.
#pragma once

namespace editors {

class CTextLineSource {
public:
    virtual ~CTextLineSource() = default;
    virtual int GetLineLength(int line) const = 0;
    // The line's bytes (not NUL-terminated), valid until the next change.
    virtual const char* GetLineText(int line) const = 0;
};

} // namespace editors
