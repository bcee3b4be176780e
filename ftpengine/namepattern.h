// Name pattern matching for job name filters: a byte-wise glob matcher with
// the POSIX fnmatch rules, the test of a name against a list of patterns,
// and the include/exclude decision for one path. Plain functions without
// state; safe on any thread. Comparison is case-sensitive: callers lower
// both sides where they want otherwise.
#pragma once

#include <string_view>

// MatchPattern flags.
inline constexpr int kMatchPathName = 1; // "/" only matches a literal "/"
inline constexpr int kMatchNoEscape = 2; // "\" is an ordinary character
inline constexpr int kMatchPeriod = 4;   // a leading "." needs a literal "."

// 0 when name matches pattern, 1 when not; -1 with errno EINVAL for flags
// outside 0-7. Runs in time proportional to the product of the lengths at
// worst, never exponentially.
int MatchPattern(const char* pattern, const char* name, int flags);
// True when text contains "*", "?", "[" or "]".
bool HasWildcards(std::string_view text);
// An empty suffix ends every name; a longer one never.
bool EndsWithText(std::string_view name, std::string_view suffix);
// patterns is a null-terminated array. A pattern with wildcards is matched
// with MatchPattern (flags 0); one without is compared whole, or in suffix
// mode as an ending of the name. An empty array matches nothing.
bool MatchesAnyPattern(const char* const* patterns, const char* name, bool suffixMode);
// Tests the last component of path (after its last "/"): it must match an
// include entry (when include is given) and no exclude entry (when exclude
// is given). Both lists are tested in suffix mode.
bool PassesNameFilter(const char* path, const char* const* include, const char* const* exclude);
