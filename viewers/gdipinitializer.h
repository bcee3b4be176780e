// The once-per-process start-up object of the graphics library. The first
// object to initialise starts it and marks the process; a later one finds
// the mark and only counts. The library shuts down when the count falls
// back to zero on the object that started it.
//
// Threads: any; the mark and the count are process-wide.
#pragma once

#include <cstdint>

#include "platform/base/types.h"

namespace gfxinterface {

class CGDIpInitializer {
public:
    explicit CGDIpInitializer(bool startNow = false);
    ~CGDIpInitializer();
    CGDIpInitializer(const CGDIpInitializer&) = delete;
    CGDIpInitializer& operator=(const CGDIpInitializer&) = delete;

    void Initialize();
    void Deinitialize();
    bool Started() const { return m_started; }

    // The process's object, which the application's start and end use.
    static CGDIpInitializer& Process();
    static std::int32_t UseCount();

private:
    bool m_marked = false; // holds the process mark
    bool m_started = false;
    bool m_startAtConstruction;
    win::ULONG_PTR m_token = 0;
};

} // namespace gfxinterface
