// The asynchronous socket: thread contexts, the socket's operations, and
// what it does with each event its helper window hands it.
#include "ftpengine/asyncsocketex.h"

#include <arpa/inet.h>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "ftpengine/asyncsocketexhelperwindow.h"
#include "ftpengine/asyncsocketexlayer.h"
#include "platform/base/messages.h"

namespace {

// The process-wide list of thread contexts and the name-lookup binding that
// lives from the first context to the release of the last.
std::mutex g_contextLock;
// Head of a singly linked list holding one context per thread that uses sockets. g_contextLock
// guards the links and every nRefCount.
SocketThreadContext* g_pContexts = nullptr;
// The pair the next first context will take. BindNameLookup writes it under the lock, and
// TakeContext copies it into the atomics below only while the list is empty.
win::GetAddrInfoProc g_pfnBindResolve = win::getaddrinfo;
win::FreeAddrInfoProc g_pfnBindRelease = win::freeaddrinfo;
// The pair in force. Both pointers are null while no context exists, which is what NameLookupBound
// tests. They are atomic because sockets read them without g_contextLock while another thread may
// be setting or clearing them.
std::atomic<win::GetAddrInfoProc> g_pfnGetAddrInfo{nullptr};
std::atomic<win::FreeAddrInfoProc> g_pfnFreeAddrInfo{nullptr};

bool IsDottedIPv4(const char* text, in_addr* address) {
    return ::inet_pton(AF_INET, text, address) == 1;
}

// Resolves a numeric host without any lookup; false for a name.
bool ResolveNumeric(const char* host, win::UINT port, int family, win::ADDRINFOA** list) {
    win::ADDRINFOA hints{};
    hints.ai_family = family;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICHOST;
    std::string service = std::to_string(port);
    *list = nullptr;
    return ::getaddrinfo(host, service.c_str(), &hints, list) == 0;
}

} // namespace

namespace asyncsocketex_testing {

// Takes effect when the next first context is made. While any thread still holds a context, the
// pair already in force stays.
void BindNameLookup(win::GetAddrInfoProc resolve, win::FreeAddrInfoProc release) {
    std::lock_guard<std::mutex> lock(g_contextLock);
    g_pfnBindResolve = resolve;
    g_pfnBindRelease = release;
}

void UseSystemNameLookup() {
    BindNameLookup(win::getaddrinfo, win::freeaddrinfo);
}

} // namespace asyncsocketex_testing

CAsyncSocketEx::CAsyncSocketEx() = default;

CAsyncSocketEx::~CAsyncSocketEx() {
    // Close comes before ReleaseContext because it needs the helper window to give back the slot
    // and to purge queued events. Close alone keeps the context, so a closed object can be created
    // again.
    CAsyncSocketEx::Close();
    ReleaseContext();
    for (LayerNotice& notice : m_notices)
        std::free(notice.str);
}

// ---- thread context

win::BOOL CAsyncSocketEx::TakeContext() {
    // A context once taken is kept until ReleaseContext, so the socket stays tied to the thread
    // that first took it, even across Close and a new Create.
    if (m_pContext)
        return win::TRUE;
    win::DWORD thread = win::GetCurrentThreadId();
    {
        std::lock_guard<std::mutex> lock(g_contextLock);
        // The loop ends at the first match, because setting m_pContext fails its condition. The
        // count is raised under the lock, so the context cannot be released between finding it and
        // using it.
        for (SocketThreadContext* context = g_pContexts; context && !m_pContext; context = context->pNext) {
            if (context->dwThreadId == thread) {
                ++context->nRefCount;
                m_pContext = context;
            }
        }
    }
    if (m_pContext) {
        m_pContext->pHelperWindow->AddMember(this);
        return win::TRUE;
    }
    // Only this thread makes its own context, so nobody adds it meanwhile;
    // the window is made outside the lock.
    auto* context = new SocketThreadContext;
    context->dwThreadId = thread;
    context->nRefCount = 1;
    // The window belongs to the thread that creates it, so the socket's events arrive through this
    // thread's message loop and its handlers run there.
    context->pHelperWindow = new CAsyncSocketExHelperWindow(context);
    // The context is not linked yet, so both objects can simply be deleted and no count or lookup
    // binding has to be undone.
    if (!context->pHelperWindow->GetHwnd()) {
        delete context->pHelperWindow;
        delete context;
        return win::FALSE;
    }
    {
        std::lock_guard<std::mutex> lock(g_contextLock);
        // An empty list means this is the first context of the process, or the first since the
        // last one went. The lookup pair is set before the context is linked and under the same
        // lock as the clearing in ReleaseContext.
        if (!g_pContexts) {
            g_pfnGetAddrInfo = g_pfnBindResolve;
            g_pfnFreeAddrInfo = g_pfnBindRelease;
        }
        context->pNext = g_pContexts;
        g_pContexts = context;
    }
    m_pContext = context;
    context->pHelperWindow->AddMember(this);
    return win::TRUE;
}

void CAsyncSocketEx::ReleaseContext() {
    if (!m_pContext)
        return;
    // Has to run while m_pContext is still set, since the queue lives in the context. Otherwise
    // the queue would keep a pointer to a socket that is going away.
    RemoveFromCloseQueue();
    SocketThreadContext* dead = nullptr;
    {
        std::lock_guard<std::mutex> lock(g_contextLock);
        if (--m_pContext->nRefCount == 0) {
            // Walks the links rather than the nodes, so removing the head and removing a later
            // context are the same assignment.
            for (SocketThreadContext** link = &g_pContexts; *link; link = &(*link)->pNext) {
                if (*link == m_pContext) {
                    *link = m_pContext->pNext;
                    break;
                }
            }
            dead = m_pContext;
            // The last context takes the lookup binding with it, and the next first one binds
            // again from g_pfnBindResolve and g_pfnBindRelease.
            if (!g_pContexts) {
                g_pfnGetAddrInfo = nullptr;
                g_pfnFreeAddrInfo = nullptr;
            }
        }
    }
    m_pContext->pHelperWindow->RemoveMember(this);
    m_pContext = nullptr;
    // Only the socket that brought the count to zero gets here. The context is already unlinked,
    // so no other socket can find it. The window is told it is orphaned before the context it was
    // made with is deleted.
    if (dead) {
        if (dead->pHelperWindow->GetHwnd())
            win::KillTimer(dead->pHelperWindow->GetHwnd(), CAsyncSocketExHelperWindow::kCloseTimer);
        dead->pHelperWindow->Orphan();
        delete dead;
    }
}

CAsyncSocketExHelperWindow* CAsyncSocketEx::Helper() const {
    return m_pContext ? m_pContext->pHelperWindow : nullptr;
}

win::HWND CAsyncSocketEx::GetHelperWindowHandle() const {
    CAsyncSocketExHelperWindow* helper = Helper();
    return helper ? helper->GetHwnd() : nullptr;
}

int CAsyncSocketEx::GetLastSocketError() {
    return win::WSAGetLastError();
}

