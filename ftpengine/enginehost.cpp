// The installed engine host and the built-in one.
#include "ftpengine/enginehost.h"

#include <atomic>
#include <filesystem>

namespace {

// Engine code finds its host through one atomic pointer, so a lookup takes no lock. While that
// pointer is null, calls land on a static base-class object that mostly does nothing or returns
// fixed defaults. The pointer owns nothing, so an installed host must outlive its use.
EngineHost g_builtIn;
std::atomic<EngineHost*> g_host{nullptr};

} // namespace

EngineHost::~EngineHost() = default;

void EngineHost::WriteLog(const std::string&, const std::string&) {}

win::HWND EngineHost::MainWindow() {
    return nullptr;
}

bool EngineHost::QuietMode() {
    return false;
}

bool EngineHost::ShellUploadJob() {
    return false;
}

std::string EngineHost::JobName() {
    return {};
}

EngineOptions EngineHost::Options() {
    return {};
}

void EngineHost::PlayConnectSound() {}
void EngineHost::PlayEndSound() {}

std::string EngineHost::TransferErrorText(int result) {
    return "Transfer failed (" + std::to_string(result) + ")";
}

bool EngineHost::DeleteLocalEntry(const std::string& path, bool folder) {
    std::error_code error;
    if (folder)
        return std::filesystem::remove_all(path, error) != static_cast<std::uintmax_t>(-1) && !error;
    return std::filesystem::remove(path, error) && !error;
}

EngineHost& GetEngineHost() {
    // Pairs with the release store in SetEngineHost, so a thread that sees the pointer sees the
    // finished host.
    EngineHost* host = g_host.load(std::memory_order_acquire);
    return host ? *host : g_builtIn;
}

void SetEngineHost(EngineHost* host) {
    g_host.store(host, std::memory_order_release);
}
