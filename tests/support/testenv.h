// Per-test environment: each test runs with its own XDG folders (config,
// data, runtime, cache, home) under a fresh temporary root.
#pragma once

#include <string>

namespace hrbl::testing {

// The current test's temporary root; recreated before every test.
const std::string& TestRoot();
// A path below the test root (created as a folder when asked).
std::string TestPath(const std::string& relative, bool makeFolder = false);
// True under CI (CI=true): a peer that cannot start fails instead of skipping.
bool UnderCi();
// Sets the time zone (TZ) for the scope and puts the old one back.
class ScopedZone {
public:
    explicit ScopedZone(const char* zone);
    ~ScopedZone();
    ScopedZone(const ScopedZone&) = delete;
    ScopedZone& operator=(const ScopedZone&) = delete;

private:
    bool m_had = false;
    std::string m_old;
};

// Runs a command line through /bin/sh; its exit status.
int RunCommand(const std::string& command);
// Text as one word of such a command line, whatever it holds.
std::string Quote(const std::string& text);

#ifdef HRBL_FIXTURES_DIR
// A file below tests/fixtures (for targets given the folder).
inline std::string Fixture(const std::string& relative) {
    return std::string(HRBL_FIXTURES_DIR) + "/" + relative;
}
#endif

} // namespace hrbl::testing