// Takes the socket out of the queue of closes that wait for unread data. The timer runs only while
// the queue holds something: OnSocketMessage starts it with the first entry and the removal of the
// last one stops it here.
void CAsyncSocketEx::RemoveFromCloseQueue() {
    if (!m_pContext)
        return;
    std::list<CAsyncSocketEx*>& queue = m_pContext->closeQueue;
    bool had = !queue.empty();
    queue.remove(this);
    if (had && queue.empty() && GetHelperWindowHandle())
        win::KillTimer(GetHelperWindowHandle(), CAsyncSocketExHelperWindow::kCloseTimer);
}

// False while no context exists. Bind then accepts only dotted IPv4 text, and Connect by name
// refuses the AF_UNSPEC and AF_INET6 paths.
bool CAsyncSocketEx::NameLookupBound() {
    return g_pfnGetAddrInfo.load() && g_pfnFreeAddrInfo.load();
}

// nFamily only chooses how much room is offered to the system call; the text is made from the
// family the system wrote back. On failure rAddress and rPort keep their old values and the last
// error tells why.
win::BOOL CAsyncSocketEx::AddressText(win::SOCKET hSocket, int nFamily, bool bPeer, std::string& rAddress, win::UINT& rPort) {
    win::SOCKADDR_STORAGE address{};
    int length;
    if (nFamily == AF_INET)
        length = sizeof(win::SOCKADDR_IN);
    else if (nFamily == AF_INET6)
        length = sizeof(win::SOCKADDR_IN6);
    else {
        win::WSASetLastError(win::WSAEAFNOSUPPORT);
        return win::FALSE;
    }
    auto* name = reinterpret_cast<win::SOCKADDR*>(&address);
    int result = bPeer ? win::getpeername(hSocket, name, &length) : win::getsockname(hSocket, name, &length);
    if (result != 0)
        return win::FALSE;
    if (address.ss_family == AF_INET) {
        const auto* in = reinterpret_cast<const win::SOCKADDR_IN*>(&address);
        char text[INET_ADDRSTRLEN];
        ::inet_ntop(AF_INET, &in->sin_addr, text, sizeof text);
        rAddress = text;
        rPort = ntohs(in->sin_port);
        return win::TRUE;
    }
    if (address.ss_family == AF_INET6) {
        const auto* in6 = reinterpret_cast<const win::SOCKADDR_IN6*>(&address);
        const unsigned char* bytes = in6->sin6_addr.s6_addr;
        // Seven groups of four digits and a colon, plus a last group of four digits and the
        // terminator, make 7 * 5 + 4 + 1 = 40 bytes. Zeros are not shortened: the loopback address
        // comes out as 0000:0000:0000:0000:0000:0000:0000:0001.
        char text[8 * 5];
        int used = 0;
        for (int group = 0; group < 8; ++group)
            used += std::snprintf(text + used, sizeof text - static_cast<std::size_t>(used),
                                  group < 7 ? "%02x%02x:" : "%02x%02x", bytes[2 * group], bytes[2 * group + 1]);
        rAddress = text;
        rPort = ntohs(in6->sin6_port);
        return win::TRUE;
    }
    win::WSASetLastError(win::WSAEAFNOSUPPORT);
    return win::FALSE;
}


// ---- handle and slot

void CAsyncSocketEx::AttachHandle() {
    // Without a slot the handle gets no events; SelectOnHandle notices that and fails with
    // WSAENOBUFS.
    if (CAsyncSocketExHelperWindow* helper = Helper())
        helper->AddSocket(this);
    // A provisional state. Create and AcceptHandle overwrite it, so a caller that knows better
    // must set its own state after this call. A handle from Attach keeps it until the first event
    // shows what the handle is doing.
    m_nState = SOCKET_ATTACHED;
    // Notices queued while the socket had no slot have not been announced.
    AnnounceNotices();
}

// Forgets the handle without closing it. The caller either closes it or, as Detach does, gives it
// away, so it has to keep a copy of m_hSocket from before the call.
void CAsyncSocketEx::DetachHandle() {
    if (CAsyncSocketExHelperWindow* helper = Helper())
        helper->RemoveSocket(this);
    // An announcement for the old slot no longer reaches this socket.
    m_bNoticesAnnounced = false;
    m_hSocket = win::INVALID_SOCKET;
    m_nState = SOCKET_NONE;
}

// Every slot has its own message number: slot 3 is reported as kFirstSocketMessage + 3.
// WSAAsyncSelect replaces the earlier mask of the handle, so lEvent must name all the events
// wanted, not just new ones.
win::BOOL CAsyncSocketEx::SelectOnHandle(long lEvent) {
    win::HWND hwnd = GetHelperWindowHandle();
    if (!hwnd || m_nSlot < 0) {
        win::WSASetLastError(win::WSAENOBUFS);
        return win::FALSE;
    }
    return win::WSAAsyncSelect(m_hSocket, hwnd, CAsyncSocketExHelperWindow::kFirstSocketMessage + m_nSlot,
                               lEvent) == 0;
}

win::BOOL CAsyncSocketEx::Create(win::UINT nSocketPort, int nSocketType, long lEvent, const char* lpszSocketAddress,
                                 int nFamily) {
    // A second Create would lose the handle the object already holds; Close has to come first.
    if (m_hSocket != win::INVALID_SOCKET) {
        win::WSASetLastError(win::WSAEALREADY);
        return win::FALSE;
    }
    if (!TakeContext()) {
        win::WSASetLastError(win::WSANOTINITIALISED);
        return win::FALSE;
    }
    m_nFamily = nFamily;
    if (m_pFirstLayer) {
        // The layers select every event; the owner's mask decides what the
        // first layer hands on, also when the handle waits for the connect.
        m_lEvent = lEvent;
        win::BOOL result = m_pFirstLayer->Create(nSocketPort, nSocketType, lEvent, lpszSocketAddress, nFamily);
        if (result)
            m_nState = SOCKET_UNCONNECTED;
        return result;
    }
    // With no family there is nothing to open yet. Mask, port and address are kept, and
    // OpenHandleFor applies them once the target's address tells which family is needed.
    if (nFamily == AF_UNSPEC) {
        m_nState = SOCKET_UNCONNECTED;
        m_lEvent = lEvent;
        m_nBindPort = nSocketPort;
        m_strBindAddress = lpszSocketAddress ? lpszSocketAddress : "";
        return win::TRUE;
    }
    win::SOCKET hSocket = win::socket(nFamily, nSocketType, 0);
    if (hSocket == win::INVALID_SOCKET)
        return win::FALSE;
    m_hSocket = hSocket;
    AttachHandle();
    // The error is saved before Close, whose own system calls may overwrite it, and put back so
    // that the caller sees why selecting or binding failed.
    if (!SelectEvents(lEvent) || !Bind(nSocketPort, lpszSocketAddress)) {
        int error = GetLastSocketError();
        Close();
        win::WSASetLastError(error);
        return win::FALSE;
    }
    m_nState = SOCKET_UNCONNECTED;
    return win::TRUE;
}

