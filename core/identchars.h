// The identifier-character tests of the syntax editor's line parsers, word
// completion and whole-word search. Pure functions, any thread.
#pragma once

// May begin an identifier: a letter, '_' or any code of 128 or more.
bool IsIdentStartChar(unsigned c);
// The same with digits.
bool IsIdentChar(unsigned c);
