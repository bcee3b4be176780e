// The installed editor services: the settings calls of the core and the
// editor font that the options page and the hex view share, across a
// save and a fresh start.
#include <gtest/gtest.h>

#include <cstring>

#include "editors/installeditors.h"
#include "editors/services.h"
#include "editors/text/registrykey.h"
#include "editors/text/syntaxlanguage.h"

TEST(InstallEditors, TheFontChosenSurvivesASaveAndAReload) {
    InstallEditors();
    editors::ResetLanguages();
    LoadEditorSettings();
    win::LOGFONTA font = Editors().GetEditorFont();
    EXPECT_STREQ(font.lfFaceName, "Courier New");
    EXPECT_LT(font.lfHeight, 0);

    std::strcpy(font.lfFaceName, "DejaVu Sans Mono");
    font.lfHeight = -15;
    Editors().SetEditorFont(font);
    SaveEditorSettings();
    editors::ResetLanguages();
    LoadEditorSettings();
    const win::LOGFONTA loaded = Editors().GetEditorFont();
    EXPECT_STREQ(loaded.lfFaceName, "DejaVu Sans Mono");
    EXPECT_EQ(loaded.lfHeight, -15);
    win::DWORD subkeys = 0, values = 0;
    EXPECT_TRUE(editors::QueryRegKeyInfo(win::HKEY_CURRENT_USER, editors::kEditorKeyPath, subkeys, values));
    EXPECT_EQ(subkeys, 22u);
    // The views are not served yet.
    EXPECT_EQ(Editors().CreateEditorView(EditorViewKind::TextEditor, nullptr), nullptr);
    SetEditorServices(nullptr);
}
