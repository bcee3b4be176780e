// The one gate every message box, modal dialog and common dialog passes
// through. The user-interface library installs a presenter that shows the
// real window; tests queue scripted answers instead, and in strict mode an
// unscripted dialog is reported as a failure and answered with Cancel, so a
// test never hangs on a window nobody sees.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "platform/base/export.h"
#include "platform/base/types.h"

namespace win {

enum class ModalKind { MessageBox, Dialog, FileDialog, FolderDialog, FontDialog, PrintDialog, ColorDialog };

struct ModalRequest {
    ModalKind kind = ModalKind::MessageBox;
    // Message box: its text and caption. Dialog: the dialog's name (its
    // template title, e.g. "Enter Password") in caption.
    std::string text;
    std::string caption;
    UINT flags = 0; // MB_* for message boxes, OFN_* / CF_* for common dialogs
    HWND owner = nullptr;
    // What a common dialog starts from (commondialogs.h says which is which).
    std::vector<std::string> inputs;
};

struct ModalAnswer {
    int result = 0;                  // IDOK, IDYES, the dialog's end code ...
    std::vector<std::string> values; // chosen paths, entered texts, in the dialog's order
};

using ModalPresenter = std::function<ModalAnswer(const ModalRequest&)>;
using ModalFailureHandler = std::function<void(const ModalRequest&)>;

// Installed by the user-interface library; without one (a widget-free
// program) every dialog answers its cancel value.
HRBL_BASE_API void SetModalPresenter(ModalPresenter presenter);
// Scripted answers first, then the presenter.
HRBL_BASE_API ModalAnswer RunModal(const ModalRequest& request);

// Message-box flags and answers.
constexpr UINT MB_OK = 0x0;
constexpr UINT MB_OKCANCEL = 0x1;
constexpr UINT MB_ABORTRETRYIGNORE = 0x2;
constexpr UINT MB_YESNOCANCEL = 0x3;
constexpr UINT MB_YESNO = 0x4;
constexpr UINT MB_RETRYCANCEL = 0x5;
constexpr UINT MB_ICONHAND = 0x10;
constexpr UINT MB_ICONERROR = MB_ICONHAND;
constexpr UINT MB_ICONSTOP = MB_ICONHAND;
constexpr UINT MB_ICONQUESTION = 0x20;
constexpr UINT MB_ICONEXCLAMATION = 0x30;
constexpr UINT MB_ICONWARNING = MB_ICONEXCLAMATION;
constexpr UINT MB_ICONINFORMATION = 0x40;
constexpr UINT MB_DEFBUTTON2 = 0x100;
constexpr UINT MB_TYPEMASK = 0xF;

constexpr int IDOK = 1;
constexpr int IDCANCEL = 2;
constexpr int IDABORT = 3;
constexpr int IDRETRY = 4;
constexpr int IDIGNORE = 5;
constexpr int IDYES = 6;
constexpr int IDNO = 7;

// The answer a dialog gives when it is dismissed without a choice.
HRBL_BASE_API int CancelAnswer(const ModalRequest& request);

HRBL_BASE_API int MessageBox(HWND owner, const char* text, const char* caption, UINT type);
// AfxMessageBox: the application's title as caption.
HRBL_BASE_API int AfxMessageBox(const char* text, UINT type = MB_OK);

namespace modal_testing {
// Queues an answer for the next dialog of the kind whose text or caption
// contains `match` (empty matches any). Answers are used in order.
HRBL_BASE_API void Script(ModalKind kind, const std::string& match, ModalAnswer answer);
// Strict: an unscripted dialog calls the failure handler and is cancelled.
HRBL_BASE_API void SetStrict(bool strict, ModalFailureHandler onUnexpected = {});
HRBL_BASE_API std::vector<ModalRequest> Seen();
HRBL_BASE_API std::size_t PendingScripts();
HRBL_BASE_API void Reset();
} // namespace modal_testing

} // namespace win
