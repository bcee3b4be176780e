// The shared context record's allocation and its hand-over to liblumen32.so.
#include <cstdio>

#include "core/app.h"
#include "core/corestrings.h"
#include "lumen/binding.h"
#include "platform/base/memory.h"
#include "shared/viewercontext.h"

win::BOOL CBriskBApp::InitSharedContext() {
    g_hViewerContext = win::GlobalAlloc(win::GMEM_MOVEABLE | win::GMEM_ZEROINIT, sizeof(ViewerContext));
    if (!g_hViewerContext)
        return win::FALSE;
    g_pViewerContext = static_cast<ViewerContext*>(win::GlobalLock(g_hViewerContext));
    if (!g_pViewerContext)
        return win::FALSE;
    g_pViewerContext->HostInstance = CoreModule();
    // The printer selection made during start-up moves into the record.
    g_pViewerContext->DevMode = m_hDevMode;
    g_pViewerContext->DevNames = m_hDevNames;
    m_hDevMode = m_hDevNames = nullptr;

    // The library is bound at start-up, as an import by ordinal would be.
    std::string error;
    if (!lumen::Library::Load(&error)) {
        m_strStopReason = "cannot load liblumen32.so: " + error;
        std::fprintf(stderr, "harborftp: %s\n", m_strStopReason.c_str());
        return win::FALSE;
    }
    if (auto init = lumen::Library::Get<25>())
        init(g_hViewerContext); // its answer carries no meaning for the program

    LoadSettings();
    return win::TRUE;
}
