// Module state of liblumen32.so, one per process, set at load and by
// LUMEN32Init. Every export reads the shared context record through it.
#pragma once

#include <cstdint>
#include <string>

#include "platform/base/types.h"

struct ViewerContext;

namespace lumen {

struct ModuleState {
    win::HINSTANCE module = nullptr;
    ViewerContext* context = nullptr;
    win::HGLOBAL ownContext = nullptr;
    win::LCID userLocaleId = 0;
    std::string searchAndOperator;
    std::string searchOrOperator;
    char monetaryDecimalChar = '.';
    char monetaryThousandsChar = ',';
};

ModuleState& State();

// Text `id` of the library's string table in the one shared buffer (at most
// 259 characters); each call overwrites the previous text.
const char* GetResString(win::UINT id);

// LUMEN32Init: the context block handed over by the program, or none (the
// library then allocates a block of its own); non-zero on success.
std::intptr_t Init(win::HGLOBAL context);

} // namespace lumen