win::BOOL CAsyncSocketEx::Bind(win::UINT nSocketPort, const char* lpszSocketAddress) {
    std::string address = lpszSocketAddress ? lpszSocketAddress : "";
    // Remembered before anything can fail, because a later handle made by OpenHandleFor is bound
    // again from these two members.
    m_nBindPort = nSocketPort;
    m_strBindAddress = address;
    // No handle exists yet for this family; the binding happens in OpenHandleFor, after m_nFamily
    // has been set from the address entry.
    if (m_nFamily == AF_UNSPEC)
        return win::TRUE;
    if (!address.empty()) {
        // This lookup runs on the calling thread and blocks until it returns. The resolver's error
        // code is handed on as the last error.
        if (NameLookupBound()) {
            win::ADDRINFOA hints{};
            hints.ai_family = m_nFamily;
            hints.ai_socktype = SOCK_STREAM;
            std::string service = std::to_string(nSocketPort);
            win::ADDRINFOA* list = nullptr;
            win::FreeAddrInfoProc release = g_pfnFreeAddrInfo.load();
            int error = g_pfnGetAddrInfo.load()(address.c_str(), service.c_str(), &hints, &list);
            if (error) {
                win::WSASetLastError(error);
                return win::FALSE;
            }
            win::BOOL bound = win::FALSE;
            // One host text can give several addresses; the first that binds wins. If none does,
            // the error of the last attempt is the one reported.
            for (win::ADDRINFOA* entry = list; entry && !bound; entry = entry->ai_next)
                bound = win::bind(m_hSocket, entry->ai_addr, static_cast<int>(entry->ai_addrlen)) == 0;
            // Freeing the list may change the last error, so the result of bind is carried across
            // it.
            int error2 = GetLastSocketError();
            release(list);
            win::WSASetLastError(error2);
            return bound;
        }
        // Without a bound lookup only dotted IPv4 text can be used. A name fails with WSAEINVAL,
        // and any address text for another family fails with WSAEPROTONOSUPPORT.
        if (m_nFamily == AF_INET) {
            win::SOCKADDR_IN in{};
            in.sin_family = AF_INET;
            in.sin_port = htons(static_cast<std::uint16_t>(nSocketPort));
            if (!IsDottedIPv4(address.c_str(), &in.sin_addr)) {
                win::WSASetLastError(win::WSAEINVAL);
                return win::FALSE;
            }
            return win::bind(m_hSocket, reinterpret_cast<win::SOCKADDR*>(&in), sizeof in) == 0;
        }
        win::WSASetLastError(win::WSAEPROTONOSUPPORT);
        return win::FALSE;
    }
    // No address text means any local interface. Port 0 lets the system choose a free port, which
    // GetLocalAddressText can report afterwards.
    if (m_nFamily == AF_INET6) {
        win::SOCKADDR_IN6 in6{};
        in6.sin6_family = AF_INET6;
        in6.sin6_addr = in6addr_any;
        in6.sin6_port = htons(static_cast<std::uint16_t>(nSocketPort));
        return win::bind(m_hSocket, reinterpret_cast<win::SOCKADDR*>(&in6), sizeof in6) == 0;
    }
    if (m_nFamily == AF_INET) {
        win::SOCKADDR_IN in{};
        in.sin_family = AF_INET;
        in.sin_addr.s_addr = htonl(INADDR_ANY);
        in.sin_port = htons(static_cast<std::uint16_t>(nSocketPort));
        return win::bind(m_hSocket, reinterpret_cast<win::SOCKADDR*>(&in), sizeof in) == 0;
    }
    win::WSASetLastError(win::WSAEAFNOSUPPORT);
    return win::FALSE;
}

win::BOOL CAsyncSocketEx::Listen(int nConnectionBacklog) {
    if (m_pFirstLayer)
        return m_pFirstLayer->Listen(nConnectionBacklog);
    if (win::listen(m_hSocket, nConnectionBacklog) != 0)
        return win::FALSE;
    m_nState = SOCKET_LISTENING;
    return win::TRUE;
}

win::BOOL CAsyncSocketEx::Accept(CAsyncSocketEx& rConnectedSocket, win::SOCKADDR* lpSockAddr, int* lpSockAddrLen) {
    if (m_pFirstLayer)
        return m_pFirstLayer->Accept(rConnectedSocket, lpSockAddr, lpSockAddrLen);
    // AcceptHandle works on the handle itself and does not look at the layers.
    return AcceptHandle(rConnectedSocket, lpSockAddr, lpSockAddrLen);
}

win::BOOL CAsyncSocketEx::AcceptHandle(CAsyncSocketEx& rConnectedSocket, win::SOCKADDR* lpSockAddr,
                                       int* lpSockAddrLen) {
    if (rConnectedSocket.m_hSocket != win::INVALID_SOCKET) {
        // Its own handle would be lost.
        win::WSASetLastError(win::WSAEISCONN);
        return win::FALSE;
    }
    win::SOCKET hSocket = win::accept(m_hSocket, lpSockAddr, lpSockAddrLen);
    if (hSocket == win::INVALID_SOCKET)
        return win::FALSE;
    // The accepted socket joins the calling thread's context, or keeps the one it already has. If
    // that fails nobody owns the new handle yet, so it is closed here.
    if (!rConnectedSocket.TakeContext()) {
        win::closesocket(hSocket);
        win::WSASetLastError(win::WSANOTINITIALISED);
        return win::FALSE;
    }
    rConnectedSocket.m_hSocket = hSocket;
    rConnectedSocket.AttachHandle();
    rConnectedSocket.m_nFamily = m_nFamily;
    // Set after AttachHandle, which leaves SOCKET_ATTACHED. An accepted connection is already open
    // and no FD_CONNECT will come to move the state on.
    rConnectedSocket.m_nState = SOCKET_CONNECTED;
    return win::TRUE;
}

win::BOOL CAsyncSocketEx::Attach(win::SOCKET hSocket, long lEvent) {
    if (hSocket == win::INVALID_SOCKET || hSocket == 0) {
        win::WSASetLastError(win::WSAENOTSOCK);
        return win::FALSE;
    }
    if (!TakeContext()) {
        win::WSASetLastError(win::WSANOTINITIALISED);
        return win::FALSE;
    }
    m_hSocket = hSocket;
    AttachHandle();
    // With layers the handle reports every event, and the owner's mask is only stored.
    // OnLayerEvent applies it when an event has passed the layers.
    if (m_pFirstLayer) {
        m_lEvent = lEvent;
        return SelectOnHandle(win::FD_ALL_EVENTS);
    }
    return SelectEvents(lEvent);
}

// The caller owns the returned handle from here on. The object keeps its thread context and has no
// family, as after Close.
win::SOCKET CAsyncSocketEx::Detach() {
    win::SOCKET hSocket = m_hSocket;
    DetachHandle();
    m_nFamily = AF_UNSPEC;
    return hSocket;
}

void CAsyncSocketEx::Close() {
    // Events held back for a pending connect belong to the old connection and must not be replayed
    // on the next one.
    m_nHeldEvents = 0;
    if (m_pFirstLayer)
        m_pFirstLayer->Close();
    // Handle and slot are copied before DetachHandle resets them, because PurgeLayerEvents further
    // down has to match queued records by their old values.
    win::SOCKET hSocket = m_hSocket;
    win::WPARAM slot = m_nSlot >= 0 ? static_cast<win::WPARAM>(m_nSlot) : kNoSocketSlot;
    if (hSocket != win::INVALID_SOCKET) {
        win::closesocket(hSocket);
        DetachHandle();
    }
    FreeAddrList();
    m_nFamily = AF_UNSPEC;
    m_strBindAddress.clear();
    m_nBindPort = 0;
    for (LayerNotice& notice : m_notices)
        std::free(notice.str);
    m_notices.clear();
    m_bNoticesAnnounced = false;
    // The layers are only unlinked; nothing here deletes them. To use them again after Close the
    // owner has to attach them anew.
    m_pFirstLayer = nullptr;
    m_pLastLayer = nullptr;
    PurgeLayerEvents(slot, hSocket);
    CancelLookup();
    m_bClosed = false;
    // A deferred close must not reach whatever this object connects next.
    RemoveFromCloseQueue();
    m_nState = SOCKET_NONE;
}

