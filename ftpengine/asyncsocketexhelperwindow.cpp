// The helper window: slot table and message routing to the sockets; what a
// socket does with an event lives in asyncsocketex.cpp.
#include "ftpengine/asyncsocketexhelperwindow.h"

#include <algorithm>

#include "ftpengine/asyncsocketexlayer.h"

namespace {

// Covers records whose message is discarded undelivered; a delivered record is deleted in
// OnLayerEventRecord instead.
void FreeLayerEventRecord(win::WPARAM, win::LPARAM lParam) {
    delete reinterpret_cast<LayerEventRecord*>(lParam);
}

} // namespace

CAsyncSocketExHelperWindow::CAsyncSocketExHelperWindow(SocketThreadContext* pContext)
    : m_pContext(pContext), m_slots(kSlotStep, nullptr) {
    win::CreateMessageWindow(this);
}

CAsyncSocketExHelperWindow::~CAsyncSocketExHelperWindow() {
    // Drops (and frees) what is still queued for the window; on another
    // thread the base destructor lets the handle go instead.
    if (m_hWnd && win::GetWindowThreadProcessId(m_hWnd, nullptr) == win::GetCurrentThreadId())
        win::DestroyWindow(m_hWnd);
}

const win::MessageMap* CAsyncSocketExHelperWindow::GetMessageMap() const {
    // WM_USER carries a record the window owns; the other numbers carry
    // plain values and are routed by WindowProc.
    static const win::MessageMapOf<CAsyncSocketExHelperWindow> map{
        {win::WM_USER, nullptr, &FreeLayerEventRecord},
    };
    return &map;
}

// Searches circularly from the slot after the last one given out, so a freed slot is normally
// reused only once the search has come round to it. With 512 slots and m_nNextFree 510, the fourth
// probe is 513 % 512, slot 1.
win::BOOL CAsyncSocketExHelperWindow::AddSocket(CAsyncSocketEx* pSocket) {
    if (pSocket->m_nSlot != -1)
        return win::TRUE;
    int size = static_cast<int>(m_slots.size());
    // Grows while ten slots are still free: at 502 used, 512 becomes 1024. The last step, from
    // 47616, is cut from 48128 to kMaxSlots.
    if (m_nUsed >= size - 10 && size < kMaxSlots) {
        m_slots.resize(std::min(size + kSlotStep, kMaxSlots), nullptr);
        size = static_cast<int>(m_slots.size());
    }
    for (int i = 0; i < size; ++i) {
        int slot = (m_nNextFree + i) % size;
        if (m_slots[slot])
            continue;
        m_slots[slot] = pSocket;
        pSocket->m_nSlot = slot;
        m_nNextFree = (slot + 1) % size;
        ++m_nUsed;
        return win::TRUE;
    }
    return win::FALSE;
}

void CAsyncSocketExHelperWindow::RemoveSocket(CAsyncSocketEx* pSocket) {
    int slot = pSocket->m_nSlot;
    // Makes a repeated call harmless and keeps m_nUsed from being lowered twice.
    if (slot < 0 || slot >= static_cast<int>(m_slots.size()) || m_slots[slot] != pSocket)
        return;
    // Network events carry no payload: taking them out is all.
    win::UINT message = kFirstSocketMessage + static_cast<win::UINT>(slot);
    // Must happen before the slot can be reused: a later socket might get the same slot and even
    // the same handle value, and old events would then pass the check in Handle.
    win::RemoveQueuedMessages(m_hWnd, message, message, nullptr);
    m_slots[slot] = nullptr;
    pSocket->m_nSlot = -1;
    --m_nUsed;
}

// Handle accepts message numbers up to kMaxSlots while the table may still be smaller, hence the
// upper bound.
CAsyncSocketEx* CAsyncSocketExHelperWindow::SocketAt(int nSlot) const {
    return nSlot >= 0 && nSlot < static_cast<int>(m_slots.size()) ? m_slots[nSlot] : nullptr;
}

// The object may be gone when this returns. Inside a handler the deletion is left to the outermost
// WindowProc, and OnCloseTimer meanwhile stops at the null context.
void CAsyncSocketExHelperWindow::Orphan() {
    m_pContext = nullptr;
    if (m_nDepth > 0)
        m_bOrphaned = true;
    else
        delete this;
}

// Calls can nest when a handler pumps messages, so only the outermost one may delete the window.
// After that only the local result is touched.
win::LRESULT CAsyncSocketExHelperWindow::WindowProc(win::UINT message, win::WPARAM wParam, win::LPARAM lParam) {
    ++m_nDepth;
    win::LRESULT result = Handle(message, wParam, lParam);
    if (--m_nDepth == 0 && m_bOrphaned) {
        m_bOrphaned = false;
        delete this;
    }
    return result;
}

