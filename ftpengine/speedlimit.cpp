// The speed-limit registry. Shares are recomputed lazily: the first request
// of a direction in a new second shares that direction's limit out for all
// its entries at once; each entry's share is then handed out tenth by tenth.
#include "ftpengine/speedlimit.h"

#include <algorithm>
#include <chrono>
#include <thread>

namespace {

// The default time source. It follows the wall clock, which can be set back, so the registry
// compares seconds for equality and not for order.
class SystemClock : public SpeedLimitClock {
public:
    std::int64_t CurrentMillisecond() override {
        using namespace std::chrono;
        return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
    }
    void Pause(int milliseconds) override { std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds)); }
};

constexpr std::size_t kNone = static_cast<std::size_t>(-1);
constexpr int kSliceMilliseconds = 1000 / kSpeedSlices;

// Rounds down for negative times too: -1 gives second -1, where plain division would give 0 and
// make second 0 almost twice as long.
std::int64_t SecondOf(std::int64_t millisecond) {
    return millisecond >= 0 ? millisecond / 1000 : (millisecond - 999) / 1000;
}

// With ten slices, millisecond 1234 is 234 into its second and so in slice 2.
int SliceOf(std::int64_t millisecond) {
    return static_cast<int>((millisecond - SecondOf(millisecond) * 1000) / kSliceMilliseconds);
}

// Up to the next tenth of the second, never less than a millisecond.
int UntilNextSlice(std::int64_t millisecond) {
    const auto into = static_cast<int>((millisecond - SecondOf(millisecond) * 1000) % kSliceMilliseconds);
    return kSliceMilliseconds - into;
}

// The part of a second's share that is left from the slice on.
std::int64_t RestOfSecond(std::int64_t share, int slice) {
    // Dividing before multiplying keeps a very large share from overflowing; the second term
    // brings back the remainder. A share of 1005 from slice 3 on gives 100 * 7 + 5 * 7 / 10 = 703.
    return share / kSpeedSlices * (kSpeedSlices - slice) + share % kSpeedSlices * (kSpeedSlices - slice) / kSpeedSlices;
}

} // namespace

std::int64_t SpeedLimitBytes(std::int32_t kilobytesPerSecond) {
    if (kilobytesPerSecond == 0)
        return kSpeedUnlimited;
    // Widened before the multiplication, so large settings do not overflow 32 bits.
    return static_cast<std::int64_t>(kilobytesPerSecond) * 1024;
}

SpeedLimitRegistry::SpeedLimitRegistry(std::shared_ptr<SpeedLimitClock> clock)
    : m_clock(clock ? std::move(clock) : std::make_shared<SystemClock>()) {
    // Both directions count as already shared in the current second, so early entries live on the
    // share they get at registration until the next second.
    const std::int64_t now = SecondOf(m_clock->CurrentMillisecond());
    m_lastShare[0] = now;
    m_lastShare[1] = now;
}

SpeedLimitRegistry& SpeedLimitRegistry::Process() {
    // Never destroyed: engine threads may still release entries while the
    // process ends.
    static SpeedLimitRegistry* registry = new SpeedLimitRegistry;
    return *registry;
}

// The caller must hold m_lock. The index is good just as long as the lock is held, since Release
// moves later entries down.
std::size_t SpeedLimitRegistry::Find(int dir, const void* connection) const {
    const auto& list = m_entries[dir];
    for (std::size_t i = 0; i < list.size(); ++i)
        if (list[i].Connection == connection)
            return i;
    return kNone;
}

// Needs m_lock and at least one entry, as it divides by the count. Entries that used up their
// allowance also split what the others left over. With limit 3000 and leftovers 200, 0 and 0, the
// share is 1000, the extra is 200 / 2 = 100, and the entries get 1000, 1100 and 1100.
void SpeedLimitRegistry::Share(int dir, std::int64_t limit, int slice) {
    auto& list = m_entries[dir];
    const std::int64_t share = std::max<std::int64_t>(limit / static_cast<std::int64_t>(list.size()), 0);
    std::int64_t unused = 0;
    std::int64_t busy = 0;
    for (SpeedLimitEntry& entry : list) {
        // The old allowance must be read before it is overwritten below: a rest means the entry
        // did not need its full share.
        if (entry.Allowance > 0) {
            unused += entry.Allowance;
            entry.Mark = 1;
        } else {
            ++busy;
            entry.Mark = 0;
        }
        entry.Allowance = share;
    }
    if (unused != 0 && busy != 0) {
        const std::int64_t extra = unused / busy;
        for (SpeedLimitEntry& entry : list) {
            if (entry.Mark == 0)
                entry.Allowance += extra;
            entry.Mark = 0;
        }
    }
    // A share made late in the second is cut to the time left. Start and FirstSlice keep the basis
    // from which Available works out each tenth.
    for (SpeedLimitEntry& entry : list) {
        entry.Allowance = RestOfSecond(entry.Allowance, slice);
        entry.Start = entry.Allowance;
        entry.FirstSlice = slice;
    }
}