// Leaves the handle and its state alone and does not delete the layers. Undelivered notices and
// queued layer events go too, since they stem from the layers being dropped.
void CAsyncSocketEx::DetachAllLayers() {
    for (LayerNotice& notice : m_notices)
        std::free(notice.str);
    m_notices.clear();
    m_pFirstLayer = nullptr;
    m_pLastLayer = nullptr;
    PurgeLayerEvents(m_nSlot >= 0 ? static_cast<win::WPARAM>(m_nSlot) : kNoSocketSlot, m_hSocket);
}

void CAsyncSocketEx::PurgeLayerEvents(win::WPARAM slot, win::SOCKET hSocket) {
    win::HWND hwnd = GetHelperWindowHandle();
    if (!hwnd)
        return;
    // Each queued message owns a heap record, so taking the message away means deleting the record
    // as well. The owner test matters for sockets without a handle: they all share kNoSocketSlot
    // and INVALID_SOCKET, and only pOwner tells them apart.
    std::vector<win::MSG> taken =
        win::RemoveQueuedMessages(hwnd, win::WM_USER, win::WM_USER, [&](const win::MSG& msg) {
            const auto* record = reinterpret_cast<const LayerEventRecord*>(msg.lParam);
            return record && msg.wParam == slot && record->hSocket == hSocket && record->pOwner == this;
        });
    for (const win::MSG& msg : taken)
        delete reinterpret_cast<LayerEventRecord*>(msg.lParam);
}

// Uses the release function stored with the list rather than the one now in force, because the
// list may come from the system resolver or from a bound one, and the binding can be gone by now.
// Calling it with no list does nothing.
void CAsyncSocketEx::FreeAddrList() {
    if (m_pAddrList && m_pfnFreeAddrList)
        m_pfnFreeAddrList(m_pAddrList);
    m_pAddrList = nullptr;
    m_pNextAddr = nullptr;
    m_pfnFreeAddrList = nullptr;
}

// Ends a host lookup at any stage and leaves no lookup state behind. It is also the first step of
// a new lookup, so at most one is pending for a socket.
void CAsyncSocketEx::CancelLookup() {
    if (m_hLookup) {
        // Refused: it has completed, and what it wrote is ours to free.
        win::WSACancelAsyncRequest(m_hLookup);
        if (CAsyncSocketExHelperWindow* helper = Helper())
            helper->UnregisterLookup(m_hLookup);
        m_hLookup = nullptr;
    }
    // Only an address lookup leaves a result here; the older host-by-name lookup writes into
    // m_pLookupBuffer, which is freed below.
    if (m_pLookupResult && m_pfnFreeLookupResult)
        m_pfnFreeLookupResult(m_pLookupResult);
    m_pLookupResult = nullptr;
    m_pfnFreeLookupResult = nullptr;
    m_pLookupLayer = nullptr;
    m_bAddrLookup = false;
    delete[] m_pLookupBuffer;
    m_pLookupBuffer = nullptr;
}

win::BOOL CAsyncSocketEx::SetFamily(int nFamily) {
    // The family can be chosen once; after that it changes only through Create, Detach, Close or
    // the opening and dropping of handles during a connect.
    if (m_nFamily != AF_UNSPEC)
        return win::FALSE;
    m_nFamily = nFamily;
    return win::TRUE;
}

win::BOOL CAsyncSocketEx::SelectEvents(long lEvent) {
    // The handle keeps reporting everything to the layers, so the new mask takes effect in
    // OnLayerEvent and no system call is needed.
    if (m_pFirstLayer) {
        m_lEvent = lEvent;
        return win::TRUE;
    }
    if (m_hSocket == win::INVALID_SOCKET) {
        // A missing handle is an error only when the family is known. With AF_UNSPEC the mask is
        // kept for OpenHandleFor to select later.
        if (m_nFamily != AF_UNSPEC) {
            win::WSASetLastError(win::WSAENOTSOCK);
            return win::FALSE;
        }
        m_lEvent = lEvent;
        return win::TRUE;
    }
    m_lEvent = lEvent;
    return SelectOnHandle(lEvent);
}

// Queues an event as if the network had reported it, with error 0. The handler runs later from the
// message loop, not inside this call.
win::BOOL CAsyncSocketEx::PostSocketEvent(long lEvent) {
    win::HWND hwnd = GetHelperWindowHandle();
    if (m_hSocket == win::INVALID_SOCKET || !hwnd || m_nSlot < 0) {
        win::WSASetLastError(win::WSAENOTSOCK);
        return win::FALSE;
    }
    if (m_pFirstLayer) {
        // The null layer marks the event as meant for the socket itself, so OnLayerEvent gives it
        // to the owner without another pass through the layers. The record carries handle and
        // owner so that Close can find and purge it.
        auto* record = new LayerEventRecord{m_hSocket, nullptr, win::WSAMAKESELECTREPLY(lEvent, 0), this};
        return win::PostMessage(hwnd, win::WM_USER, static_cast<win::WPARAM>(m_nSlot),
                                reinterpret_cast<win::LPARAM>(record));
    }
    // The low word of lParam holds the event and the high word the error, so the bare event value
    // already means success.
    return win::PostMessage(hwnd, CAsyncSocketExHelperWindow::kFirstSocketMessage + m_nSlot,
                            static_cast<win::WPARAM>(m_hSocket), static_cast<win::LPARAM>(lEvent));
}

win::BOOL CAsyncSocketEx::AttachLayer(CAsyncSocketExLayer* pLayer) {
    if (!pLayer)
        return win::FALSE;
    // The first layer attached is the one the owner's calls enter. Later ones are appended behind
    // it, towards the network, and the last is where the handle's events come in.
    if (!m_pFirstLayer) {
        m_pFirstLayer = pLayer;
        m_pLastLayer = pLayer;
        pLayer->InitLayer(nullptr, this);
        // A handle that is already open was selected with the owner's mask; the layers need all
        // events, so it is selected again.
        if (m_hSocket != win::INVALID_SOCKET)
            SelectOnHandle(win::FD_ALL_EVENTS);
        return win::TRUE;
    }
    if (!m_pFirstLayer->AppendLayer(pLayer))
        return win::FALSE;
    m_pLastLayer = pLayer;
    return win::TRUE;
}

// Compares pointers only and never looks into pLayer, so it can be asked about a layer that may
// have been detached since an event or lookup was started for it.
bool CAsyncSocketEx::HasLayer(const CAsyncSocketExLayer* pLayer) const {
    for (const CAsyncSocketExLayer* layer = m_pFirstLayer; layer; layer = layer->m_pNextLayer) {
        if (layer == pLayer)
            return true;
    }
    return false;
}

