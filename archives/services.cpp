// The archive services as the core sees them: the process-wide archive
// state, the installed implementation ("not built yet" until the readers
// exist) and the forwarders.
#include "archives/services.h"

ArchiveState g_archiveState;

ArchiveServices::~ArchiveServices() = default;

namespace {

class NotBuiltArchives final : public ArchiveServices {
public:
    int ListArchive(const std::string&, int) override { return 0; }
    void ResetArchiveViewState() override {}
    win::HWND CreateArchiveListView(win::HWND) override { return nullptr; }
    win::BOOL IsArchiveListView(win::HWND) override { return win::FALSE; }
    win::BOOL ShowArchive(win::HWND, const std::string&, const std::string&) override { return win::FALSE; }
    win::BOOL OnArchiveViewCommand(win::HWND, win::UINT) override { return win::FALSE; }
    win::BOOL OnUpdateArchiveViewCommand(win::HWND, win::UINT, win::BOOL& enabled) override {
        enabled = win::FALSE;
        return win::FALSE;
    }
};

NotBuiltArchives g_notBuilt;
ArchiveServices* g_services = &g_notBuilt;

} // namespace

ArchiveServices& Archives() {
    return *g_services;
}

void SetArchiveServices(ArchiveServices* services) {
    g_services = services ? services : &g_notBuilt;
}

int ListArchive(const std::string& path, int format) { return Archives().ListArchive(path, format); }
void ResetArchiveViewState() { Archives().ResetArchiveViewState(); }
