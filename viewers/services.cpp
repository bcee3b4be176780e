// The viewers' services as the core sees them: the installed implementation
// ("not built yet" until the viewers exist), the forwarders and the viewers'
// process-wide values.
#include "viewers/services.h"

std::uint8_t* g_pLineTableA = nullptr;
std::uint8_t* g_pLineTableB = nullptr;
std::string g_szResourceFileName;

ViewerServices::~ViewerServices() = default;

namespace {

class NotBuiltViewers final : public ViewerServices {
public:
    win::HWND CreateViewerView(ViewerViewKind, win::HWND) override { return nullptr; }
    ViewerViewKind GetViewerViewKind(win::HWND) override { return ViewerViewKind::None; }
    win::BOOL PreviewOpenFile(win::HWND, const std::string&, const std::string&, int, FileTypeCode) override {
        return win::FALSE;
    }
    win::BOOL OnViewerCommand(win::HWND, win::UINT) override { return win::FALSE; }
    win::BOOL OnUpdateViewerCommand(win::HWND, win::UINT, win::BOOL& enabled) override {
        enabled = win::FALSE;
        return win::FALSE;
    }
    win::HWND CreateColorPalette(win::HWND) override { return nullptr; }
    void CloseAviVideoDevice() override {}
    void GdipInitialize() override {}
    void GdipDeinitialize() override {}
};

NotBuiltViewers g_notBuilt;
ViewerServices* g_services = &g_notBuilt;

} // namespace

ViewerServices& Viewers() {
    return *g_services;
}

void SetViewerServices(ViewerServices* services) {
    g_services = services ? services : &g_notBuilt;
}

void CloseAviVideoDevice() { Viewers().CloseAviVideoDevice(); }

void CGDIpInitializer::Initialize() { Viewers().GdipInitialize(); }
void CGDIpInitializer::Deinitialize() { Viewers().GdipDeinitialize(); }
