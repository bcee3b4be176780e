// Printer selection through Qt's print support, kept in the Windows-shaped
// DEVMODE and DEVNAMES blocks (platform/base/printrecords.h) that the
// viewers' printing reads from the shared context record.
//
// Threads: GUI thread (Qt's printer information).
#pragma once

#include <cstdint>
#include <string>

#include "platform/base/types.h"
#include "platform/ui/ui.h"

namespace win {

struct PrinterChoice {
    std::string device; // the printer's name
    std::string driver; // "cups" for the system's printers
    std::string port;   // where it prints: the printer's name again for the spooler
    std::int16_t orientation = 1; // DMORIENT_*
    std::int16_t paperSize = 9;   // DMPAPER_* (0: the form below only)
    std::int16_t paperLength = 0; // tenths of a millimetre
    std::int16_t paperWidth = 0;
    std::int16_t copies = 1;
    std::int16_t color = 2;  // DMCOLOR_*
    std::int16_t duplex = 1; // DMDUP_*
};

// The desktop's default printer; FALSE when there is none.
HRBL_UI_API BOOL GetDefaultPrinterChoice(PrinterChoice& choice);
// Frees the blocks the handles hold and makes new ones from the choice: a
// DEVMODE with its fields marked, a DEVNAMES with the three names (default
// flag set when isDefault). FALSE (handles unchanged) when a name does not
// fit its record.
HRBL_UI_API BOOL FillPrinterBlocks(const PrinterChoice& choice, BOOL isDefault, HGLOBAL& devMode, HGLOBAL& devNames);

} // namespace win
