/*
 * Starts GDI+ at its first use in the process and counts its users. Initialize and Deinitialize
 * share a mark and a count under one lock; the object that sets the mark also holds the start-up
 * token, which the shutdown needs. Calls must come in pairs, as the count decides when the library
 * stops.
 */
#include "viewers/gdipinitializer.h"

#include <atomic>
#include <mutex>

#include "platform/gdi/gdiplus.h"

namespace gfxinterface {

namespace {
std::mutex g_lock;
bool g_processMarked = false; // in the place of the named mapping
std::atomic<std::int32_t> g_useCount{0};
} // namespace

CGDIpInitializer::CGDIpInitializer(bool startNow) : m_startAtConstruction(startNow) {
    if (startNow)
        Initialize();
}

// Balances only the constructor's own Initialize; whoever calls Initialize on an object made with
// false must call Deinitialize too.
CGDIpInitializer::~CGDIpInitializer() {
    if (m_startAtConstruction)
        Deinitialize();
}

void CGDIpInitializer::Initialize() {
    std::lock_guard<std::mutex> hold(g_lock);
    if (!m_started && !g_processMarked) {
        g_processMarked = m_marked = true;
        m_started = true;
        win::gdiplus::GdiplusStartupInput input;
        win::gdiplus::GdiplusStartup(&m_token, &input, nullptr);
    }
    ++g_useCount;
}

void CGDIpInitializer::Deinitialize() {
    std::lock_guard<std::mutex> hold(g_lock);
    const std::int32_t before = g_useCount.load();
    if (before > 0)
        --g_useCount;
    if (m_started && before == 1) {
        win::gdiplus::GdiplusShutdown(m_token);
        m_token = 0;
        if (m_marked)
            g_processMarked = m_marked = false;
        m_started = false;
    }
}

CGDIpInitializer& CGDIpInitializer::Process() {
    // Never destroyed: the application's end calls Deinitialize itself.
    static auto* object = new CGDIpInitializer(false);
    return *object;
}

std::int32_t CGDIpInitializer::UseCount() { return g_useCount.load(); }

} // namespace gfxinterface
