// The speed-limit registry. Shares are recomputed lazily: the first request
// of a direction in a new second shares that direction's limit out for all
// its entries at once.
#include "ftpengine/speedlimit.h"

#include <algorithm>
#include <chrono>
#include <ctime>
#include <thread>

namespace {

class SystemClock : public SpeedLimitClock {
public:
    std::int64_t CurrentSecond() override { return static_cast<std::int64_t>(std::time(nullptr)); }
    void Pause() override { std::this_thread::sleep_for(std::chrono::milliseconds(100)); }
};

constexpr std::size_t kNone = static_cast<std::size_t>(-1);

} // namespace

std::int64_t SpeedLimitBytes(std::int32_t kilobytesPerSecond) {
    if (kilobytesPerSecond == 0)
        return kSpeedUnlimited;
    return static_cast<std::int64_t>(kilobytesPerSecond) * 1024;
}

SpeedLimitRegistry::SpeedLimitRegistry(std::shared_ptr<SpeedLimitClock> clock)
    : m_clock(clock ? std::move(clock) : std::make_shared<SystemClock>()) {
    const std::int64_t now = m_clock->CurrentSecond();
    m_lastShare[0] = now;
    m_lastShare[1] = now;
}

SpeedLimitRegistry& SpeedLimitRegistry::Process() {
    // Never destroyed: engine threads may still release entries while the
    // process ends.
    static SpeedLimitRegistry* registry = new SpeedLimitRegistry;
    return *registry;
}

std::size_t SpeedLimitRegistry::Find(int dir, const void* connection) const {
    const auto& list = m_entries[dir];
    for (std::size_t i = 0; i < list.size(); ++i)
        if (list[i].Connection == connection)
            return i;
    return kNone;
}

void SpeedLimitRegistry::Share(int dir, std::int64_t limit) {
    auto& list = m_entries[dir];
    const std::int64_t share = std::max<std::int64_t>(limit / static_cast<std::int64_t>(list.size()), 0);
    std::int64_t unused = 0;
    std::int64_t busy = 0;
    for (SpeedLimitEntry& entry : list) {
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
}

std::int64_t SpeedLimitRegistry::GetTransferAllowance(const void* connection, int dir, std::int64_t limit,
                                                      win::BOOL* waited, int wanted) {
    if (dir != kSpeedDownload && dir != kSpeedUpload)
        return 0;
    std::unique_lock<std::mutex> lock(m_lock);
    auto& list = m_entries[dir];
    std::size_t index = Find(dir, connection);
    if (index == kNone) {
        const std::int64_t first = limit / static_cast<std::int64_t>(list.size() + 1);
        list.push_back(SpeedLimitEntry{connection, std::max<std::int64_t>(first, 0), 0});
        index = list.size() - 1;
    }
    if (waited)
        *waited = win::FALSE;
    std::int64_t now = m_clock->CurrentSecond();
    std::int64_t result = 0;
    bool shared = false;
    if (now == m_lastShare[dir]) {
        if (list[index].Allowance <= 0) {
            while (now == m_lastShare[dir] && list[index].Allowance == 0) {
                lock.unlock();
                m_clock->Pause();
                lock.lock();
                if (waited)
                    *waited = win::TRUE;
                now = m_clock->CurrentSecond();
                index = Find(dir, connection);
                if (index == kNone)
                    return 0; // released meanwhile; the share second stays
            }
        }
        if (now == m_lastShare[dir]) {
            result = list[index].Allowance;
            shared = true;
        }
    }
    if (!shared) {
        Share(dir, limit);
        result = list[index].Allowance;
    }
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
    if (entry.Allowance <= bytes)
        entry.Allowance = 0;
    else
        entry.Allowance -= bytes;
    return true;
}

bool SpeedLimitRegistry::Release(const void* connection) {
    std::lock_guard<std::mutex> lock(m_lock);
    bool removed = false;
    for (int dir = 0; dir < 2; ++dir) {
        const std::size_t index = Find(dir, connection);
        if (index != kNone) {
            m_entries[dir].erase(m_entries[dir].begin() + static_cast<std::ptrdiff_t>(index));
            removed = true;
        }
    }
    return removed;
}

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
