// CProgressDlg: the dialog's logic on its progress thread.
#include "ftpengine/progressdlg.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "ftpengine/enginehost.h"
#include "shared/ftpmessages.h"

namespace {

// The dialog's own numbers: direct calls from other threads, sent to its
// thread, and the posted text that carries its own copy.
constexpr win::UINT kCallShowWindow = 0x8000 + 0x110;
constexpr win::UINT kCallShowProgress = 0x8000 + 0x111;
constexpr win::UINT kCallResetCancel = 0x8000 + 0x112;
constexpr win::UINT kCallResetProgress = 0x8000 + 0x113;
constexpr win::UINT kCallSetFilePos = 0x8000 + 0x114;
constexpr win::UINT kCallSetTotalPos = 0x8000 + 0x115;
constexpr win::UINT kCallSetStatusText = 0x8000 + 0x116;
constexpr win::UINT kSetTextCopy = 0x8000 + 0x117; // wParam strdup'ed text, lParam file

// Lives on the stack of ResetProgress and points at its caller's caption. That holds only because
// SendMessage returns after the handler has run; a posted message would find both gone.
struct ResetArgs {
    int totalLow, totalHigh, fileLow, fileHigh;
    const std::string* caption;
};

std::atomic<win::HWND> g_windowHost{nullptr};

// Pairs with the strdup in PostProgressText. OnSetTextCopy calls it itself, so the freer named in
// the message map must not run for a message that was handled, or the text would be freed twice.
void FreeTextCopy(win::WPARAM text, win::LPARAM) {
    std::free(reinterpret_cast<char*>(text));
}

// Keeps a 64-bit result from wrapping when it goes back to int: a total of 30,000,000 files times
// 100 becomes 2,147,483,647, not a negative number.
int Clamp32(std::int64_t value) {
    return static_cast<int>(std::clamp<std::int64_t>(value, std::numeric_limits<int>::min(),
                                                      std::numeric_limits<int>::max()));
}

// Decimal with a comma between every three digits.
std::string WithCommas(std::int32_t value) {
    // Widened before the sign is turned, because the lowest 32-bit value has no positive
    // counterpart in 32 bits. The digits carry no sign, so the grouping below counts digits alone.
    std::string digits = std::to_string(static_cast<std::int64_t>(value) < 0 ? -static_cast<std::int64_t>(value)
                                                                             : static_cast<std::int64_t>(value));
    std::string out;
    for (std::size_t i = 0; i < digits.size(); ++i) {
        // A comma goes where a multiple of three digits is left: 1234567 gets one at i = 1 (six
        // left) and at i = 4 (three left). The test of i stops 123456 from starting with a comma.
        if (i && (digits.size() - i) % 3 == 0)
            out += ',';
        out += digits[i];
    }
    return value < 0 ? "-" + out : out;
}

// Folds A to Z only, whatever the locale; bytes of multi-byte characters must be identical. The
// size test comes first because std::equal reads as many characters from b as a has.
bool EqualNoCase(const std::string& a, const std::string& b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               auto fold = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
               return fold(x) == fold(y);
           });
}

const char* StatusFormat(int mode) {
    switch (mode) {
    case kProgressDownload:
        return "Downloading file ";
    case kProgressUpload:
        return "Uploading file ";
    case kProgressTransfer:
        return "Transferring file ";
    case kProgressDelete:
        return "Deleting file ";
    default:
        return nullptr;
    }
}

// Message parameters are 32-bit values widened to pointer size.
int Int32Of(std::uintptr_t value) {
    // Reads the low 32 bits and gives them back their sign: 0xFFFFFFFF becomes -1, whether the
    // sender widened it with zeros or with the sign.
    return static_cast<int>(static_cast<std::int32_t>(static_cast<std::uint32_t>(value)));
}

} // namespace

// Each operation looks the host up anew, so a change takes effect with the next one. A dialog
// created earlier sends no second Create operation to a new host.
void SetProgressWindowHost(win::HWND host) {
    g_windowHost.store(host);
}

