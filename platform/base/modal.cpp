// Modal gate: scripted answers, the presenter, strict test mode.
#include "platform/base/modal.h"

#include <deque>
#include <mutex>

#include "platform/base/winapp.h"

namespace win {
namespace {

// Settles modal requests in one place, so that callers get an answer whether or not a window can
// be shown. The message-box helpers build a request and hand it to RunModal, which logs it, uses
// up the first matching scripted answer, and otherwise turns to the strict handler or the
// presenter, with the cancel value as the last resort. Scripts, log, presenter and mode sit in one
// process-wide gate under one mutex.
struct Scripted {
    ModalKind kind;
    std::string match;
    ModalAnswer answer;
};

struct Gate {
    std::mutex lock;
    ModalPresenter presenter;
    std::deque<Scripted> scripts;
    std::vector<ModalRequest> seen;
    bool strict = false;
    ModalFailureHandler onUnexpected;
};

// The gate is allocated once and never freed, so a dialog raised during static destruction still
// finds a live mutex.
Gate& TheGate() {
    static Gate* gate = new Gate;
    return *gate;
}

bool Matches(const Scripted& s, const ModalRequest& r) {
    if (s.kind != r.kind)
        return false;
    // The search is a case-sensitive substring test on either string.
    return s.match.empty() || r.text.find(s.match) != std::string::npos ||
           r.caption.find(s.match) != std::string::npos;
}

} // namespace

void SetModalPresenter(ModalPresenter presenter) {
    auto& g = TheGate();
    std::lock_guard guard(g.lock);
    g.presenter = std::move(presenter);
}

int CancelAnswer(const ModalRequest& request) {
    if (request.kind != ModalKind::MessageBox)
        return IDCANCEL;
    // The mask strips icon and default-button bits: MB_YESNO with MB_ICONQUESTION is 0x24, masked
    // to 0x4, which gives IDNO.
    switch (request.flags & MB_TYPEMASK) {
    case MB_OK:
        return IDOK;
    case MB_YESNO:
        return IDNO;
    case MB_ABORTRETRYIGNORE:
        return IDABORT;
    default:
        return IDCANCEL;
    }
}

ModalAnswer RunModal(const ModalRequest& request) {
    auto& g = TheGate();
    ModalPresenter presenter;
    ModalFailureHandler onUnexpected;
    {
        std::lock_guard guard(g.lock);
        g.seen.push_back(request);
        for (auto it = g.scripts.begin(); it != g.scripts.end(); ++it) {
            if (Matches(*it, request)) {
                // The answer must be moved out before the erase destroys its element; returning at
                // once also avoids using the invalidated iterator.
                ModalAnswer answer = std::move(it->answer);
                g.scripts.erase(it);
                return answer;
            }
        }
        if (g.strict) {
            // The presenter stays empty in strict mode, so even without a handler the request
            // falls through to the cancel answer.
            onUnexpected = g.onUnexpected;
        } else {
            presenter = g.presenter;
        }
    }
    // Callbacks run outside the lock: a presenter runs a nested loop.
    if (onUnexpected) {
        onUnexpected(request);
        return ModalAnswer{CancelAnswer(request), {}};
    }
    if (presenter)
        return presenter(request);
    return ModalAnswer{CancelAnswer(request), {}};
}

int MessageBox(HWND owner, const char* text, const char* caption, UINT type) {
    ModalRequest request;
    request.kind = ModalKind::MessageBox;
    request.text = text ? text : "";
    request.caption = caption ? caption : "";
    request.flags = type;
    request.owner = owner;
    return RunModal(request).result;
}

int AfxMessageBox(const char* text, UINT type) {
    CWinApp* app = AfxGetApp();
    std::string caption = app ? app->m_pszAppName : std::string();
    return MessageBox(nullptr, text, caption.c_str(), type);
}

namespace modal_testing {

void Script(ModalKind kind, const std::string& match, ModalAnswer answer) {
    auto& g = TheGate();
    std::lock_guard guard(g.lock);
    g.scripts.push_back({kind, match, std::move(answer)});
}

void SetStrict(bool strict, ModalFailureHandler onUnexpected) {
    auto& g = TheGate();
    std::lock_guard guard(g.lock);
    g.strict = strict;
    g.onUnexpected = std::move(onUnexpected);
}

std::vector<ModalRequest> Seen() {
    auto& g = TheGate();
    std::lock_guard guard(g.lock);
    return g.seen;
}

std::size_t PendingScripts() {
    auto& g = TheGate();
    std::lock_guard guard(g.lock);
    return g.scripts.size();
}

// Clears the queue and the log only; presenter, strict flag and failure handler stay as set.
void Reset() {
    auto& g = TheGate();
    std::lock_guard guard(g.lock);
    g.scripts.clear();
    g.seen.clear();
}

} // namespace modal_testing
} // namespace win
