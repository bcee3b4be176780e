// The speed-limit registry: the download and upload limits of the program
// options are shared out second by second among the control connections
// whose data connections move data in that direction; what a connection
// leaves unused in one second goes to the busy ones in the next.
//
// Model: one registry per process (Process()), used by every engine thread.
// One mutex guards both directions' entries and share seconds; it is never
// held across a call out of this file except the clock, and it is released
// around each pause of a waiting request. Entries are keyed by the control
// connection (an opaque pointer here) and live from its first request in a
// direction until Release. All arithmetic is 64-bit, so limits above
// 2 GB/s neither overflow nor stall.
//
// Pacing: a share is a rate. An entry that joins, or whose share is
// computed, part way into a second gets the part of its share that is left
// of that second, and a second's allowance is handed out in tenths, one more
// at each 100 ms. A transfer that starts late in a second, or whose last
// second is short, would otherwise move a whole second's share in a moment
// and run well above the limit over any span of a few seconds.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/base/types.h"

inline constexpr int kSpeedDownload = 0;
inline constexpr int kSpeedUpload = 1;
// Bytes per second of "no limit".
inline constexpr std::int64_t kSpeedUnlimited = 1000000000000LL;
// A request that names no size gets at most this much.
inline constexpr std::int64_t kSpeedDefaultChunk = 16384;

// The limit of an option value in KB per second (0 = no limit), in bytes
// per second.
std::int64_t SpeedLimitBytes(std::int32_t kilobytesPerSecond);

// Tenths of a second in which an allowance is handed out.
inline constexpr int kSpeedSlices = 10;

// The registry's view of time: milliseconds since 1970 (whose second is the
// share second) and the pause a waiting request takes with the lock
// released (at most 100 ms: up to the next tenth). Tests pass their own.
class SpeedLimitClock {
public:
    virtual ~SpeedLimitClock() = default;
    virtual std::int64_t CurrentMillisecond() = 0;
    virtual void Pause(int milliseconds) = 0;
};

struct SpeedLimitEntry {
    const void* Connection = nullptr;
    std::int64_t Allowance = 0; // bytes left in the current second, never below 0
    std::int64_t Mark = 0;      // work field of the share computation
    std::int64_t Start = 0;     // the allowance the entry had at FirstSlice
    int FirstSlice = 0;         // the tenth of the second its allowance was set in
};

class SpeedLimitRegistry {
public:
    // clock null: the system clock with real 100 ms pauses. The share
    // seconds start at the time of construction.
    explicit SpeedLimitRegistry(std::shared_ptr<SpeedLimitClock> clock = nullptr);
    SpeedLimitRegistry(const SpeedLimitRegistry&) = delete;
    SpeedLimitRegistry& operator=(const SpeedLimitRegistry&) = delete;

    // The process's registry; the program makes it at start-up by calling
    // this once.
    static SpeedLimitRegistry& Process();

    // Bytes connection may move now in direction dir (kSpeedDownload or
    // kSpeedUpload) under limit (bytes per second, from SpeedLimitBytes).
    // When what this tenth of the second has handed out is spent the call
    // pauses until the next tenth (or second) and sets *waited (when given);
    // it returns 0 when the entry is released meanwhile. The result is at
    // most wanted, or at most kSpeedDefaultChunk when wanted is 0.
    std::int64_t GetTransferAllowance(const void* connection, int dir, std::int64_t limit, win::BOOL* waited,
                                      int wanted);
    // Counts bytes moved against the allowance; false when the connection
    // has no entry in that direction.
    bool ConsumeTransferAllowance(const void* connection, int dir, std::int64_t bytes);
    // Removes the connection's entry in each direction; true when one was.
    bool Release(const void* connection);

    // The connection's allowance in dir, or -1 without an entry.
    std::int64_t Allowance(const void* connection, int dir) const;
    std::size_t EntryCount(int dir) const;

private:
    std::size_t Find(int dir, const void* connection) const; // index or npos; lock held
    void Share(int dir, std::int64_t limit, int slice);       // lock held
    // Bytes of the entry's allowance handed out by the slice and not yet
    // moved; 0 or below means wait.
    static std::int64_t Available(const SpeedLimitEntry& entry, int slice);

    std::shared_ptr<SpeedLimitClock> m_clock;
    mutable std::mutex m_lock;
    std::vector<SpeedLimitEntry> m_entries[2];
    std::int64_t m_lastShare[2];
};
