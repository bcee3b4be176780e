#include "tests/support/testenv.h"

#include <cstdlib>
#include <filesystem>
#include <sys/stat.h>
#include <sys/wait.h>

namespace hrbl::testing {

std::string& MutableTestRoot() {
    static std::string root;
    return root;
}

const std::string& TestRoot() {
    return MutableTestRoot();
}

std::string TestPath(const std::string& relative, bool makeFolder) {
    std::string path = TestRoot() + "/" + relative;
    if (makeFolder)
        std::filesystem::create_directories(path);
    return path;
}

bool UnderCi() {
    const char* ci = std::getenv("CI");
    return ci && std::string(ci) == "true";
}

int RunCommand(const std::string& command) {
    int status = std::system(command.c_str());
    if (status == -1)
        return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

} // namespace hrbl::testing
