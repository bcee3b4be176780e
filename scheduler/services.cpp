// The scheduler's answering side: the installed default (no scheduler: every
// answer 0) and the accessor.
#include "scheduler/services.h"

bool IsSchedulerTextCommand(const void* data, std::size_t size) {
    return data && size > 0 && static_cast<const char*>(data)[0] == '/';
}

SchedulerServices::~SchedulerServices() = default;

namespace {

class NotBuiltScheduler final : public SchedulerServices {
public:
    win::LRESULT OnScheduleCopyData(bool, win::HWND, const void*, std::size_t) override { return 0; }
};

NotBuiltScheduler g_notBuilt;
SchedulerServices* g_services = &g_notBuilt;

} // namespace

SchedulerServices& Scheduler() {
    return *g_services;
}

void SetSchedulerServices(SchedulerServices* services) {
    g_services = services ? services : &g_notBuilt;
}
