// Visibility of the platform base library: one copy per process, shared by
// every program and by liblumen32.so, so its symbols are exported explicitly.
#pragma once

#if defined(HRBL_BUILDING_BASE)
#define HRBL_BASE_API __attribute__((visibility("default")))
#else
#define HRBL_BASE_API __attribute__((visibility("default")))
#endif