// ---- connecting

win::BOOL CAsyncSocketEx::Connect(const win::SOCKADDR* lpSockAddr, int nSockAddrLen) {
    win::BOOL result;
    if (m_pFirstLayer)
        result = m_pFirstLayer->Connect(lpSockAddr, nSockAddrLen);
    else
        result = win::connect(m_hSocket, lpSockAddr, nSockAddrLen) == 0;
    // WSAEWOULDBLOCK is the normal outcome on a non-blocking handle: the call returns FALSE and
    // the result follows as FD_CONNECT. After an immediate success the state is also CONNECTING,
    // and the same event moves it on.
    if (result || GetLastSocketError() == win::WSAEWOULDBLOCK)
        m_nState = SOCKET_CONNECTING;
    return result;
}

// A numeric host is connected at once; a name starts a lookup that OnLookupMessage finishes. FALSE
// with WSAEWOULDBLOCK means the work is under way, any other error means that it failed here.
win::BOOL CAsyncSocketEx::Connect(const char* lpszHostAddress, win::UINT nHostPort) {
    if (!lpszHostAddress) {
        win::WSASetLastError(win::WSAEINVAL);
        return win::FALSE;
    }
    if (m_pFirstLayer) {
        win::BOOL result = m_pFirstLayer->Connect(lpszHostAddress, nHostPort);
        if (result || GetLastSocketError() == win::WSAEWOULDBLOCK)
            m_nState = SOCKET_CONNECTING;
        return result;
    }
    if (!m_pContext) {
        win::WSASetLastError(win::WSANOTINITIALISED);
        return win::FALSE;
    }
    if (m_nFamily == AF_INET) {
        win::SOCKADDR_IN in{};
        if (IsDottedIPv4(lpszHostAddress, &in.sin_addr)) {
            in.sin_family = AF_INET;
            in.sin_port = htons(static_cast<std::uint16_t>(nHostPort));
            return Connect(reinterpret_cast<win::SOCKADDR*>(&in), sizeof in);
        }
        // Clears what an earlier lookup left before its buffer and handle are replaced.
        CancelLookup();
        m_pLookupBuffer = new char[win::MAXGETHOSTSTRUCT];
        // The host-by-name lookup returns addresses only, so the port waits here until
        // OnLookupMessage builds the target.
        m_nLookupPort = nHostPort;
        m_hLookup = win::WSAAsyncGetHostByName(GetHelperWindowHandle(), win::WM_USER + 1, lpszHostAddress,
                                               m_pLookupBuffer, win::MAXGETHOSTSTRUCT);
        if (!m_hLookup) {
            // CancelLookup frees the buffer, and the error of the failed start is carried across
            // it.
            int error = GetLastSocketError();
            CancelLookup();
            win::WSASetLastError(error);
            return win::FALSE;
        }
        // Registering ties the lookup handle to this socket, so the completion message, which
        // carries the handle, can be brought back to OnLookupMessage.
        Helper()->RegisterLookup(m_hLookup, this);
        m_nState = SOCKET_CONNECTING;
        win::WSASetLastError(win::WSAEWOULDBLOCK);
        return win::FALSE;
    }
    if ((m_nFamily == AF_UNSPEC || m_nFamily == AF_INET6) && NameLookupBound()) {
        FreeAddrList();
        win::ADDRINFOA* list = nullptr;
        // Only a name needs the asynchronous lookup. Literal addresses skip it and are tried
        // before this call returns.
        if (!ResolveNumeric(lpszHostAddress, nHostPort, m_nFamily, &list))
            return StartAddrLookup(lpszHostAddress, nHostPort, m_nFamily, nullptr, false);
        m_pAddrList = list;
        // ResolveNumeric used the system's getaddrinfo whatever lookup is bound, so the list must
        // go back to the system's freeaddrinfo.
        m_pfnFreeAddrList = win::freeaddrinfo;
        int started = ConnectEntries(list);
        if (started == 0)
            win::WSASetLastError(win::WSAEWOULDBLOCK);
        return started == 1 && m_hSocket != win::INVALID_SOCKET;
    }
    win::WSASetLastError(win::WSAEPROTONOSUPPORT);
    return win::FALSE;
}

// Returns FALSE in every case: WSAEWOULDBLOCK says the lookup is running, any other error that it
// could not start. With pLayer set the result goes to that layer's FinishLookup instead of this
// socket's own connect.
win::BOOL CAsyncSocketEx::StartAddrLookup(const char* lpszHost, win::UINT nPort, int nFamily,
                                          CAsyncSocketExLayer* pLayer, bool bSystemResolver) {
    CancelLookup();
    // Both functions are picked together, so the list is freed by the partner of the resolver that
    // made it. A system lookup works even when no other pair is bound.
    win::GetAddrInfoProc resolve = bSystemResolver ? win::getaddrinfo : g_pfnGetAddrInfo.load();
    win::FreeAddrInfoProc release = bSystemResolver ? win::freeaddrinfo : g_pfnFreeAddrInfo.load();
    win::ADDRINFOA hints{};
    hints.ai_family = nFamily;
    hints.ai_socktype = SOCK_STREAM;
    std::string service = std::to_string(nPort);
    m_hLookup = win::WSAAsyncGetAddrInfo(GetHelperWindowHandle(), win::WM_USER + 1, lpszHost, service.c_str(),
                                         &hints, &m_pLookupResult, resolve, release);
    if (!m_hLookup)
        return win::FALSE;
    // Kept beside the result, so that CancelLookup and OnLookupMessage can free the list even if
    // the global binding has changed meanwhile.
    m_pfnFreeLookupResult = release;
    m_pLookupLayer = pLayer;
    m_bAddrLookup = true;
    Helper()->RegisterLookup(m_hLookup, this);
    m_nState = SOCKET_CONNECTING;
    win::WSASetLastError(win::WSAEWOULDBLOCK);
    return win::FALSE;
}

// Makes a handle of the entry's family and gives it the event mask and local address stored by
// Create or Bind. On failure the object is back to no handle and AF_UNSPEC, ready for the next
// entry.
win::BOOL CAsyncSocketEx::OpenHandleFor(const win::ADDRINFOA* pEntry) {
    win::SOCKET hSocket = win::socket(pEntry->ai_family, pEntry->ai_socktype, pEntry->ai_protocol);
    if (hSocket == win::INVALID_SOCKET)
        return win::FALSE;
    m_hSocket = hSocket;
    AttachHandle();
    // Has to be set before Bind, which for AF_UNSPEC would only store its arguments and leave the
    // handle unbound.
    m_nFamily = pEntry->ai_family;
    std::string address = m_strBindAddress;
    if (!SelectOnHandle(m_lEvent) || !Bind(m_nBindPort, address.c_str())) {
        int error = GetLastSocketError();
        DetachHandle();
        win::closesocket(hSocket);
        m_nFamily = AF_UNSPEC;
        win::WSASetLastError(error);
        return win::FALSE;
    }
    return win::TRUE;
}

