/*
 * Holds the running test's root folder in one static string, set through MutableTestRoot and read
 * by TestRoot and TestPath, beside a scoped TZ switch and helpers that quote and run shell
 * commands.
 */
#include "tests/support/testenv.h"

#include <cstdlib>
#include <ctime>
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

ScopedZone::ScopedZone(const char* zone) {
    const char* old = std::getenv("TZ");
    // An unset TZ and an empty one differ, so the destructor needs this flag besides the text.
    m_had = old != nullptr;
    if (old)
        m_old = old;
    ::setenv("TZ", zone, 1);
    ::tzset();
}

ScopedZone::~ScopedZone() {
    if (m_had)
        ::setenv("TZ", m_old.c_str(), 1);
    else
        ::unsetenv("TZ");
    ::tzset();
}

int RunCommand(const std::string& command) {
    int status = std::system(command.c_str());
    if (status == -1)
        return -1;
    // Death by a signal maps to 128 plus its number: 9 gives 137.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

std::string Quote(const std::string& text) {
    std::string quoted = "'";
    // Nothing can be escaped inside single quotes, so it's becomes 'it'\''s'.
    for (char c : text)
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

} // namespace hrbl::testing
