// The most heap a stretch of a test allocated at once, for asserting that a
// hostile file costs megabytes and not gigabytes. Under AddressSanitizer it
// is exact: a hook on every allocation keeps the highest count of live
// bytes, in every thread. Without the sanitizer's allocator there is no
// such count, and Supported() says so.
#pragma once

#include <cstddef>

namespace hrbl::testing {

class PeakMemory {
public:
    // Starts measuring from the bytes live now.
    PeakMemory();
    static bool Supported();
    // The most bytes live at once since the start, less those live at it.
    std::size_t PeakBytes() const;
    // True when the peak stayed below the bytes (always, unsupported).
    bool Below(std::size_t bytes) const { return !Supported() || PeakBytes() < bytes; }

private:
    std::size_t m_start = 0;
};

// True when the leak checker finds memory that nothing points to any more
// (checked now, the process goes on); false without the checker.
bool LeakedSoFar();

} // namespace hrbl::testing
