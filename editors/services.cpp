// The editors' services as the core sees them: the installed implementation
// ("not built yet" until the editors exist) and the forwarders.
#include "editors/services.h"

EditorServices::~EditorServices() = default;

namespace {

class NotBuiltEditors final : public EditorServices {
public:
    void LoadEditorSettings() override {}
    void SaveEditorSettings() override {}
    win::LOGFONTA GetEditorFont() override { return {}; }
    void SetEditorFont(const win::LOGFONTA&) override {}
    void ResetEditorStateFlags() override {}
    win::HWND CreateEditorView(EditorViewKind, win::HWND) override { return nullptr; }
    EditorViewKind GetEditorViewKind(win::HWND) override { return EditorViewKind::None; }
    win::BOOL OnEditorCommand(win::HWND, win::UINT) override { return win::FALSE; }
    win::BOOL OnUpdateEditorCommand(win::HWND, win::UINT, win::BOOL& enabled) override {
        enabled = win::FALSE;
        return win::FALSE;
    }
    std::string GetSelectedText(win::HWND) override { return {}; }
    void SetTextTypeAndRedraw(win::HWND, int) override {}
    void OnReload(win::HWND) override {}
    win::HWND CreateFormatBar(win::HWND) override { return nullptr; }
    win::HWND CreateRulerBar(win::HWND) override { return nullptr; }
    void RulerBarSysColorChange(win::HWND) override {}
    void TrackColorMenu(win::HWND, int, int) override {}
    win::BOOL AddEditorOptionsPage(win::HWND) override { return win::FALSE; }
};

NotBuiltEditors g_notBuilt;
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