// Tries the entries in order until one connects or is under way. Returns 1 when connected at once,
// 0 when pending and -1 when no entry is left, with the matching last error.
int CAsyncSocketEx::ConnectEntries(win::ADDRINFOA* pEntry) {
    // Reported when the list is empty; otherwise the error of the last attempt replaces it.
    int error = win::WSAEADDRNOTAVAIL;
    for (; pEntry; pEntry = pEntry->ai_next) {
        bool made = false;
        // A handle that Create opened is used for every entry. Without one, each entry gets its
        // own handle, and "made" notes that this loop must also dispose of it.
        if (m_hSocket == win::INVALID_SOCKET) {
            if (!OpenHandleFor(pEntry)) {
                error = GetLastSocketError();
                continue;
            }
            made = true;
        }
        win::BOOL connected = Connect(pEntry->ai_addr, static_cast<int>(pEntry->ai_addrlen));
        error = GetLastSocketError();
        if (connected || error == win::WSAEWOULDBLOCK) {
            // The place to go on if this address fails later. For a list A, B, C where A is
            // pending this is B; an FD_CONNECT with an error then makes TryNextAddress start at B.
            // When nothing follows, the whole list can go already.
            m_pNextAddr = pEntry->ai_next;
            if (!m_pNextAddr)
                FreeAddrList();
            // FreeAddrList may disturb the last error, which callers read to tell a pending
            // connect from a failed one.
            win::WSASetLastError(error);
            return connected ? 1 : 0;
        }
        // The next entry may be of another family, so the failed handle is dropped and the family
        // opened again.
        if (made) {
            win::SOCKET hSocket = m_hSocket;
            DetachHandle();
            win::closesocket(hSocket);
            m_nFamily = AF_UNSPEC;
        }
    }
    FreeAddrList();
    win::WSASetLastError(error);
    return -1;
}

// Gives up the failed handle and goes on with the rest of the list. True means a new attempt is
// under way and the owner should not hear of the failure; false means the list is used up.
win::BOOL CAsyncSocketEx::TryNextAddress() {
    win::SOCKET hSocket = m_hSocket;
    if (hSocket != win::INVALID_SOCKET) {
        DetachHandle();
        win::closesocket(hSocket);
    }
    m_nFamily = AF_UNSPEC;
    win::ADDRINFOA* next = m_pNextAddr;
    if (!next) {
        FreeAddrList();
        return win::FALSE;
    }
    // ConnectEntries opens a fresh handle here, and OpenHandleFor binds it to the same local port
    // and address as the failed one.
    return ConnectEntries(next) >= 0 && m_hSocket != win::INVALID_SOCKET;
}

// ---- plain calls

int CAsyncSocketEx::Receive(void* lpBuf, int nBufLen, int nFlags) {
    // Data calls enter at the first layer, the end nearest the owner. Without layers they go
    // straight to the handle.
    if (m_pFirstLayer)
        return m_pFirstLayer->Receive(lpBuf, nBufLen, nFlags);
    return win::recv(m_hSocket, lpBuf, nBufLen, nFlags);
}

int CAsyncSocketEx::Send(const void* lpBuf, int nBufLen, int nFlags) {
    if (m_pFirstLayer)
        return m_pFirstLayer->Send(lpBuf, nBufLen, nFlags);
    return win::send(m_hSocket, lpBuf, nBufLen, nFlags);
}

win::BOOL CAsyncSocketEx::ShutDown(int nHow) {
    if (m_pFirstLayer)
        return m_pFirstLayer->ShutDown(win::SD_SEND);
    return win::shutdown(m_hSocket, nHow) == 0;
}

win::BOOL CAsyncSocketEx::GetPeerName(win::SOCKADDR* lpSockAddr, int* lpSockAddrLen) {
    if (m_pFirstLayer)
        return m_pFirstLayer->GetPeerName(lpSockAddr, lpSockAddrLen);
    return win::getpeername(m_hSocket, lpSockAddr, lpSockAddrLen) == 0;
}

win::BOOL CAsyncSocketEx::GetSockName(win::SOCKADDR* lpSockAddr, int* lpSockAddrLen) {
    // Asks the handle even when layers are attached, so behind a proxy this is the local end of
    // the connection to the proxy.
    return win::getsockname(m_hSocket, lpSockAddr, lpSockAddrLen) == 0;
}

win::BOOL CAsyncSocketEx::GetPeerAddressText(std::string& rAddress, win::UINT& rPort) {
    if (m_pFirstLayer)
        return m_pFirstLayer->GetPeerAddressText(rAddress, rPort);
    return AddressText(m_hSocket, m_nFamily, true, rAddress, rPort);
}

win::BOOL CAsyncSocketEx::GetLocalAddressText(std::string& rAddress, win::UINT& rPort) {
    return AddressText(m_hSocket, m_nFamily, false, rAddress, rPort);
}

win::BOOL CAsyncSocketEx::IOCtl(long lCommand, win::u_long* lpArgument) {
    return win::ioctlsocket(m_hSocket, lCommand, lpArgument) != win::SOCKET_ERROR;
}

win::BOOL CAsyncSocketEx::GetSockOpt(int nOptionName, void* lpOptionValue, int* lpOptionLen, int nLevel) {
    return win::getsockopt(m_hSocket, nLevel, nOptionName, lpOptionValue, lpOptionLen) != win::SOCKET_ERROR;
}

win::BOOL CAsyncSocketEx::SetSockOpt(int nOptionName, const void* lpOptionValue, int nOptionLen, int nLevel) {
    return win::setsockopt(m_hSocket, nLevel, nOptionName, lpOptionValue, nOptionLen) != win::SOCKET_ERROR;
}

// ---- event operations: empty here

void CAsyncSocketEx::OnAccept(int) {}
void CAsyncSocketEx::OnClose(int) {}
void CAsyncSocketEx::OnConnect(int) {}
void CAsyncSocketEx::OnReceive(int) {}
void CAsyncSocketEx::OnSend(int) {}

// The default handler drops the notices. Their texts are malloc'd and owned by whoever handles the
// list, so an override has to free them in the same way.
void CAsyncSocketEx::OnLayerNotices(std::list<LayerNotice>& notices) {
    for (LayerNotice& notice : notices) {
        std::free(notice.str);
        notice.str = nullptr;
    }
}

// ---- events from the helper window

void CAsyncSocketEx::QueueNotice(const LayerNotice& notice) {
    // The notice's text now belongs to the socket, which frees it in Close or DetachAllLayers if
    // it is never delivered.
    m_notices.push_back(notice);
    AnnounceNotices();
}

// One WM_USER+2 wakes the socket for every notice queued until it is handled.
void CAsyncSocketEx::AnnounceNotices() {
    win::HWND hwnd = GetHelperWindowHandle();
    // Without a window or slot the notices simply wait; AttachHandle calls this again once there
    // is one. The flag takes PostMessage's result, so after a failed post the next notice tries
    // anew.
    if (m_bNoticesAnnounced || m_notices.empty() || !hwnd)
        return;
    if (m_nSlot >= 0)
        m_bNoticesAnnounced = win::PostMessage(hwnd, win::WM_USER + 2, static_cast<win::WPARAM>(m_nSlot), 0);
    else if (m_nState == SOCKET_CONNECTING)
        // Still looking up its host: named directly, so that a failure's
        // notices are not left behind.
        m_bNoticesAnnounced =
            win::PostMessage(hwnd, win::WM_USER + 2, kNoSocketSlot, reinterpret_cast<win::LPARAM>(this));
}

