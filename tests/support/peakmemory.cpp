// Peak heap of a stretch of a test: see peakmemory.h.
#include "tests/support/peakmemory.h"

#include <atomic>
#include <cstddef>

#if defined(__SANITIZE_ADDRESS__)
#define HRBL_PEAK_FROM_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define HRBL_PEAK_FROM_ASAN 1
#endif
#endif

#ifdef HRBL_PEAK_FROM_ASAN
#include <sanitizer/lsan_interface.h>
// The sanitizer runtime's allocator calls (GCC installs no header for them).
extern "C" {
std::size_t __sanitizer_get_current_allocated_bytes();
int __sanitizer_install_malloc_and_free_hooks(void (*onAllocate)(const volatile void*, std::size_t),
                                             void (*onFree)(const volatile void*));
}
#endif

namespace hrbl::testing {
namespace {

std::atomic<std::size_t> g_peak{0};

#ifdef HRBL_PEAK_FROM_ASAN
// Raises g_peak to the current count unless it is already higher. A failed exchange reloads seen,
// so with now 900 and another thread's 950 stored meanwhile, the loop ends and 950 stays.
void OnAllocate(const volatile void*, std::size_t) {
    const std::size_t now = __sanitizer_get_current_allocated_bytes();
    std::size_t seen = g_peak.load(std::memory_order_relaxed);
    while (now > seen && !g_peak.compare_exchange_weak(seen, now, std::memory_order_relaxed)) {
    }
}
void OnFree(const volatile void*) {}

std::size_t LiveBytes() {
    // A static's initializer runs once, so the hooks go in at the first measurement and later
    // objects don't add them again.
    static const bool hooked = __sanitizer_install_malloc_and_free_hooks(OnAllocate, OnFree) != 0;
    (void)hooked;
    return __sanitizer_get_current_allocated_bytes();
}
#else
std::size_t LiveBytes() {
    return 0;
}
#endif

} // namespace

bool PeakMemory::Supported() {
#ifdef HRBL_PEAK_FROM_ASAN
    return true;
#else
    return false;
#endif
}

PeakMemory::PeakMemory() : m_start(LiveBytes()) {
    // g_peak is one per process: a new object restarts it for any older one, so measure one
    // stretch at a time.
    g_peak.store(m_start);
}

bool LeakedSoFar() {
#ifdef HRBL_PEAK_FROM_ASAN
    return __lsan_do_recoverable_leak_check() != 0;
#else
    return false;
#endif
}

std::size_t PeakMemory::PeakBytes() const {
    const std::size_t peak = g_peak.load();
    // The test keeps the unsigned difference from wrapping: start 500 and peak 800 give 300, a
    // peak under the start gives 0.
    return peak > m_start ? peak - m_start : 0;
}

} // namespace hrbl::testing