win::HWND GetProgressWindowHost() {
    return g_windowHost.load();
}

// The flags are a separate shared object so that a widget holding them through the Create
// operation can still read them after the dialog is deleted.
CProgressDlg::CProgressDlg() : m_flags(std::make_shared<ProgressFlags>()) {}

CProgressDlg::~CProgressDlg() {
    if (m_hWnd)
        DestroyWindow();
}

const win::MessageMap* CProgressDlg::GetMessageMap() const {
    using M = win::MessageMapOf<CProgressDlg>;
    static const M map{
        {WM_PROGRESS_SETPOS, &CProgressDlg::OnSetPos},
        {WM_PROGRESS_SETTOTALRANGE, &CProgressDlg::OnSetTotalRange},
        {WM_PROGRESS_SETFILERANGE, &CProgressDlg::OnSetFileRange},
        {WM_PROGRESS_SETTEXT, &CProgressDlg::OnSetText},
        {WM_PROGRESS_ISCANCELLED, &CProgressDlg::OnIsCancelled},
        {WM_PROGRESS_DESTROY, &CProgressDlg::OnDestroyRequest},
        {WM_PROGRESS_FINISH, &CProgressDlg::OnFinish},
        {WM_PROGRESS_ISSTOPPED, &CProgressDlg::OnIsStopped},
        {WM_PROGRESS_STEP, &CProgressDlg::OnStep},
        {kWmCommand, &CProgressDlg::OnCommand},
        {win::WM_DESTROY, &CProgressDlg::OnDestroy},
        {kCallShowWindow, &CProgressDlg::OnCallShowWindow},
        {kCallShowProgress, &CProgressDlg::OnCallShowProgress},
        {kCallResetCancel, &CProgressDlg::OnCallResetCancel},
        {kCallResetProgress, &CProgressDlg::OnCallResetProgress},
        {kCallSetFilePos, &CProgressDlg::OnCallSetFilePos},
        {kCallSetTotalPos, &CProgressDlg::OnCallSetTotalPos},
        {kCallSetStatusText, &CProgressDlg::OnCallSetStatusText},
        {kSetTextCopy, &CProgressDlg::OnSetTextCopy, &FreeTextCopy},
    };
    return &map;
}

win::BOOL CProgressDlg::Create(win::HWND parent, int mode) {
    m_hParent = parent;
    m_nMode = mode;
    if (!win::CreateMessageWindow(this))
        return win::FALSE;
    // The host gets a copy of all the controls once; after that Change sends only differences.
    // This must therefore be posted before any change, and after the message window exists, since
    // its handle names the dialog to the host. Without a host, creation still succeeds.
    if (win::HWND host = GetProgressWindowHost()) {
        auto* op = new ProgressViewOp;
        op->kind = ProgressViewOp::Create;
        op->start = m_controls;
        op->flags = m_flags;
        op->parent = parent;
        win::PostMessage(host, WM_PROGRESS_VIEW, reinterpret_cast<win::WPARAM>(m_hWnd),
                         reinterpret_cast<win::LPARAM>(op));
    }
    return win::TRUE;
}

win::BOOL CProgressDlg::DestroyWindow() {
    return m_hWnd ? win::DestroyWindow(m_hWnd) : win::FALSE;
}

void CProgressDlg::ShowProgress(int show, int mode) {
    win::SendMessage(m_hWnd, kCallShowProgress, static_cast<win::WPARAM>(show), static_cast<win::LPARAM>(mode));
}

win::BOOL CProgressDlg::ShowWindow(int cmdShow) {
    return static_cast<win::BOOL>(win::SendMessage(m_hWnd, kCallShowWindow, static_cast<win::WPARAM>(cmdShow), 0));
}

win::BOOL CProgressDlg::IsWindowVisible() const {
    return m_flags->visible.load() ? win::TRUE : win::FALSE;
}

void CProgressDlg::ResetCancel() {
    win::SendMessage(m_hWnd, kCallResetCancel, 0, 0);
}

