// What every line parser shares: the number test, the keyword lookups and
// the rule for adding a colour block. Pure functions, any thread.
#pragma once

#include "editors/text/syntaxlanguage.h"

namespace editors {

// "0x" and hexadecimal digits (more than two bytes in all), or a digit
// followed by digits, "+", "-", ".", "E" or "e".
bool IsNumber(const char* word, int length);
// The table ends with nullptr; an entry matches when it is exactly the word.
bool LookupKeyword(const char* const* table, const char* word, int length);
bool LookupKeywordNoCase(const char* const* table, const char* word, int length);
// Appends the block unless it starts before the last one (the later of
// two blocks at one position colours the text). No array: nothing.
void AddColorBlock(TEXTBLOCK* blocks, int& count, int position, int color);

} // namespace editors
