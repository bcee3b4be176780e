// The editors' services as the core sees them: the installed implementation
// ("not built yet" until the editors exist) and the forwarders.
#include "editors/services.h"

#include "editors/servicedefaults.h"

EditorServices::~EditorServices() = default;

namespace {

EditorDefaults g_notBuilt;
EditorServices* g_services = &g_notBuilt;

} // namespace

EditorServices& Editors() {
    return *g_services;
}

void SetEditorServices(EditorServices* services) {
    g_services = services ? services : &g_notBuilt;
}

void LoadEditorSettings() { Editors().LoadEditorSettings(); }
void SaveEditorSettings() { Editors().SaveEditorSettings(); }
void ResetEditorStateFlags() { Editors().ResetEditorStateFlags(); }
