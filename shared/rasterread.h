// What a caller of the BMP, PCX and Targa readers asks of a read: the
// thumbnail workers pass their keep-going flag, the viewer library its
// progress steps. The readers themselves keep no state between reads and
// never touch the shared context record, so they run on any thread.
#pragma once

#include <atomic>
#include <functional>

#include "platform/base/types.h"

namespace hrbl {

struct RasterReadOptions {
    // The read stops, and fails, when this drops to 0.
    const std::atomic<int>* keepGoing = nullptr;
    // Called with the row count once the header was accepted, then per row.
    std::function<void(int rows)> begin;
    std::function<void()> step;
};

enum class RasterReadStatus {
    Read,
    Refused,   // no file, or a header we do not read
    NoMemory,
    ReadError, // the file ended or failed where its data must be
    Stopped,   // the keep-going flag dropped
};

// The facts of an accepted header, for the image information.
struct RasterReadResult {
    win::HGLOBAL dib = nullptr;
    RasterReadStatus status = RasterReadStatus::Refused;
    int width = 0;
    int height = 0;
    int bits = 0;        // of the DIB
    int planes = 1;      // of the file
    bool compressed = false;
};

inline bool KeepGoing(const RasterReadOptions& options) {
    return !options.keepGoing || options.keepGoing->load(std::memory_order_relaxed) != 0;
}

} // namespace hrbl
