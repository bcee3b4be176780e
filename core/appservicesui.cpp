// Application services with windows (see appservicesui.h and core/app.h).
#include "core/appservicesui.h"

#include <algorithm>
#include <cstring>

#include "core/app.h"
#include "core/appservices.h"
#include "core/textutil.h"
#include "platform/base/commondialogs.h"
#include "platform/base/messages.h"
#include "platform/ui/printsetup.h"
#include "shared/viewercontext.h"

namespace {

// Both handles go by reference to FillPrinterBlocks, which refills them from the printer just
// looked up, so the caller sees any new handles in its own variables.
void RefreshToDefaultPrinter(win::HGLOBAL& devMode, win::HGLOBAL& devNames) {
    // No default printer leaves the selection as it was.
    win::PrinterChoice choice;
    if (win::GetDefaultPrinterChoice(choice))
        win::FillPrinterBlocks(choice, win::TRUE, devMode, devNames);
}

} // namespace

void InstallPrinterSelection() {
    SetPrinterSelectionRefresher(&RefreshToDefaultPrinter);
}

// Both fileName and typeIndex are read as the dialog's starting values and written back only after
// it is accepted; cancelling leaves them untouched.
win::BOOL CBriskBApp::PromptRichTextFileName(std::string& fileName, win::UINT titleId, win::DWORD flags,
                                             int& typeIndex) {
    win::FileDialogSpec spec;
    spec.save = win::TRUE;
    spec.owner = g_hMainWnd;
    spec.title = LoadTextString(titleId);
    spec.filter = LoadTextString(562);
    spec.fileName = fileName;
    // The caller counts file types from 0, the dialog from 1: type 1 goes in as filter 2 and comes
    // back as 1.
    spec.filterIndex = typeIndex + 1;
    spec.defaultExtension = typeIndex == 0 ? "rtf" : "txt";
    // The caller's flags can only add to these two.
    spec.flags = win::OFN_HIDEREADONLY | win::OFN_OVERWRITEPROMPT | flags;
    if (!win::RunFileDialog(spec))
        return win::FALSE;
    fileName = spec.fileName;
    typeIndex = spec.filterIndex - 1;
    return win::TRUE;
}

win::BOOL ChooseFontDialog(win::HWND owner, win::LOGFONTA& font, win::BOOL fixedPitchOnly) {
    // The dialog edits a copy, so a cancelled choice cannot alter the caller's font.
    win::LOGFONTA chosen = font;
    if (!win::RunFontDialog(owner, chosen, fixedPitchOnly))
        return win::FALSE;
    font = chosen;
    return win::TRUE;
}
