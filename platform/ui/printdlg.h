// The print and print-preview dialogs, through the modal gate like every
// dialog (kind PrintDialog, captions "Print" and "Print Preview"). The real
// presenter shows Qt's print dialog for the printer, or the preview of the
// pages the caller draws. A scripted answer IDOK may name an output file in
// its first value; the printer then writes PDF there, so tests print
// without a printer.
//
// Threads: GUI thread only.
#pragma once

#include <functional>

#include "platform/base/modal.h"
#include "platform/ui/ui.h"

class QPrinter;

namespace win {

// IDOK when the user chose to print (the printer holds the choices), else IDCANCEL.
HRBL_UI_API int RunPrintDialog(QPrinter& printer, HWND owner);
// Shows the pages paint draws on the printer until the user closes it:
// IDOK; IDCANCEL when it could not start (no usable printer).
HRBL_UI_API int RunPrintPreview(QPrinter& printer, HWND owner, const std::function<void(QPrinter*)>& paint);

// Print Setup (kind PrintDialog, caption "Print Setup"; inputs the current
// device and its orientation "1" portrait or "2" landscape): the printer is
// chosen and the blocks are made anew for it (a device named "PDF..." takes
// the driver "PDF" and the port "FILE:"). A scripted IDOK gives the device
// and the orientation as its two values. IDCANCEL leaves the handles as
// they were; so does a device whose name does not fit the device mode.
HRBL_UI_API int RunPrintSetupDialog(HWND owner, HGLOBAL& devMode, HGLOBAL& devNames);

// For the presenter: shows the print request being run on this thread.
ModalAnswer PresentPrintRequest(const ModalRequest& request);

} // namespace win
