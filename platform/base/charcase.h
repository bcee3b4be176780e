// Case folding of 8-bit text in the configured code page (Windows-1252):
// ASCII letters and the Latin-1 capitals with their small forms.
#pragma once

#include "platform/base/export.h"

namespace win {

// Lower-cases the zero-terminated text in place; returns it.
HRBL_BASE_API char* CharLowerA(char* text);
HRBL_BASE_API unsigned char CharLowerByte(unsigned char c);

} // namespace win
