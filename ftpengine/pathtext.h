// Path and text routines of the FTP engine. They work on remote paths
// (always '/') and on local paths; the caller names the separator of a
// join. Pure text operations on byte strings, safe on any thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

inline constexpr char kRemotePathSeparator = '/';
// The local separator, the same as core/localpath.h's kPathSeparator (the
// engine does not link the core). Local joins pass this one.
inline constexpr char kLocalPathSeparator = '/';

// Turns a path between the two forms in place: toSlash true from the local
// form to the remote one, false from remote to local. With '/' on both
// sides nothing changes: a '\' is an ordinary byte of a name here and is
// never rewritten into a separator.
void ConvertSlashes(std::string& text, bool toSlash);
std::string ConvertSlashesCopy(std::string_view text, bool toSlash);

// text unchanged when empty or already ending with sep, else text + sep.
std::string AppendSeparator(std::string_view text, char sep);
// first and second with one sep between them: a second part that is empty
// or sep alone gives first; a sep at the end of first or at the start of
// second is not doubled.
std::string JoinPathParts(std::string_view first, std::string_view second, char sep);
bool IsSingleChar(std::string_view text, char ch);
// Equal texts: a.size() - 1; a empty: -1; else the first differing
// position, or the shorter length - 1 when one text ends first. Result + 1
// is where the part of b below folder a starts.
std::ptrdiff_t CommonPrefixLength(std::string_view a, std::string_view b);
