// Printer selection: Qt's printer information into DEVMODE and DEVNAMES.
#include "platform/ui/printsetup.h"

#include <cstring>

#include <QPageSize>
#include <QPrinter>
#include <QPrinterInfo>

#include "platform/base/memory.h"
#include "platform/base/printrecords.h"

namespace win {
namespace {

// Describes a printer as a PrinterChoice and lays such a choice out as the DEVMODE and DEVNAMES
// blocks. GetDefaultPrinterChoice fills the choice from the system's default printer, and
// FillPrinterBlocks builds both blocks before it touches the caller's handles. A paper size
// outside the five known ones gets code 0, which later leaves the paper field unmarked in the
// DEVMODE.
std::int16_t PaperCode(QPageSize::PageSizeId id) {
    switch (id) {
    case QPageSize::Letter: return DMPAPER_LETTER;
    case QPageSize::Legal: return DMPAPER_LEGAL;
    case QPageSize::A3: return DMPAPER_A3;
    case QPageSize::A4: return DMPAPER_A4;
    case QPageSize::A5: return DMPAPER_A5;
    default: return 0;
    }
}

} // namespace

BOOL GetDefaultPrinterChoice(PrinterChoice& choice) {
    QPrinterInfo info = QPrinterInfo::defaultPrinter();
    // Returns before choice is touched, so the caller's values survive when there is no default
    // printer.
    if (info.isNull() || info.printerName().isEmpty())
        return FALSE;
    QPrinter printer(info);
    choice = PrinterChoice{};
    choice.device = info.printerName().toStdString();
    choice.driver = "cups";
    choice.port = choice.device;
    QPageLayout layout = printer.pageLayout();
    choice.orientation = layout.orientation() == QPageLayout::Landscape ? DMORIENT_LANDSCAPE : DMORIENT_PORTRAIT;
    QPageSize size = layout.pageSize();
    choice.paperSize = PaperCode(size.id());
    QSizeF mm = size.size(QPageSize::Millimeter);
    // Stored in tenths of a millimetre: A4, 210 by 297 mm, gives 2100 and 2970. A landscape layout
    // does not swap the two.
    choice.paperWidth = static_cast<std::int16_t>(mm.width() * 10);
    choice.paperLength = static_cast<std::int16_t>(mm.height() * 10);
    choice.copies = static_cast<std::int16_t>(printer.copyCount() > 0 ? printer.copyCount() : 1);
    choice.color = printer.colorMode() == QPrinter::Color ? DMCOLOR_COLOR : DMCOLOR_MONOCHROME;
    switch (printer.duplex()) {
    case QPrinter::DuplexLongSide: choice.duplex = DMDUP_VERTICAL; break;
    case QPrinter::DuplexShortSide: choice.duplex = DMDUP_HORIZONTAL; break;
    // Any other duplex mode, automatic included, is recorded as single-sided.
    default: choice.duplex = DMDUP_SIMPLEX; break;
    }
    return TRUE;
}

BOOL FillPrinterBlocks(const PrinterChoice& choice, BOOL isDefault, HGLOBAL& devMode, HGLOBAL& devNames) {
    // The name must leave room for its terminator in the fixed array, so a length equal to
    // CCHDEVICENAME is already too long.
    if (choice.device.empty() || choice.device.size() >= CCHDEVICENAME)
        return FALSE;
    // The extra 3 are the terminators of the three strings.
    const std::size_t namesSize = sizeof(DEVNAMES) + choice.driver.size() + choice.device.size() + choice.port.size() + 3;
    // DEVNAMES holds 16-bit offsets, so a larger block could not be addressed.
    if (namesSize > 0xFFFF)
        return FALSE;
    HGLOBAL mode = GlobalAlloc(GHND, sizeof(DEVMODEA));
    HGLOBAL names = GlobalAlloc(GHND, namesSize);
    if (!mode || !names) {
        GlobalFree(mode);
        GlobalFree(names);
        return FALSE;
    }
    auto* dm = static_cast<DEVMODEA*>(GlobalLock(mode));
    // Copied without a terminator; GHND zeroed the block, and the length check above leaves at
    // least one zero after the name.
    std::memcpy(dm->dmDeviceName, choice.device.c_str(), choice.device.size());
    dm->dmSpecVersion = 0x0401;
    dm->dmSize = sizeof(DEVMODEA);
    // Paper is marked as set only for a known code, so a reader going by dmFields does not take 0
    // for a paper size.
    dm->dmFields = DM_ORIENTATION | DM_COPIES | DM_COLOR | DM_DUPLEX | (choice.paperSize ? DM_PAPERSIZE : 0);
    dm->dmOrientation = choice.orientation;
    dm->dmPaperSize = choice.paperSize;
    dm->dmPaperLength = choice.paperLength;
    dm->dmPaperWidth = choice.paperWidth;
    dm->dmScale = 100;
    dm->dmCopies = choice.copies;
    dm->dmColor = choice.color;
    dm->dmDuplex = choice.duplex;
    GlobalUnlock(mode);

    auto* bytes = static_cast<char*>(GlobalLock(names));
    auto* dn = reinterpret_cast<DEVNAMES*>(bytes);
    dn->wDriverOffset = sizeof(DEVNAMES);
    // Each offset skips the previous string and its terminator. With an 8-byte header, "PDF",
    // "PDF:out" and "FILE:" start at 8, 12 and 20, and the block ends at 26.
    dn->wDeviceOffset = static_cast<std::uint16_t>(dn->wDriverOffset + choice.driver.size() + 1);
    dn->wOutputOffset = static_cast<std::uint16_t>(dn->wDeviceOffset + choice.device.size() + 1);
    dn->wDefault = isDefault ? DN_DEFAULTPRN : 0;
    std::memcpy(bytes + dn->wDriverOffset, choice.driver.c_str(), choice.driver.size() + 1);
    std::memcpy(bytes + dn->wDeviceOffset, choice.device.c_str(), choice.device.size() + 1);
    std::memcpy(bytes + dn->wOutputOffset, choice.port.c_str(), choice.port.size() + 1);
    GlobalUnlock(names);

    // The old blocks are freed only now that nothing can fail any more; the caller owns the new
    // pair.
    if (devMode)
        GlobalFree(devMode);
    if (devNames)
        GlobalFree(devNames);
    devMode = mode;
    devNames = names;
    return TRUE;
}

} // namespace win