void CProgressDlg::ResetProgress(int totalLow, int totalHigh, int fileLow, int fileHigh, const std::string& caption) {
    ResetArgs args{totalLow, totalHigh, fileLow, fileHigh, &caption};
    win::SendMessage(m_hWnd, kCallResetProgress, 0, reinterpret_cast<win::LPARAM>(&args));
}

void CProgressDlg::SetFilePos(int pos) {
    // The position passes through an unsigned 32-bit value, and Int32Of in the handler restores a
    // negative one.
    win::SendMessage(m_hWnd, kCallSetFilePos, static_cast<win::WPARAM>(static_cast<std::uint32_t>(pos)), 0);
}

void CProgressDlg::SetTotalPos(int pos) {
    win::SendMessage(m_hWnd, kCallSetTotalPos, static_cast<win::WPARAM>(static_cast<std::uint32_t>(pos)), 0);
}

void CProgressDlg::SetStatusText(const std::string& text) {
    // The address of the caller's string is enough, as the caller waits until the handler is done.
    // A posted text needs its own copy, as in PostProgressText.
    win::SendMessage(m_hWnd, kCallSetStatusText, 0, reinterpret_cast<win::LPARAM>(&text));
}

// Control changes go through here so that m_controls and the window stay alike; the one exception
// is OnDestroy. The operation comes by value because its text is copied into the controls first
// and then moved into the heap copy for the host.
void CProgressDlg::Change(ProgressViewOp op) {
    ProgressControls& c = m_controls;
    switch (op.kind) {
    case ProgressViewOp::SetText:
        if (op.id == kIdProgressStatus)
            c.status = op.text;
        else if (op.id == kIdTotalPercent)
            c.totalPercent = op.text;
        else if (op.id == kIdFilePercent)
            c.filePercent = op.text;
        break;
    // Any id other than kIdTotalBar counts as the file bar, and under Enable any id other than
    // kIdProgressCancel counts as Stop. A new bar or button needs its own case.
    case ProgressViewOp::SetRange:
        (op.id == kIdTotalBar ? c.totalMin : c.fileMin) = op.a;
        (op.id == kIdTotalBar ? c.totalMax : c.fileMax) = op.b;
        break;
    case ProgressViewOp::SetPos:
        (op.id == kIdTotalBar ? c.totalPos : c.filePos) = op.a;
        break;
    case ProgressViewOp::Enable:
        (op.id == kIdProgressCancel ? c.cancelEnabled : c.stopEnabled) = op.a != 0;
        break;
    case ProgressViewOp::SetCaption:
        c.caption = op.text;
        break;
    case ProgressViewOp::Show:
        c.visible = op.a != 0;
        // Mirrors the control state for IsWindowVisible, which other threads call and which must
        // not read m_controls.
        m_flags->visible.store(op.a != 0 ? 1 : 0);
        break;
    case ProgressViewOp::Create:
    case ProgressViewOp::Destroy:
        break;
    }
    // Counted with or without a host, so the number follows the controls, not what was posted.
    ++c.updates;
    win::HWND host = GetProgressWindowHost();
    if (host && m_hWnd)
        win::PostMessage(host, WM_PROGRESS_VIEW, reinterpret_cast<win::WPARAM>(m_hWnd),
                         reinterpret_cast<win::LPARAM>(new ProgressViewOp(std::move(op))));
}

namespace {

ProgressViewOp Op(ProgressViewOp::Kind kind, int id, int a = 0, int b = 0, std::string text = {}) {
    ProgressViewOp op;
    op.kind = kind;
    op.id = id;
    op.a = a;
    op.b = b;
    op.text = std::move(text);
    return op;
}

} // namespace

