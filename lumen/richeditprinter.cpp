// The rich-edit printer over EM_FORMATRANGE and EM_DISPLAYBAND.
#include "lumen/richeditprinter.h"

#include <cstring>
#include <string>

#include "lumen/lumen32.h"
#include "lumen/printengine.h"
#include "platform/base/messages.h"
#include "platform/gdi/dc.h"
#include "platform/gdi/printer.h"
#include "platform/ui/richedit.h"
#include "platform/ui/windowdc.h"
#include "shared/viewercontext.h"

namespace lumen {
namespace {

// Seven by nine inches in twips.
constexpr win::RECT kPageTwips{0, 0, 10080, 12960};

} // namespace

// Each copy is a separate print job that formats the text again from character 0. The result is 1
// only when there is no context, no printer DC or a StartDocA that fails; a job stopped by the
// user gives the value of UserAbort instead. A failed StartDocA still runs the clean-up below the
// loop.
int PrintRichEdit(win::HWND control, const char* path) {
    ViewerContext* ctx = State().context;
    win::HDC dc = ctx ? CreatePrinterDC() : nullptr;
    if (!dc)
        return 1;
    win::SetAbortProc(dc, PrintAbortProc);
    const std::string document =
        path && std::strstr(path, ".TMP") ? PrintDocumentTitle(57) : PrintDocumentName(path);
    OpenPrintingDialog(document);
    win::HDC target = win::GetDC(control);
    win::FORMATRANGE range{dc, target, kPageTwips, kPageTwips, {0, -1}};
    const auto length = static_cast<win::LONG>(win::SendMessage(control, win::WM_GETTEXTLENGTH, 0, 0));
    int result = -1;
    for (int copy = 0; copy < ctx->Copies && !ctx->UserAbort; ++copy) {
        win::DOCINFOA info{sizeof(win::DOCINFOA), document.c_str(), nullptr, nullptr, 0};
        if (win::StartDocA(dc, &info) <= 0) {
            result = 1;
            break;
        }
        win::LONG next = 0;
        win::StartPage(dc);
        for (;;) {
            // EM_FORMATRANGE shrinks rc to the area it really used, so the full page has to be put
            // back before each page. EM_DISPLAYBAND below then gets the shrunken area.
            range.rc = kPageTwips;
            range.chrg = win::CHARRANGE{next, -1};
            // The return value is the index of the first character that did not fit, and it starts
            // the next page. With 5000 characters and 3000 on page one, page two starts at 3000
            // and ends the loop by returning 5000.
            const auto after = static_cast<win::LONG>(
                win::SendMessage(control, win::EM_FORMATRANGE, win::FALSE, reinterpret_cast<win::LPARAM>(&range)));
            win::SendMessage(control, win::EM_DISPLAYBAND, 0, reinterpret_cast<win::LPARAM>(&range.rc));
            // A range that takes nothing more would never end.
            if (after <= next || after >= length || ctx->UserAbort)
                break;
            next = after;
            win::EndPage(dc);
            if (ctx->UserAbort)
                break;
            win::StartPage(dc);
        }
        win::EndPage(dc);
        win::EndDoc(dc);
    }
    // A null range makes the control free the layout data it cached for these device contexts.
    win::SendMessage(control, win::EM_FORMATRANGE, win::FALSE, 0);
    win::ReleaseDC(control, target);
    ClosePrintingDialog();
    win::DeleteDC(dc);
    return result == 1 ? 1 : ctx->UserAbort;
}

} // namespace lumen
