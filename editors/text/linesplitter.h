// Cutting a file's bytes into lines by its line-end mode, block by block as
// they are read. The line-end string must match whole: with CR LF, a CR
// that is not followed by LF stays in the line and the byte after it is
// not tested again (CR CR LF is no line end). Whatever follows the last
// line end is the last line, so a file that ends with a line end gives a
// final empty line and an empty file one empty line. Pure; any thread.
#pragma once

#include <cstddef>
#include <string>

namespace editors {

// The block the line-end mode is taken from.
inline constexpr std::size_t kLineEndProbeSize = 32768;

// The mode of the first line end in the block: LF 1, CR LF 0, a CR that
// ends the block or is followed by anything else 2; none 0.
int DetectLineEndMode(const char* block, std::size_t size);

class CLineSplitter {
public:
    class Sink {
    public:
        virtual ~Sink() = default;
        // One line's bytes (valid only during the call); false stops.
        virtual bool OnLine(const char* bytes, std::size_t length) = 0;
    };

    CLineSplitter(int mode, Sink& sink);
    // False when the sink stopped.
    bool Feed(const char* data, std::size_t size);
    // The last line.
    bool Finish();

private:
    bool Emit(const char* bytes, std::size_t length);

    char m_end;      // LF, or CR for modes 0 and 2
    bool m_pair;     // CR LF
    bool m_afterCr = false; // a CR LF's CR ended the previous block
    std::string m_pending;  // a line that runs over a block's end
    Sink& m_sink;
};

} // namespace editors