// pNamed may point to a socket already destroyed, so it is only compared with the members and not
// dereferenced before it is found there.
CAsyncSocketEx* CAsyncSocketExHelperWindow::Addressed(win::WPARAM wParam, CAsyncSocketEx* pNamed) const {
    if (wParam == kNoSocketSlot)
        return m_members.count(pNamed) ? pNamed : nullptr;
    return wParam < m_slots.size() ? m_slots[wParam] : nullptr;
}

win::LRESULT CAsyncSocketExHelperWindow::Handle(win::UINT message, win::WPARAM wParam, win::LPARAM lParam) {
    if (message >= kFirstSocketMessage && message < kFirstSocketMessage + kMaxSlots) {
        CAsyncSocketEx* pSocket = SocketAt(static_cast<int>(message - kFirstSocketMessage));
        auto hSocket = static_cast<win::SOCKET>(wParam);
        // A socket without a handle holds INVALID_SOCKET itself, so equality alone would let such
        // a message through.
        if (!pSocket || hSocket == win::INVALID_SOCKET || pSocket->m_hSocket != hSocket)
            return 0;
        pSocket->OnSocketMessage(message, wParam, static_cast<long>(win::WSAGETSELECTEVENT(lParam)),
                                 static_cast<int>(win::WSAGETSELECTERROR(lParam)));
        return 0;
    }
    switch (message) {
    case win::WM_USER:
        OnLayerEventRecord(wParam, lParam);
        return 0;
    case win::WM_USER + 1: {
        auto it = m_lookups.find(reinterpret_cast<win::HANDLE>(wParam));
        if (it != m_lookups.end())
            it->second->OnLookupMessage(lParam);
        return 0;
    }
    case win::WM_USER + 2:
        if (CAsyncSocketEx* pSocket = Addressed(wParam, reinterpret_cast<CAsyncSocketEx*>(lParam)))
            pSocket->DeliverLayerNotices();
        // m_hWnd is still readable if the handler released the last context, because m_nDepth is
        // above zero here.
        return win::DefWindowProc(m_hWnd, message, wParam, lParam);
    case win::WM_TIMER:
        if (wParam == kCloseTimer)
            OnCloseTimer();
        return 0;
    default:
        return win::DefWindowProc(m_hWnd, message, wParam, lParam);
    }
}

void CAsyncSocketExHelperWindow::OnLayerEventRecord(win::WPARAM wParam, win::LPARAM lParam) {
    auto* pRecord = reinterpret_cast<LayerEventRecord*>(lParam);
    if (!pRecord)
        return;
    // Copied and freed first, so that no early return leaks the record and the handler is free to
    // destroy the socket.
    LayerEventRecord record = *pRecord;
    delete pRecord;
    CAsyncSocketEx* pSocket = Addressed(wParam, record.pOwner);
    if (!pSocket || pSocket != record.pOwner || pSocket->m_hSocket != record.hSocket)
        return;
    // Without a slot the record can only be for a connect still looking up
    // its host.
    if (wParam == kNoSocketSlot && pSocket->m_nState != SOCKET_CONNECTING)
        return;
    // The low word is the event and the high word the error: 0x27450001 gives FD_READ with error
    // 10053.
    pSocket->OnLayerEvent(record.pLayer, static_cast<long>(win::WSAGETSELECTEVENT(record.lEvent)),
                          static_cast<int>(win::WSAGETSELECTERROR(record.lEvent)));
}

// Handles one socket per tick, so three queued sockets take three ticks. Posting FD_CLOSE puts it
// behind events already in the queue.
void CAsyncSocketExHelperWindow::OnCloseTimer() {
    if (!m_pContext)
        return;
    std::list<CAsyncSocketEx*>& queue = m_pContext->closeQueue;
    if (queue.empty()) {
        win::KillTimer(m_hWnd, kCloseTimer);
        return;
    }
    CAsyncSocketEx* pSocket = queue.front();
    queue.pop_front();
    if (queue.empty())
        win::KillTimer(m_hWnd, kCloseTimer);
    // Slot -1 would wrap the message number round to WM_USER+2, the layer notice message.
    if (pSocket->m_nSlot >= 0)
        win::PostMessage(m_hWnd, kFirstSocketMessage + static_cast<win::UINT>(pSocket->m_nSlot),
                         static_cast<win::WPARAM>(pSocket->m_hSocket), win::WSAMAKESELECTREPLY(win::FD_CLOSE, 0));
}
