// The wildcard patterns that languages claim file extensions with: "?",
// "*", 0x1A (a run without "."), "`" escapes, "[...]" sets with ranges and
// "!" negation, and a leading "!" that negates the rest of the pattern.
// Letter case never matters (ASCII folding, so UTF-8 names stay intact).
// Pure functions, any thread.
#pragma once

namespace editors {

// FALSE for a null pattern, a "!" or "`" as the last character, a set
// without its "]" and a range without its end; an empty pattern and "[]"
// are valid.
bool IsValidWildcard(const char* pattern);
// FALSE when either is null. Runs in time polynomial in the lengths
// (results are remembered per pattern and text position).
bool MatchWildcard(const char* pattern, const char* text);

} // namespace editors
