// The installed editors: the syntax editor's settings tree and the editor
// font that the options page and the hex view share.
#include "editors/installeditors.h"

#include "editors/servicedefaults.h"
#include "editors/text/syntaxlanguage.h"
#include "platform/gdi/dc.h"
#include "platform/gdi/gditypes.h"

namespace {

int DesktopPixelsPerInchY() {
    win::HDC screen = win::CreateCompatibleDC(nullptr);
    const int dpi = screen ? win::GetDeviceCaps(screen, win::LOGPIXELSY) : 0;
    if (screen)
        win::DeleteDC(screen);
    return dpi > 0 ? dpi : 96;
}

class InstalledEditors final : public EditorDefaults {
public:
    void LoadEditorSettings() override { editors::LoadEditorSettings(DesktopPixelsPerInchY()); }
    void SaveEditorSettings() override { editors::SaveEditorSettings(); }
    win::LOGFONTA GetEditorFont() override { return editors::EditorLogFont; }
    void SetEditorFont(const win::LOGFONTA& font) override { editors::EditorLogFont = font; }
};

} // namespace

void InstallEditors() {
    // Never destroyed: the core may ask it until the process ends.
    static auto* installed = new InstalledEditors;
    SetEditorServices(installed);
}