win::LRESULT CProgressDlg::OnSetPos(win::WPARAM wParam, win::LPARAM lParam) {
    if (IsFinished())
        return 0;
    int percent = Int32Of(wParam);
    int file = Int32Of(static_cast<std::uintptr_t>(lParam));
    // A repeated pair posts nothing to the host but still counts as accepted; 0 is returned only
    // once the dialog is finished.
    if (percent == m_nLastPercent && file == m_nLastFile)
        return 1;
    m_nLastPercent = percent;
    m_nLastFile = file;
    // 64-bit: a job of many thousand files must not overflow the sums.
    if (m_nFileHigh != m_nFileLow) {
        // With a file range of 0 to 200, a position of 50 shows "25%". The test above keeps an
        // empty range from dividing by zero.
        std::int64_t shown = std::int64_t{percent} * 100 / (std::int64_t{m_nFileHigh} - m_nFileLow);
        Change(Op(ProgressViewOp::SetText, kIdFilePercent, 0, 0, std::to_string(shown) + "%"));
    }
    Change(Op(ProgressViewOp::SetPos, kIdFileBar, percent));
    // File numbers start at 1, and each file is worth 100 steps: file 3 at 50 gives 250, which is
    // "50%" of a total range of 0 to 5. File 0 would give a negative position and is held at 0.
    std::int64_t position = std::max<std::int64_t>((std::int64_t{file} - 1) * 100 + percent, 0);
    if (m_nTotalHigh != m_nTotalLow) {
        std::int64_t shown = position * 100 / (std::int64_t{m_nTotalHigh} - m_nTotalLow) / 100;
        Change(Op(ProgressViewOp::SetText, kIdTotalPercent, 0, 0, std::to_string(shown) + "%"));
    }
    Change(Op(ProgressViewOp::SetPos, kIdTotalBar, Clamp32(position)));
    return 1;
}

void CProgressDlg::SetTotalRange(int low, int high) {
    m_nTotalLow = low;
    m_nTotalHigh = high;
    // The bar runs in hundredths of a file to match the positions OnSetPos computes: 0 to 5 files
    // becomes 0 to 500. The members keep the plain file counts, which the status text and
    // percentage need.
    Change(Op(ProgressViewOp::SetRange, kIdTotalBar, Clamp32(std::int64_t{low} * 100),
              Clamp32(std::int64_t{high} * 100)));
}

void CProgressDlg::SetFileRange(int low, int high) {
    m_nFileLow = low;
    m_nFileHigh = high;
    Change(Op(ProgressViewOp::SetRange, kIdFileBar, low, high));
}

win::LRESULT CProgressDlg::OnSetTotalRange(win::WPARAM low, win::LPARAM high) {
    if (IsFinished())
        return 0;
    SetTotalRange(Int32Of(low), Int32Of(static_cast<std::uintptr_t>(high)));
    return 1;
}

win::LRESULT CProgressDlg::OnSetFileRange(win::WPARAM low, win::LPARAM high) {
    if (IsFinished())
        return 0;
    SetFileRange(Int32Of(low), Int32Of(static_cast<std::uintptr_t>(high)));
    return 1;
}

win::LRESULT CProgressDlg::OnSetText(win::WPARAM wParam, win::LPARAM lParam) {
    if (IsFinished())
        return 0;
    const char* raw = reinterpret_cast<const char*>(wParam);
    std::string text = raw ? raw : "";
    int file = Int32Of(static_cast<std::uintptr_t>(lParam));
    // A file number of 0 or less means the text is shown as it is, without a count; so does a mode
    // that StatusFormat does not know.
    if (file <= 0) {
        ApplyStatusText(text);
        return 1;
    }
    const char* format = StatusFormat(m_nMode);
    if (!format) {
        ApplyStatusText(text);
        return 1;
    }
    // Download mode with file 1234, a total of 5000 and the text "a.txt" reads "Downloading file
    // 1,234 of 5,000: a.txt".
    ApplyStatusText(format + WithCommas(file) + " of " + WithCommas(m_nTotalHigh) + ": " + text);
    return 1;
}