void CAsyncSocketEx::DeliverLayerNotices() {
    // Reset before the handler runs, so a notice queued from inside it posts a new message instead
    // of waiting for one that has already been used.
    m_bNoticesAnnounced = false;
    std::list<LayerNotice> taken;
    // The handler works on a local list. It may queue further notices, or close or delete this
    // socket, without disturbing the list it is walking.
    taken.swap(m_notices);
    OnLayerNotices(taken);
}

void CAsyncSocketEx::OnSocketMessage(win::UINT message, win::WPARAM wParam, long lEvent, int nError) {
    CAsyncSocketExHelperWindow* helper = Helper();
    // Copied now, because after a handler has run the members may no longer be readable.
    const int slot = m_nSlot;
    // A handler may close or delete this socket; the window outlives it.
    auto gone = [&] { return helper->SocketAt(slot) != this; };
    // Events enter at the last layer, next to the network, and work their way to the owner, the
    // reverse of the path that calls take. The state checks below are left to OnLayerEvent, which
    // runs once an event has come through.
    if (m_pFirstLayer) {
        win::u_long waiting = 0;
        switch (lEvent) {
        case win::FD_READ:
            if (m_bClosed)
                return;
            if (!IOCtl(FIONREAD, &waiting))
                nError = GetLastSocketError();
            // The event may be stale: an earlier read can have emptied the handle already. With no
            // bytes and no error there is nothing to tell the layers.
            if (!waiting && !nError)
                return;
            m_pLastLayer->PassEvent(win::FD_READ, nError);
            return;
        case win::FD_CLOSE:
            // FIONREAD counts bytes still unread on the handle. A clean close is held back while
            // there are some, or the tail of the stream would be lost; a close with an error goes
            // through at once.
            if (!nError && IOCtl(FIONREAD, &waiting) && waiting) {
                // The layers read first; the close is looked at again every 10 ms.
                std::list<CAsyncSocketEx*>& queue = m_pContext->closeQueue;
                // Repeated close events must not enter the socket twice.
                bool inQueue = false;
                for (CAsyncSocketEx* queued : queue)
                    inQueue = inQueue || queued == this;
                if (!inQueue) {
                    if (queue.empty())
                        win::SetTimer(helper->GetHwnd(), CAsyncSocketExHelperWindow::kCloseTimer, 10, nullptr);
                    queue.push_back(this);
                }
                m_pLastLayer->PassEvent(win::FD_READ, 0);
            } else {
                // From here on read events for the layers are ignored, so none can follow the
                // close.
                m_bClosed = true;
                m_pLastLayer->PassEvent(win::FD_CLOSE, nError);
            }
            return;
        default:
            m_pLastLayer->PassEvent(lEvent, nError);
            return;
        }
    }
    switch (lEvent) {
    case win::FD_READ: {
        // Data can be reported before the owner has heard of the connect. The event is noted and
        // replayed after OnConnect, so the owner's handlers always start with the connection.
        if (m_nState == SOCKET_CONNECTING && !nError) {
            m_nHeldEvents |= win::FD_READ;
            return;
        }
        // An attached handle shows by its first event that it is connected, since no FD_CONNECT
        // need come for it.
        if (m_nState == SOCKET_ATTACHED)
            m_nState = SOCKET_CONNECTED;
        if (m_nState != SOCKET_CONNECTED || m_bClosed || !(m_lEvent & win::FD_READ))
            return;
        if (nError) {
            m_nState = SOCKET_ABORTED;
            OnReceive(nError);
            return;
        }
        win::u_long waiting = 0;
        // The count filters out stale events. If the query itself fails, its error is delivered in
        // place of the data.
        if (!IOCtl(FIONREAD, &waiting)) {
            nError = GetLastSocketError();
            if (nError)
                m_nState = SOCKET_ABORTED;
        }
        if (waiting || nError)
            OnReceive(nError);
        return;
    }
    // Like FD_READ, but without asking FIONREAD, so OnReceive is called even when nothing waits on
    // the handle.
    case FD_FORCEREAD:
        if (m_nState == SOCKET_CONNECTING && !nError) {
            m_nHeldEvents |= FD_FORCEREAD;
            return;
        }
        if (m_nState == SOCKET_ATTACHED)
            m_nState = SOCKET_CONNECTED;
        if (m_nState != SOCKET_CONNECTED || !(m_lEvent & win::FD_READ))
            return;
        if (nError)
            m_nState = SOCKET_ABORTED;
        OnReceive(nError);
        return;
    case win::FD_WRITE:
        if (m_nState == SOCKET_CONNECTING && !nError) {
            m_nHeldEvents |= win::FD_WRITE;
            return;
        }
        if (m_nState == SOCKET_ATTACHED && !nError)
            m_nState = SOCKET_CONNECTED;
        if (m_nState != SOCKET_CONNECTED || !(m_lEvent & win::FD_WRITE))
            return;
        if (nError)
            m_nState = SOCKET_ABORTED;
        OnSend(nError);
        return;
    case win::FD_ACCEPT:
        if ((m_nState == SOCKET_LISTENING || m_nState == SOCKET_ATTACHED) && (m_lEvent & win::FD_ACCEPT))
            OnAccept(nError);
        return;
    case win::FD_CONNECT: {
        if (m_nState == SOCKET_CONNECTING) {
            // While other addresses remain, a failure stays hidden and the next one is tried. Only
            // when these run out does the owner hear OnConnect, with the error of the attempt just
            // reported.
            if (nError && m_pNextAddr && TryNextAddress())
                return;
            m_nState = SOCKET_CONNECTED;
        } else if (m_nState == SOCKET_ATTACHED && !nError) {
            m_nState = SOCKET_CONNECTED;
        }
        // Taken and cleared before OnConnect, because the handler may close the socket and start
        // another connect, which collects its own held events.
        int held = m_nHeldEvents;
        m_nHeldEvents = 0;
        if (m_lEvent & win::FD_CONNECT)
            OnConnect(nError);
        if (nError)
            return;
        // OnConnect may have deleted this object. gone() compares only the pointer found at the
        // old slot, so it has to come before m_nState is read. Example: FD_WRITE arriving first is
        // held, then FD_CONNECT gives OnConnect(0) followed by OnSend(0).
        if ((held & win::FD_READ) && !gone() && m_nState == SOCKET_CONNECTED)
            OnReceive(0);
        if ((held & FD_FORCEREAD) && !gone() && m_nState == SOCKET_CONNECTED)
            OnReceive(0);
        if ((held & win::FD_WRITE) && !gone() && m_nState == SOCKET_CONNECTED)
            OnSend(0);
        return;
    }
    case win::FD_CLOSE: {
        if (m_nState != SOCKET_CONNECTED && m_nState != SOCKET_ATTACHED)
            return;
        win::u_long waiting = 0;
        // With bytes left, the close is put off: the owner gets OnReceive with WSAESHUTDOWN as the
        // sign to read the rest, and the posted message brings the close round again. Posting
        // comes first, since the handler may delete this socket.
        if (!nError && IOCtl(FIONREAD, &waiting) && waiting) {
            // Asked again until the owner has read the rest.
            win::PostMessage(helper->GetHwnd(), message, wParam, win::WSAMAKESELECTREPLY(win::FD_CLOSE, 0));
            m_bClosed = true;
            OnReceive(win::WSAESHUTDOWN);
            return;
        }
        // The state is set before OnClose, so the owner already sees the connection as over and
        // may close or reuse the object in its handler.
        m_nState = nError ? SOCKET_ABORTED : SOCKET_CLOSED;
        OnClose(nError);
        return;
    }
    default:
        return;
    }
}

