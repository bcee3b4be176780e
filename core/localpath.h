// Local paths: the one place that says what a path on this machine looks
// like, and the path functions of the application core built on it. Every
// subsystem splits and joins local paths through these primitives.
//
// Paths are UTF-8 byte strings of any length, used as they are with POSIX
// calls. Path rules of the Windows-shaped code map here once:
//   '\' as separator            -> '/' is the only separator
//   drive "X:" and ':'          -> none: ':' is an ordinary byte of a name
//   drive root "X:\"            -> "/"; the "drive" of a path is the volume
//                                  (mount) that holds it (fileutil.h)
//   "\\?\" long-path prefix     -> not needed: no length cap
//   '/' -> '\' conversion       -> nothing to do: the text already is local
//   case                        -> file identity is case-sensitive
// A name that comes from elsewhere (a remote listing, an archive member, a
// dropped text) becomes one component with AppendPathComponent, never by
// substituting separators in a longer text.
//
// The functions are pure text operations and safe on any thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

constexpr char kPathSeparator = '/';

inline bool IsPathSeparator(char c) {
    return c == kPathSeparator;
}

// Offset of the name part: just after the last separator, 0 when none.
std::size_t PathNameOffset(std::string_view path);
// Offset just after the last '.' of the name part; path.size() when the name
// has no dot.
std::size_t PathExtensionOffset(std::string_view path);
// The folder that holds the name part, without a trailing separator except
// for the root: "/a/b" -> "/a", "/a" -> "/", "a" -> "".
std::string_view PathFolderPart(std::string_view path);
// Folder and relative path with exactly one separator between them; the
// relative text is taken as local (it may hold several components).
std::string PathJoin(std::string_view folder, std::string_view relative);
// True for a name that is one component: not empty, not "." or "..", no
// separator, no NUL.
bool IsSinglePathComponent(std::string_view name);
// Appends a foreign name as one component; false (path unchanged) when the
// name is not one.
bool AppendPathComponent(std::string& path, std::string_view name);

// The core's path functions. They return pointers into the text they are
// given, or strings.

// The name part: after the last separator; the whole text when there is
// none; the empty end when the text ends with a separator.
const char* PathFindName(const char* path);
inline char* PathFindName(char* path) {
    return const_cast<char*>(PathFindName(static_cast<const char*>(path)));
}
// Just after the last '.' of the name part; the end when there is none.
const char* PathFindExt(const char* path);
inline char* PathFindExt(char* path) {
    return const_cast<char*>(PathFindExt(static_cast<const char*>(path)));
}
// Splits at the last separator: the folder keeps it ("/a/" and "b"); without
// one the folder is empty and the name is the whole text. Either output may
// be null.
void PathSplitFolderName(std::string* folder, std::string* name, const char* path);
// After the last separator; the whole text when there is none.
const char* PathAfterLastBackslash(const char* path);
// The text before the last separator ("/" for a name in the root), empty
// when there is none.
std::string GetPathFolder(const char* path);
// Turns a path written with '/' into the local form, which already uses '/':
// the text stays as it is.
void SlashesToBackslashes(char* path);
void SlashesToBackslashes(std::string& path);
// The text without one trailing, respectively leading, '\' or '/'. These
// work on address and folder texts of either kind (FTP, URL, local).
std::string RemoveTrailingSlash(std::string_view text);
std::string RemoveLeadingSlash(std::string_view text);
