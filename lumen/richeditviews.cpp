/*
 * Creates rich-edit children inside preview windows, fills them through stream callbacks and sets
 * their font and line width. The open functions share one path: CreateRichEditChild makes and
 * subclasses the child, EM_STREAMIN pulls the text in through a callback, the width is set, and
 * only then is the window shown. What links the steps is the PreviewData record in the preview's
 * user data, which holds the child's handle, the pane state and, for OpenDOC, the text block.
 * Callbacks get their source through the stream's cookie: a file descriptor, or the record itself.
 */
#include "lumen/richeditviews.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "lumen/lumen32.h"
#include "platform/base/memory.h"
#include "platform/ui/richedit.h"
#include "platform/ui/windowclass.h"
#include "platform/ui/windowdc.h"
#include "shared/previewdata.h"
#include "shared/viewercontext.h"

namespace lumen {
namespace {

constexpr std::uint16_t kRichEditPane = 15;
constexpr win::LONG kSevenInchesTwips = 10080;
constexpr win::UINT kDefaultFaceText = 65513;
// WS_VISIBLE is left out, so a new control stays hidden until an open function calls ShowWindow.
// CreateHiddenRichEdit relies on the same style.
constexpr win::DWORD kChildStyle = win::WS_CHILD | win::WS_VSCROLL | win::WS_HSCROLL | win::ES_MULTILINE |
                                   win::ES_AUTOVSCROLL | win::ES_AUTOHSCROLL | win::ES_NOHIDESEL |
                                   win::ES_READONLY | win::ES_SAVESEL;

// The class procedure behind every subclassed child (they share one class).
win::WNDPROC g_classProc = nullptr;

// Null when the preview has no record in its user data; the callers test for that before using it.
PreviewData* RecordOf(win::HWND preview) {
    return reinterpret_cast<PreviewData*>(win::GetWindowLongPtrA(preview, win::GWLP_USERDATA));
}

win::HWND ChildOf(const PreviewData* record) {
    return record->ChildWindow.Get<win::HWND>(PaneHandle::Kind::Window);
}

// a * b / c rounded, -1 for c == 0, as the system's MulDiv.
int MulDiv(int a, int b, int c) {
    if (c == 0)
        return -1;
    // The 64-bit product cannot overflow, and half the divisor is added away from zero. For -13 *
    // 72 / 96 the product is -936, half is 48, and -984 / 96 gives -10.
    const long long product = static_cast<long long>(a) * b;
    const long long half = (c < 0 ? -c : c) / 2;
    const long long q = ((product < 0) != (c < 0)) ? (product - half) / c : (product + half) / c;
    return static_cast<int>(q);
}

// The cookie is the open descriptor. End of file and a read error both report zero bytes with a
// return of 0, so the control takes either as the end of the text and keeps what it already has.
win::DWORD ReadFileChunk(win::DWORD_PTR cookie, win::BYTE* buffer, win::LONG cb, win::LONG* pcb) {
    const ssize_t got = ::read(static_cast<int>(cookie), buffer, static_cast<std::size_t>(std::max<win::LONG>(cb, 0)));
    *pcb = got > 0 ? static_cast<win::LONG>(got) : 0;
    return 0;
}

win::DWORD WriteFileChunk(win::DWORD_PTR cookie, win::BYTE* buffer, win::LONG cb, win::LONG* pcb) {
    const ssize_t wrote =
        ::write(static_cast<int>(cookie), buffer, static_cast<std::size_t>(std::max<win::LONG>(cb, 0)));
    *pcb = wrote > 0 ? static_cast<win::LONG>(wrote) : 0;
    return 0;
}

// The text GetDOC left in the record, handed out until none is left.
win::DWORD ReadRecordText(win::DWORD_PTR cookie, win::BYTE* buffer, win::LONG cb, win::LONG* pcb) {
    // TextOut is the read position and TextLength the bytes left; both move with each call, so the
    // text can be streamed only once. With 10000 bytes and a 4096-byte buffer the calls hand out
    // 4096, 4096, 1808 and then 0, which ends the stream. The start of the block survives only in
    // TextData.
    auto* record = reinterpret_cast<PreviewData*>(cookie);
    const win::LONG n = std::clamp<win::LONG>(record->TextLength, 0, std::max<win::LONG>(cb, 0));
    if (n > 0 && record->TextOut) {
        std::memcpy(buffer, record->TextOut, static_cast<std::size_t>(n));
        record->TextOut += n;
        record->TextLength -= n;
    }
    *pcb = record->TextOut ? n : 0;
    return 0;
}

int StreamFile(const char* path, win::HWND control, win::WPARAM format) {
    if (!path || !*path)
        return 0;
    const int fd = ::open(path, O_RDONLY);
    if (fd < 0)
        return 0;
    // The default format is set before the text arrives. For rich text this is the only time,
    // while OpenText sets it once more after loading.
    SetDefaultCharFormat(control);
    win::EDITSTREAM stream{static_cast<win::DWORD_PTR>(fd), 0, &ReadFileChunk};
    const win::LRESULT n = win::SendMessage(control, win::EM_STREAMIN, format, reinterpret_cast<win::LPARAM>(&stream));
    ::close(fd);
    // Loading must not leave the control marked as changed by the user.
    win::SendMessage(control, win::EM_SETMODIFY, 0, 0);
    return static_cast<int>(n);
}

// The right button opens the pane's menu: the press goes to the parent.
win::LRESULT RichEditChildProc(win::HWND hwnd, win::UINT message, win::WPARAM wParam, win::LPARAM lParam) {
    if (message == win::WM_RBUTTONDOWN) {
        win::SendMessage(win::GetParent(hwnd), message, wParam, lParam);
        return 0;
    }
    return win::CallWindowProcA(g_classProc, hwnd, message, wParam, lParam);
}

// The size is the parent's client area at this moment; nothing here follows a later resize.
win::HWND MakeControl(win::HWND parent) {
    win::RECT rc{};
    win::GetClientRect(parent, &rc);
    return win::CreateWindowExA(0, "RICHEDIT", "", kChildStyle, 0, 0, rc.right - rc.left, rc.bottom - rc.top, parent,
                                reinterpret_cast<win::HMENU>(std::intptr_t{116}), State().module, nullptr);
}

void FreeRecordText(PreviewData* record) {
    // The block is looked up from TextData, because ReadRecordText has moved TextOut away from its
    // start. Both pointers are cleared afterwards, so neither is left pointing into freed memory.
    if (win::HGLOBAL block = win::GlobalHandle(record->TextData)) {
        win::GlobalUnlock(block);
        win::GlobalFree(block);
    }
    record->TextOut = nullptr;
    record->TextData = nullptr;
}

void DropChild(PreviewData* record) {
    if (win::HWND child = ChildOf(record))
        win::DestroyWindow(child);
    // The handle is cleared along with the window, so ChildOf cannot return a destroyed one.
    record->ChildWindow.Clear();
}

} // namespace

void SetDefaultCharFormat(win::HWND control) {
    ViewerContext* ctx = State().context;
    win::LOGFONTA font{};
    // Points are kept negative, like a LOGFONT height that gives the character size. The fallback
    // is nine points with the face name from the resource text.
    int points = -9;
    if (ctx && ctx->TextFont) {
        font = ctx->TextLogFont;
        points = MulDiv(font.lfHeight, 72, ctx->LogPixelsY);
    } else {
        std::strncpy(font.lfFaceName, GetResString(kDefaultFaceText), sizeof font.lfFaceName - 1);
    }
    win::CHARFORMATA format{};
    format.cbSize = sizeof format;
    // Reading the current format first fills the fields that are not set below; dwMask then limits
    // the change to bold, italic, underline, face and size.
    win::SendMessage(control, win::EM_GETCHARFORMAT, win::SCF_SELECTION, reinterpret_cast<win::LPARAM>(&format));
    format.dwMask = win::CFM_BOLD | win::CFM_ITALIC | win::CFM_UNDERLINE | win::CFM_FACE | win::CFM_SIZE;
    format.dwEffects = (font.lfWeight == 700 ? win::CFE_BOLD : 0) | (font.lfItalic ? win::CFE_ITALIC : 0) |
                       (font.lfUnderline ? win::CFE_UNDERLINE : 0);
    // Heights are in twips, twenty to a point, and the minus sign undoes the negative points. A
    // height of -16 at 96 pixels an inch gives -12 points and so 240 twips; the fallback gives
    // 180.
    format.yHeight = -20 * points;
    format.bPitchAndFamily = font.lfPitchAndFamily;
    std::memcpy(format.szFaceName, font.lfFaceName, sizeof format.szFaceName);
    format.szFaceName[sizeof format.szFaceName - 1] = '\0';
    win::SendMessage(control, win::EM_SETCHARFORMAT, win::SCF_DEFAULT, reinterpret_cast<win::LPARAM>(&format));
}

int CreateRichEditChild(win::HWND preview) {
    PreviewData* record = RecordOf(preview);
    if (!record)
        return 0;
    win::HWND child = MakeControl(preview);
    if (!child)
        return 0;
    record->ChildWindow.Set(PaneHandle::Kind::Window, child);
    record->PaneState = kRichEditPane;
    if (ViewerContext* ctx = State().context)
        record->SearchErrors = ctx->DefaultSearchErrors;
    const auto previous = reinterpret_cast<win::WNDPROC>(
        win::SetWindowLongPtrA(child, win::GWLP_WNDPROC, reinterpret_cast<win::LONG_PTR>(&RichEditChildProc)));
    // Were our own procedure stored here, RichEditChildProc would call itself without end.
    if (previous != &RichEditChildProc)
        g_classProc = previous;
    // A rich-edit control sends no such notifications by default; this mask makes it tell its
    // parent when the selection changes.
    win::SendMessage(child, win::EM_SETEVENTMASK, 0, static_cast<win::LPARAM>(win::ENM_SELCHANGE));
    return 1;
}

win::HWND CreateHiddenRichEdit(win::HWND parent) {
    return MakeControl(parent);
}

int StreamTextFile(const char* path, win::HWND control) {
    return StreamFile(path, control, win::SF_TEXT);
}

int StreamRtfFile(const char* path, win::HWND control) {
    return StreamFile(path, control, win::SF_RTF);
}

int SaveRichEditText(char* path, win::HWND control) {
    if (!path || !*path)
        return 0;
    // This open creates or empties the file, and a new file is readable and writable by its owner
    // only. The second open supplies the descriptor the control streams into.
    const int made = ::open(path, O_CREAT | O_TRUNC | O_WRONLY, S_IRUSR | S_IWUSR);
    if (made < 0)
        return 0;
    ::close(made);
    const int fd = ::open(path, O_RDWR);
    if (fd < 0)
        return 0;
    win::EDITSTREAM stream{static_cast<win::DWORD_PTR>(fd), 0, &WriteFileChunk};
    win::SendMessage(control, win::EM_STREAMOUT, win::SF_TEXT, reinterpret_cast<win::LPARAM>(&stream));
    ::close(fd);
    return 1;
}

// With WrapMode 0 lines break at seven inches, otherwise at the width of the control's formatting
// rectangle. At 96 pixels an inch, 480 pixels become 480 * 1440 / 96 = 7200 twips. Without a
// context or a horizontal resolution the second case leaves the width as it was. The result is
// that of ReleaseDC.
int SetEditWidth(win::HWND preview, win::HWND edit) {
    PreviewData* record = RecordOf(preview);
    ViewerContext* ctx = State().context;
    if (!record)
        return 0;
    win::HWND child = ChildOf(record);
    win::HDC dc = win::GetDC(child);
    if (record->WrapMode == 0) {
        win::SendMessage(edit, win::EM_SETTARGETDEVICE, reinterpret_cast<win::WPARAM>(dc), kSevenInchesTwips);
    } else if (ctx && ctx->LogPixelsX) {
        win::RECT rc{};
        win::SendMessage(edit, win::EM_GETRECT, 0, reinterpret_cast<win::LPARAM>(&rc));
        const auto twips =
            static_cast<win::LONG>((static_cast<long long>(rc.right - rc.left) * 1440) / ctx->LogPixelsX);
        win::SendMessage(edit, win::EM_SETTARGETDEVICE, reinterpret_cast<win::WPARAM>(dc), twips);
    }
    return win::ReleaseDC(child, dc);
}

int OpenText(win::HWND preview, const char* path) {
    PreviewData* record = RecordOf(preview);
    if (!record || !CreateRichEditChild(preview))
        return 0;
    win::HWND child = ChildOf(record);
    // Zero characters counts as failure, so an empty file also removes the child and resets the
    // pane state.
    if (StreamTextFile(path, child) == 0) {
        DropChild(record);
        record->PaneState = 0;
        return 0;
    }
    SetDefaultCharFormat(child);
    SetEditWidth(preview, child);
    win::ShowWindow(child, win::SW_SHOW);
    return 1;
}

int OpenRTF(win::HWND preview, const char* path) {
    PreviewData* record = RecordOf(preview);
    if (!record || !CreateRichEditChild(preview))
        return 0;
    win::HWND child = ChildOf(record);
    if (StreamRtfFile(path, child) == 0) {
        DropChild(record);
        return 0;
    }
    SetEditWidth(preview, child);
    win::ShowWindow(child, win::SW_SHOW);
    return 1;
}

int OpenDOC(win::HWND preview) {
    PreviewData* record = RecordOf(preview);
    if (!record)
        return 0;
    // Keeps the block's start before streaming moves TextOut; FreeRecordText needs it. The record
    // must already hold the text and its length on entry.
    record->TextData = record->TextOut;
    if (!CreateRichEditChild(preview)) {
        DropChild(record);
        FreeRecordText(record);
        return 0;
    }
    win::HWND child = ChildOf(record);
    win::EDITSTREAM stream{reinterpret_cast<win::DWORD_PTR>(record), 0, &ReadRecordText};
    const win::LRESULT n =
        win::SendMessage(child, win::EM_STREAMIN, win::SF_TEXT, reinterpret_cast<win::LPARAM>(&stream));
    // The control has its own copy once EM_STREAMIN returns, so the block is released whether or
    // not any characters were read.
    FreeRecordText(record);
    if (n <= 0)
        return 0;
    SetDefaultCharFormat(child);
    SetEditWidth(preview, child);
    win::ShowWindow(child, win::SW_SHOW);
    return 1;
}

} // namespace lumen
