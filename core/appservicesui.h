// Application services that show windows or ask Qt about printers: the
// printer selection's refresh, the rich-text file dialog
// (members of CBriskBApp, declared in core/app.h) and the font dialog of the
// option pages.
//
// Threads: user-interface thread.
#pragma once

#include "platform/base/types.h"

// Makes the printer selection's refresh ask Qt's print support for the
// default printer (CBriskBApp::NotifyPrinterChanged). The program installs
// it at start.
void InstallPrinterSelection();

// The font dialog for screen fonts on the LOGFONT (fixed-pitch fonts only
// when asked); TRUE when the user chose a font. The desktop's font dialog
// has no colour field, so there is no colour to keep between calls.
win::BOOL ChooseFontDialog(win::HWND owner, win::LOGFONTA& font, win::BOOL fixedPitchOnly);
