// Whole-file reads and writes and tree maps for the tests; errors leave
// what was read so far, for the test's comparison to show.
#include "tests/support/testfiles.h"

#include <filesystem>
#include <fstream>
#include <iterator>

namespace hrbl::testing {

namespace fs = std::filesystem;

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteFile(const std::string& path, const std::string& bytes) {
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
}

std::map<std::string, std::string> Tree(const std::string& root, TreeLinks links) {
    const bool follow = links == TreeLinks::Follow;
    const auto options = follow ? fs::directory_options::follow_directory_symlink : fs::directory_options::none;
    std::map<std::string, std::string> tree;
    std::error_code error;
    // The error_code forms keep a missing root from throwing: the loop is skipped and the map
    // stays empty.
    for (auto it = fs::recursive_directory_iterator(root, options, error);
         !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
        // Cuts root off textually, without resolving links: root /t/a and entry /t/a/b/c give b/c.
        const std::string name = it->path().lexically_relative(root).string();
        // The link test comes first because is_directory looks through links and would show a
        // linked folder as "/". Under Follow that is wanted; a dangling link is then no folder and
        // reads as empty bytes.
        if (!follow && it->is_symlink())
            tree[name] = "-> " + fs::read_symlink(it->path(), error).string();
        else
            tree[name] = it->is_directory() ? "/" : ReadFile(it->path().string());
    }
    return tree;
}

} // namespace hrbl::testing