win::LRESULT CProgressDlg::OnSetTextCopy(win::WPARAM wParam, win::LPARAM lParam) {
    // OnSetText reads the text, so the copy is freed only afterwards, and also when a finished
    // dialog ignored it.
    win::LRESULT result = OnSetText(wParam, lParam);
    FreeTextCopy(wParam, lParam);
    return result;
}

win::LRESULT CProgressDlg::OnIsCancelled(win::WPARAM, win::LPARAM) {
    return m_flags->cancelled.load();
}

win::LRESULT CProgressDlg::OnDestroyRequest(win::WPARAM, win::LPARAM) {
    DestroyWindow();
    return 1;
}

win::LRESULT CProgressDlg::OnFinish(win::WPARAM, win::LPARAM) {
    // From here on progress messages and both buttons are refused, and this class never clears the
    // flag. Change does not test it, so Cancel can still be greyed out below.
    m_flags->finished.store(1);
    Change(Op(ProgressViewOp::Enable, kIdProgressCancel, 0));
    return 0;
}

win::LRESULT CProgressDlg::OnIsStopped(win::WPARAM, win::LPARAM) {
    return m_flags->stopped.load();
}

win::LRESULT CProgressDlg::OnStep(win::WPARAM, win::LPARAM) {
    const ProgressControls& c = m_controls;
    // With a range of 0 to 100 and a step of 10, position 95 goes to 105 and wraps to 5. Landing
    // exactly on 100 stays there until the next step.
    std::int64_t next = std::int64_t{c.filePos} + c.fileStep;
    // Past the end the bar starts over from its beginning.
    if (next > c.fileMax && c.fileMax > c.fileMin)
        next = c.fileMin + (next - c.fileMax) % (std::int64_t{c.fileMax} - c.fileMin);
    Change(Op(ProgressViewOp::SetPos, kIdFileBar, Clamp32(next)));
    return 1;
}

win::LRESULT CProgressDlg::OnCommand(win::WPARAM wParam, win::LPARAM) {
    // The low 16 bits hold the control id; the high ones can carry a notification code and must
    // not disturb the comparison.
    int id = static_cast<int>(wParam & 0xFFFF);
    if (id == kIdProgressCancel)
        OnCancel();
    else if (id == kIdProgressStop)
        OnStop();
    return 0;
}

// A disabled button does nothing: Cancel after Stop or after Cancel changes
// nothing more.
void CProgressDlg::OnCancel() {
    if (IsFinished() || !m_controls.cancelEnabled)
        return;
    m_flags->cancelled.store(1);
    // Stop stays enabled, so a user who cancelled can still stop.
    Change(Op(ProgressViewOp::Enable, kIdProgressCancel, 0));
    Change(Op(ProgressViewOp::SetText, kIdProgressStatus, 0, 0, "Please wait, canceling..."));
}

void CProgressDlg::OnStop() {
    if (IsFinished() || !m_controls.stopEnabled)
        return;
    // Stopping also cancels, so code that asks only IsCancelled ends too. This flag is set first,
    // so that a thread that sees the stop from this click finds the cancel already made.
    m_flags->cancelled.store(1);
    m_flags->stopped.store(1);
    Change(Op(ProgressViewOp::Enable, kIdProgressCancel, 0));
    Change(Op(ProgressViewOp::Enable, kIdProgressStop, 0));
    Change(Op(ProgressViewOp::SetText, kIdProgressStatus, 0, 0, "Please wait, stopping..."));
}

win::LRESULT CProgressDlg::OnDestroy(win::WPARAM, win::LPARAM) {
    // Set directly, not through Change, because a Show operation would be pointless for a window
    // that the Destroy operation below removes.
    m_flags->visible.store(0);
    m_controls.visible = false;
    if (win::HWND host = GetProgressWindowHost()) {
        auto* op = new ProgressViewOp;
        op->kind = ProgressViewOp::Destroy;
        win::PostMessage(host, WM_PROGRESS_VIEW, reinterpret_cast<win::WPARAM>(m_hWnd),
                         reinterpret_cast<win::LPARAM>(op));
    }
    return 0;
}