// What may move now: the part of Start released up to this slice, less what has moved. Start 1000
// from slice 0 has released 300 in slice 2; after 250 bytes, 50 remain. Unused tenths carry on
// within the second. The result is negative when more moved than was released, and the caller then
// waits.
std::int64_t SpeedLimitRegistry::Available(const SpeedLimitEntry& entry, int slice) {
    const std::int64_t tenths = std::max(slice - entry.FirstSlice + 1, 1);
    const std::int64_t slices = kSpeedSlices - entry.FirstSlice;
    // Rounded up, so that an allowance below ten bytes still moves.
    const std::int64_t handedOut =
        tenths >= slices ? entry.Start
                         : entry.Start / slices * tenths + (entry.Start % slices * tenths + slices - 1) / slices;
    const std::int64_t moved = entry.Start - entry.Allowance;
    return std::min(handedOut - moved, entry.Allowance);
}

// Registers the connection on first use, waits while its tenth is used up, and returns how many
// bytes may move. Nothing is deducted here; the caller reports the real count through
// ConsumeTransferAllowance. The result is 0 for an unknown direction, an entry released during the
// wait, or a share that rounds down to nothing.
std::int64_t SpeedLimitRegistry::GetTransferAllowance(const void* connection, int dir, std::int64_t limit,
                                                      win::BOOL* waited, int wanted) {
    if (dir != kSpeedDownload && dir != kSpeedUpload)
        return 0;
    std::unique_lock<std::mutex> lock(m_lock);
    auto& list = m_entries[dir];
    std::int64_t millisecond = m_clock->CurrentMillisecond();
    std::size_t index = Find(dir, connection);
    if (index == kNone) {
        // The newcomer counts itself in, but the other entries keep their allowances until the
        // next Share.
        const std::int64_t share = std::max<std::int64_t>(limit / static_cast<std::int64_t>(list.size() + 1), 0);
        const int slice = SliceOf(millisecond);
        const std::int64_t first = RestOfSecond(share, slice);
        list.push_back(SpeedLimitEntry{connection, first, 0, first, slice});
        index = list.size() - 1;
    }
    if (waited)
        *waited = win::FALSE;
    std::int64_t now = SecondOf(millisecond);
    std::int64_t result = 0;
    bool shared = false;
    if (now == m_lastShare[dir]) {
        while (now == m_lastShare[dir] && Available(list[index], SliceOf(millisecond)) <= 0) {
            // Unlocked during the pause so that other connections can move, consume and release.
            lock.unlock();
            m_clock->Pause(UntilNextSlice(millisecond));
            lock.lock();
            if (waited)
                *waited = win::TRUE;
            millisecond = m_clock->CurrentMillisecond();
            now = SecondOf(millisecond);
            // The list may have changed during the pause, so the old index cannot be used.
            index = Find(dir, connection);
            if (index == kNone)
                return 0; // released meanwhile; the share second stays
        }
        if (now == m_lastShare[dir]) {
            result = Available(list[index], SliceOf(millisecond));
            shared = true;
        }
    }
    if (!shared) {
        // The second changed before the call or during the wait. This caller's limit now sets the
        // allowance of every entry in the direction.
        Share(dir, limit, SliceOf(millisecond));
        result = Available(list[index], SliceOf(millisecond));
    }
    // Stored under the same lock as the sharing, so other waiters that wake in this second find it
    // done and use their new allowance.
    m_lastShare[dir] = now;
    const std::int64_t cap = wanted != 0 ? static_cast<std::int64_t>(wanted) : kSpeedDefaultChunk;
    return std::min(result, cap);
}

bool SpeedLimitRegistry::ConsumeTransferAllowance(const void* connection, int dir, std::int64_t bytes) {
    if (dir != kSpeedDownload && dir != kSpeedUpload)
        return false;
    std::lock_guard<std::mutex> lock(m_lock);
    const std::size_t index = Find(dir, connection);
    if (index == kNone)
        return false;
    SpeedLimitEntry& entry = m_entries[dir][index];
    // An overrun stops at 0 and is not charged to the next second. An entry at 0 counts as busy in
    // the next Share.
    if (entry.Allowance <= bytes)
        entry.Allowance = 0;
    else
        entry.Allowance -= bytes;
    return true;
}

bool SpeedLimitRegistry::Release(const void* connection) {
    std::lock_guard<std::mutex> lock(m_lock);
    bool removed = false;
    // A connection can have an entry in each direction. A waiter whose entry goes here finds it
    // missing after its pause and returns 0.
    for (int dir = 0; dir < 2; ++dir) {
        const std::size_t index = Find(dir, connection);
        if (index != kNone) {
            m_entries[dir].erase(m_entries[dir].begin() + static_cast<std::ptrdiff_t>(index));
            removed = true;
        }
    }
    return removed;
}

// Gives what is left for the whole second, not for the current tenth; -1 means no entry, while 0
// means used up.
std::int64_t SpeedLimitRegistry::Allowance(const void* connection, int dir) const {
    if (dir != kSpeedDownload && dir != kSpeedUpload)
        return -1;
    std::lock_guard<std::mutex> lock(m_lock);
    const std::size_t index = Find(dir, connection);
    return index == kNone ? -1 : m_entries[dir][index].Allowance;
}

std::size_t SpeedLimitRegistry::EntryCount(int dir) const {
    if (dir != kSpeedDownload && dir != kSpeedUpload)
        return 0;
    std::lock_guard<std::mutex> lock(m_lock);
    return m_entries[dir].size();
}
