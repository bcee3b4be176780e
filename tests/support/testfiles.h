// Files a test writes and reads back whole, and a folder tree as one map
// that a test compares with another.
#pragma once

#include <map>
#include <string>

namespace hrbl::testing {

// The file's bytes (empty when it cannot be read).
std::string ReadFile(const std::string& path);
// Writes the bytes to path, making its folders first.
void WriteFile(const std::string& path, const std::string& bytes);

// How Tree takes a link.
enum class TreeLinks {
    Show,   // as "-> target", never walked: what a walk did to the link itself
    Follow, // as what it leads to, a folder walked: what a download brings
};
// Every entry below root by its relative path as named (not resolved): a
// file's bytes, "/" for a folder.
std::map<std::string, std::string> Tree(const std::string& root, TreeLinks links = TreeLinks::Show);

} // namespace hrbl::testing