win::LRESULT CProgressDlg::OnCallShowWindow(win::WPARAM cmdShow, win::LPARAM) {
    bool show = cmdShow != static_cast<win::WPARAM>(kSwHide);
    // A quiet job has nobody to look: its dialog exists but never shows.
    if (show && GetEngineHost().QuietMode())
        return m_controls.visible ? 1 : 0;
    bool was = m_controls.visible;
    if (show != was)
        Change(Op(ProgressViewOp::Show, 0, show ? 1 : 0));
    // Returns the earlier visibility, as the system's ShowWindow does, not whether the call
    // worked.
    return was ? 1 : 0;
}

win::LRESULT CProgressDlg::OnCallShowProgress(win::WPARAM show, win::LPARAM mode) {
    // The mode is taken over even when show is 0, which changes the wording of later status texts;
    // a 0 does not hide a visible dialog.
    m_nMode = Int32Of(static_cast<std::uintptr_t>(mode));
    if (show)
        OnCallShowWindow(static_cast<win::WPARAM>(kSwShow), 0);
    return 0;
}

win::LRESULT CProgressDlg::OnCallResetCancel(win::WPARAM, win::LPARAM) {
    // Undoes a cancel only: the stopped flag and a disabled Stop button stay as they are.
    m_flags->cancelled.store(0);
    Change(Op(ProgressViewOp::Enable, kIdProgressCancel, 1));
    return 0;
}

win::LRESULT CProgressDlg::OnCallResetProgress(win::WPARAM, win::LPARAM lParam) {
    const auto* args = reinterpret_cast<const ResetArgs*>(lParam);
    Change(Op(ProgressViewOp::SetPos, kIdTotalBar, 0));
    Change(Op(ProgressViewOp::SetPos, kIdFileBar, 0));
    // As the two range messages: a finished dialog keeps its ranges.
    if (!IsFinished()) {
        SetTotalRange(args->totalLow, args->totalHigh);
        SetFileRange(args->fileLow, args->fileHigh);
    }
    Change(Op(ProgressViewOp::SetCaption, 0, 0, 0, *args->caption));
    Change(Op(ProgressViewOp::SetText, kIdProgressStatus, 0, 0, "Please wait..."));
    return 0;
}

win::LRESULT CProgressDlg::OnCallSetFilePos(win::WPARAM pos, win::LPARAM) {
    // Moves the bar alone: unlike OnSetPos it updates no percentage, remembers no last position
    // and works on a finished dialog too.
    Change(Op(ProgressViewOp::SetPos, kIdFileBar, Int32Of(pos)));
    return 0;
}

win::LRESULT CProgressDlg::OnCallSetTotalPos(win::WPARAM pos, win::LPARAM) {
    // Taken in the bar's own unit, hundredths of a file: 250 stands for two files done and half of
    // the third.
    Change(Op(ProgressViewOp::SetPos, kIdTotalBar, Int32Of(pos)));
    return 0;
}

win::LRESULT CProgressDlg::OnCallSetStatusText(win::WPARAM, win::LPARAM text) {
    ApplyStatusText(*reinterpret_cast<const std::string*>(text));
    return 0;
}

void CProgressDlg::ApplyStatusText(const std::string& text) {
    // Saves the host an operation when the line would not change; a text that differs only in
    // letter case is dropped as well.
    if (!EqualNoCase(text, m_controls.status))
        Change(Op(ProgressViewOp::SetText, kIdProgressStatus, 0, 0, text));
}

win::BOOL PostProgressText(win::HWND dialog, const std::string& text, int file) {
    if (!dialog)
        return win::FALSE; // a null handle would post to the calling thread
    // The copy belongs to the message from here on, and it must come from strdup because the
    // receiving side releases it with free.
    return win::PostMessage(dialog, kSetTextCopy, reinterpret_cast<win::WPARAM>(::strdup(text.c_str())),
                            static_cast<win::LPARAM>(static_cast<std::uint32_t>(file)));
}
