// The viewers' services as the core sees them: the installed implementation
// ("not built yet" until the viewers exist), the forwarders and the viewers'
// process-wide values.
#include "viewers/services.h"

#include "viewers/servicedefaults.h"

std::uint8_t* g_pLineTableA = nullptr;
std::uint8_t* g_pLineTableB = nullptr;
std::string g_szResourceFileName;

ViewerServices::~ViewerServices() = default;

namespace {

ViewerDefaults g_notBuilt;
ViewerServices* g_services = &g_notBuilt;

} // namespace

ViewerServices& Viewers() {
    return *g_services;
}

void SetViewerServices(ViewerServices* services) {
    g_services = services ? services : &g_notBuilt;
}

void CloseAviVideoDevice() { Viewers().CloseAviVideoDevice(); }
void ReopenAviVideoDevice() { Viewers().ReopenAviVideoDevice(); }

void CGDIpInitializer::Initialize() { Viewers().GdipInitialize(); }
void CGDIpInitializer::Deinitialize() { Viewers().GdipDeinitialize(); }