// Takes an event from the layers. With pLayer set it still has to go through that layer; with null
// it has reached the owner's end, and state and mask decide which handler runs.
void CAsyncSocketEx::OnLayerEvent(CAsyncSocketExLayer* pLayer, long lEvent, int nError) {
    if (pLayer) {
        // The layer may have been detached while the event was queued. HasLayer tests the pointer
        // before anything is called through it, and an event for a missing layer is dropped.
        if (HasLayer(pLayer))
            pLayer->PassEvent(lEvent, nError);
        return;
    }
    CAsyncSocketExHelperWindow* helper = Helper();
    const int slot = m_nSlot;
    // A socket without a slot cannot be found through the window, so it counts as gone and its
    // held events are not replayed.
    auto gone = [&] { return slot < 0 || helper->SocketAt(slot) != this; };
    switch (lEvent) {
    case win::FD_READ:
    case FD_FORCEREAD:
        // Both read events are held under their own bits until the connect is through. Unlike in
        // OnSocketMessage there is no FIONREAD check, because bytes that a layer has buffered do
        // not show in the handle's count.
        if (m_nState == SOCKET_CONNECTING && !nError) {
            m_nHeldEvents |= lEvent;
            return;
        }
        if (m_nState == SOCKET_ATTACHED && !nError)
            m_nState = SOCKET_CONNECTED;
        if (m_nState != SOCKET_CONNECTED || !(m_lEvent & win::FD_READ))
            return;
        if (nError)
            m_nState = SOCKET_ABORTED;
        OnReceive(nError);
        return;
    case win::FD_WRITE:
        if (m_nState == SOCKET_CONNECTING && !nError) {
            m_nHeldEvents |= win::FD_WRITE;
            return;
        }
        if (m_nState == SOCKET_ATTACHED && !nError)
            m_nState = SOCKET_CONNECTED;
        if (m_nState != SOCKET_CONNECTED || !(m_lEvent & win::FD_WRITE))
            return;
        if (nError)
            m_nState = SOCKET_ABORTED;
        OnSend(nError);
        return;
    case win::FD_ACCEPT:
        if ((m_nState == SOCKET_LISTENING || m_nState == SOCKET_ATTACHED) && (m_lEvent & win::FD_ACCEPT))
            OnAccept(nError);
        return;
    case win::FD_CONNECT: {
        // There is no move to a next address here, unlike in OnSocketMessage: the connect reported
        // is the one made through the layers.
        if (m_nState == SOCKET_CONNECTING || (m_nState == SOCKET_ATTACHED && !nError))
            m_nState = SOCKET_CONNECTED;
        int held = m_nHeldEvents;
        m_nHeldEvents = 0;
        if (m_lEvent & win::FD_CONNECT)
            OnConnect(nError);
        if (nError)
            return;
        if ((held & win::FD_READ) && (m_lEvent & win::FD_READ) && !gone() && m_nState == SOCKET_CONNECTED)
            OnReceive(0);
        if ((held & FD_FORCEREAD) && (m_lEvent & win::FD_READ) && !gone() && m_nState == SOCKET_CONNECTED)
            OnReceive(0);
        if ((held & win::FD_WRITE) && (m_lEvent & win::FD_WRITE) && !gone() && m_nState == SOCKET_CONNECTED)
            OnSend(0);
        return;
    }
    case win::FD_CLOSE:
        // Without FD_CLOSE in the mask the state stays as it was, not just the handler uncalled.
        // Unread data was already dealt with before the close entered the layers.
        if (!(m_lEvent & win::FD_CLOSE) || (m_nState != SOCKET_CONNECTED && m_nState != SOCKET_ATTACHED))
            return;
        m_nState = nError ? SOCKET_ABORTED : SOCKET_CLOSED;
        OnClose(nError);
        return;
    default:
        return;
    }
}

void CAsyncSocketEx::OnLookupMessage(win::LPARAM lParam) {
    int error = static_cast<int>(win::WSAGETASYNCERROR(lParam));
    // The handle is cleared first, so that a CancelLookup from any handler below does not try to
    // cancel a request that has finished.
    Helper()->UnregisterLookup(m_hLookup);
    m_hLookup = nullptr;
    if (m_bAddrLookup) {
        // Result, release function and layer move into locals and the members are emptied. From
        // here the list belongs to this call, and a Close or a new lookup made by a handler cannot
        // free it a second time.
        win::ADDRINFOA* list = m_pLookupResult;
        win::FreeAddrInfoProc release = m_pfnFreeLookupResult;
        CAsyncSocketExLayer* layer = m_pLookupLayer;
        m_pLookupResult = nullptr;
        m_pfnFreeLookupResult = nullptr;
        m_pLookupLayer = nullptr;
        m_bAddrLookup = false;
        // The layer that asked gets the list together with the function to free it. If it was
        // detached meanwhile, nobody else will take the list, so it is released here.
        if (layer) {
            if (HasLayer(layer))
                layer->FinishLookup(error, list, release);
            else if (list)
                release(list);
            return;
        }
        if (error) {
            if (list)
                release(list);
            OnConnect(error);
            return;
        }
        // An older list goes before the new one is stored. The socket now owns the list, and
        // ConnectEntries or a later FreeAddrList releases it.
        FreeAddrList();
        m_pAddrList = list;
        m_pfnFreeAddrList = release;
        // A pending connect returns 0 and reports later through FD_CONNECT. Only when every
        // address has failed at once is the owner told from here.
        if (ConnectEntries(list) < 0)
            OnConnect(GetLastSocketError());
        return;
    }
    if (error) {
        delete[] m_pLookupBuffer;
        m_pLookupBuffer = nullptr;
        OnConnect(error);
        return;
    }
    win::SOCKADDR_IN in{};
    in.sin_family = AF_INET;
    in.sin_port = htons(static_cast<std::uint16_t>(m_nLookupPort));
    const auto* host = reinterpret_cast<const win::HOSTENT*>(m_pLookupBuffer);
    // Only the first address of the host is used. It is copied out, since h_addr_list points into
    // m_pLookupBuffer, which is freed next.
    std::memcpy(&in.sin_addr, host->h_addr_list[0], sizeof in.sin_addr);
    delete[] m_pLookupBuffer;
    m_pLookupBuffer = nullptr;
    // WSAEWOULDBLOCK means the connect is pending and FD_CONNECT will follow. Any other failure
    // brings no event, so OnConnect is called directly.
    if (!Connect(reinterpret_cast<win::SOCKADDR*>(&in), sizeof in) && GetLastSocketError() != win::WSAEWOULDBLOCK)
        OnConnect(GetLastSocketError());
}
