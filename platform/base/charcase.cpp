#include "platform/base/charcase.h"

namespace win {

unsigned char CharLowerByte(unsigned char c) {
    if (c >= 'A' && c <= 'Z') {
        return static_cast<unsigned char>(c + 32);
    }
    // Latin-1 capitals; 0xD7 is the multiplication sign.
    if (c >= 0xC0 && c <= 0xDE && c != 0xD7) {
        return static_cast<unsigned char>(c + 32);
    }
    switch (c) {
    case 0x8A: return 0x9A; // S caron
    case 0x8C: return 0x9C; // OE
    case 0x8E: return 0x9E; // Z caron
    case 0x9F: return 0xFF; // Y diaeresis
    default: return c;
    }
}

char* CharLowerA(char* text) {
    if (!text) {
        return text;
    }
    for (char* p = text; *p; ++p) {
        *p = static_cast<char>(CharLowerByte(static_cast<unsigned char>(*p)));
    }
    return text;
}

} // namespace win
