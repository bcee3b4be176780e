// The program's string table (module of harborftp), registered at start-up.
#pragma once

#include "platform/base/types.h"

// Registers the table with the program's module; safe to call more than once.
void RegisterCoreStrings();
// The program's own module handle.
win::HINSTANCE CoreModule();
