// Shared main of every test executable.
#include <cstdlib>
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "platform/base/modal.h"
#include "tests/support/testenv.h"

namespace hrbl::testing {
std::string& MutableTestRoot();
}

// fontconfig, under Qt's font database, keeps its caches until the process
// ends; they are not ours to free. Every test program that draws text needs
// this, and a program may define it only once, so it lives here.
extern "C" __attribute__((visibility("default"))) const char* __lsan_default_suppressions() {
    return "leak:libfontconfig.so\n";
}

namespace {

void MakeFolders() {
    namespace fs = std::filesystem;
    // The system's temporary folder, read once: later tests run with TMPDIR
    // pointing into an earlier test's folder, which is gone by then.
    static const std::string systemTemp = fs::temp_directory_path().string();
    std::string base = systemTemp + "/hrbl-test-XXXXXX";
    char* made = ::mkdtemp(base.data());
    if (!made) {
        std::perror("mkdtemp");
        std::abort();
    }
    std::string root = made;
    hrbl::testing::MutableTestRoot() = root;
    const std::pair<const char*, const char*> folders[] = {
        {"XDG_CONFIG_HOME", "config"}, {"XDG_DATA_HOME", "data"},   {"XDG_RUNTIME_DIR", "runtime"},
        {"XDG_CACHE_HOME", "cache"},   {"HOME", "home"},            {"TMPDIR", "tmp"},
    };
    for (auto [variable, name] : folders) {
        std::string path = root + "/" + name;
        fs::create_directories(path);
        ::chmod(path.c_str(), 0700);
        ::setenv(variable, path.c_str(), 1);
    }
    // The main window starts the scheduler beside the program; a real one
    // would outlive the test. A test that wants a scheduler names one.
    ::setenv("HRBL_SCHEDULER_PATH", (root + "/no-scheduler/hrblsche").c_str(), 1);
    // Nor does a test reach the user's service manager.
    ::setenv("HRBL_SYSTEMCTL", (root + "/no-service-manager/systemctl").c_str(), 1);
    ::setenv("HRBL_LOGINCTL", (root + "/no-service-manager/loginctl").c_str(), 1);
    // Overrides of the project's own folders would point outside the test.
    for (const char* variable : {"HRBL_CONFIG_DIR", "HRBL_DATA_DIR", "HRBL_RUNTIME_DIR", "HRBL_REGISTRY_USER",
                                 "HRBL_REGISTRY_MACHINE", "HRBL_REGISTRY_CLASSES", "XDG_DOCUMENTS_DIR"})
        ::unsetenv(variable);
}

void RemoveFolders() {
    const std::string& root = hrbl::testing::TestRoot();
    if (root.empty() || std::getenv("HRBL_KEEP_TEST_DIRS"))
        return;
    std::error_code ignored;
    std::filesystem::remove_all(root, ignored);
}

class IsolationListener : public ::testing::EmptyTestEventListener {
    void OnTestStart(const ::testing::TestInfo&) override {
        MakeFolders();
        win::modal_testing::Reset();
        win::modal_testing::SetStrict(true, [](const win::ModalRequest& request) {
            ADD_FAILURE() << "unexpected dialog: \"" << request.caption << "\" \"" << request.text << "\"";
        });
    }
    void OnTestEnd(const ::testing::TestInfo&) override {
        win::modal_testing::Reset();
        RemoveFolders();
    }
};

} // namespace

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::UnitTest::GetInstance()->listeners().Append(new IsolationListener);
    return RUN_ALL_TESTS();
}
