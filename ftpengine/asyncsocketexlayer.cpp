// The base layer: calls passed down the chain (the last layer acting on the
// owner's handle), events passed up, state changes reported as notices.
#include "ftpengine/asyncsocketexlayer.h"

#include <arpa/inet.h>
#include <cstdlib>
#include <cstring>

#include "ftpengine/asyncsocketexhelperwindow.h"
#include "platform/base/messages.h"

// Moves calls down a socket's chain and events back up it, and carries a connect through name
// lookup and a list of candidate addresses. Create keeps the bind address and port, because with
// an unspecified family the handle is opened only once an address is known. Connect either starts
// at once or waits for FinishLookup; both ways lead to ConnectEntries, and a later failed connect
// event makes PassEvent try the next address before it reports an error. PassEvent also holds
// reads and writes that arrive before the connect. The layer state decides which events and data
// calls are let through, and the pending bits keep an event from being queued twice for the same
// layer.
CAsyncSocketExLayer::CAsyncSocketExLayer() = default;

CAsyncSocketExLayer::~CAsyncSocketExLayer() {
    FreeAddrList();
}

// Without an owner this gives INVALID_SOCKET, so callers can hand the result straight to a socket
// call without checking the owner first.
win::SOCKET CAsyncSocketExLayer::OwnerHandle() const {
    return m_pOwnerSocket ? m_pOwnerSocket->m_hSocket : win::INVALID_SOCKET;
}

// The list is released by the function that came with it, since lists arrive both from getaddrinfo
// in Connect and from FinishLookup. m_pNextAddr points into the same list and must be cleared with
// it. Calling this again does nothing.
void CAsyncSocketExLayer::FreeAddrList() {
    if (m_pAddrList && m_pfnFreeAddrList)
        m_pfnFreeAddrList(m_pAddrList);
    m_pAddrList = nullptr;
    m_pNextAddr = nullptr;
    m_pfnFreeAddrList = nullptr;
}

// The state is taken from the socket, so a layer added to a connected socket starts out connected.
// It is assigned directly and therefore queues no state notice.
void CAsyncSocketExLayer::InitLayer(CAsyncSocketExLayer* pPrevLayer, CAsyncSocketEx* pOwnerSocket) {
    m_pPrevLayer = pPrevLayer;
    m_pOwnerSocket = pOwnerSocket;
    m_pNextLayer = nullptr;
    m_nLayerState = pOwnerSocket ? pOwnerSocket->GetState() : SOCKET_NONE;
}

// InitLayer clears the next link of pLayer, so only a single layer can be appended, not a
// ready-made chain. The new layer gets the owner of the layer this is called on.
win::BOOL CAsyncSocketExLayer::AppendLayer(CAsyncSocketExLayer* pLayer) {
    if (!pLayer)
        return win::FALSE;
    CAsyncSocketExLayer* last = this;
    while (last->m_pNextLayer)
        last = last->m_pNextLayer;
    last->m_pNextLayer = pLayer;
    pLayer->InitLayer(last, m_pOwnerSocket);
    return win::TRUE;
}

// ---- events

void CAsyncSocketExLayer::OnAccept(int nErrorCode) {
    // Only the first layer has no previous layer, so only it looks at the owner's event mask. An
    // event the mask leaves out is dropped here.
    if (m_pPrevLayer)
        m_pPrevLayer->OnAccept(nErrorCode);
    else if (m_pOwnerSocket && (m_pOwnerSocket->m_lEvent & win::FD_ACCEPT))
        m_pOwnerSocket->OnAccept(nErrorCode);
}

// The owner hears of its connect through a posted event; until then what
// comes after the connect is posted behind it, so that it arrives in order.
bool CAsyncSocketExLayer::OwnerAwaitsConnect() const {
    // This looks at the owner's state and not the layer's own: PassEvent has already set the layer
    // to connected while the posted connect event is still on its way to the owner.
    return !m_pPrevLayer && m_pOwnerSocket && m_pOwnerSocket->m_nState == SOCKET_CONNECTING;
}

// A close is posted behind a waiting connect even when it carries an error, unlike reads and
// writes, whose errors go to the owner directly.
void CAsyncSocketExLayer::OnClose(int nErrorCode) {
    if (m_pPrevLayer)
        m_pPrevLayer->OnClose(nErrorCode);
    else if (OwnerAwaitsConnect())
        PostLayerEvent(win::FD_CLOSE, nErrorCode, win::TRUE);
    else if (m_pOwnerSocket && (m_pOwnerSocket->m_lEvent & win::FD_CLOSE))
        m_pOwnerSocket->OnClose(nErrorCode);
}

// The connect result is posted and not called through, for every position in the chain. With an
// error, PostLayerEvent also marks this layer aborted before the neighbour hears of it.
void CAsyncSocketExLayer::OnConnect(int nErrorCode) {
    PostLayerEvent(win::FD_CONNECT, nErrorCode, win::TRUE);
}

// Only a read without an error waits behind the owner's connect. An error is handed on at once,
// provided the owner's mask asks for reads.
void CAsyncSocketExLayer::OnReceive(int nErrorCode) {
    if (m_pPrevLayer)
        m_pPrevLayer->OnReceive(nErrorCode);
    else if (!nErrorCode && OwnerAwaitsConnect())
        PostLayerEvent(win::FD_READ, 0, win::TRUE);
    else if (m_pOwnerSocket && (m_pOwnerSocket->m_lEvent & win::FD_READ))
        m_pOwnerSocket->OnReceive(nErrorCode);
}

void CAsyncSocketExLayer::OnSend(int nErrorCode) {
    if (m_pPrevLayer)
        m_pPrevLayer->OnSend(nErrorCode);
    else if (!nErrorCode && OwnerAwaitsConnect())
        PostLayerEvent(win::FD_WRITE, 0, win::TRUE);
    else if (m_pOwnerSocket && (m_pOwnerSocket->m_lEvent & win::FD_WRITE))
        m_pOwnerSocket->OnSend(nErrorCode);
}

// One event goes in and at most one handler call comes out, except for a successful connect, which
// may also release held reads and writes. After a first error the layer ignores whatever else is
// delivered.
void CAsyncSocketExLayer::PassEvent(long lEvent, int nErrorCode) {
    if (m_nCriticalError)
        return;
    // The error is stored before the state is checked, so it sticks even when the event itself is
    // then ignored because it does not suit the state.
    m_nCriticalError = nErrorCode;
    switch (lEvent) {
    case win::FD_READ:
    case FD_FORCEREAD:
    case win::FD_WRITE: {
        // Data events that overtake the connect are kept as bits and replayed in the FD_CONNECT
        // case below. Several early reads collapse into one, which is enough because a read event
        // only says that data is there.
        if (m_nLayerState == SOCKET_CONNECTING && !nErrorCode) {
            m_nPendingEvents |= lEvent;
            return;
        }
        // An attached socket may never see a connect event, so its first read or write event
        // counts as proof that it is connected.
        if (m_nLayerState == SOCKET_ATTACHED)
            SetLayerState(SOCKET_CONNECTED);
        // The bit is cleared before the handler runs. Otherwise an event of the same kind that the
        // handler posts for this layer would be dropped as already queued.
        m_nPendingEvents &= ~lEvent;
        // A read or write without an error is dropped outside the connected state, for example
        // after a close. One with an error goes on and aborts the layer.
        if (!nErrorCode && m_nLayerState != SOCKET_CONNECTED)
            return;
        if (nErrorCode)
            SetLayerState(SOCKET_ABORTED);
        if (lEvent == win::FD_WRITE)
            OnSend(nErrorCode);
        else
            OnReceive(nErrorCode);
        return;
    }
    case win::FD_ACCEPT:
        m_nPendingEvents &= ~win::FD_ACCEPT;
        // An accept event that was still queued when the layer stopped listening is dropped here.
        if (m_nLayerState != SOCKET_LISTENING)
            return;
        if (nErrorCode)
            SetLayerState(SOCKET_ABORTED);
        OnAccept(nErrorCode);
        return;
    case win::FD_CONNECT: {
        m_nPendingEvents &= ~win::FD_CONNECT;
        if (m_nLayerState != SOCKET_CONNECTING && m_nLayerState != SOCKET_ATTACHED)
            return;
        if (!nErrorCode) {
            SetLayerState(SOCKET_CONNECTED);
        } else {
            // Only the last layer works on addresses. If another attempt starts, the error stored
            // above must be cleared, or the result of that attempt would be ignored at the top.
            // The state stays connecting and nobody above hears of the failed address. If no
            // attempt starts, the error of this event is the one reported.
            if (!m_pNextLayer && m_pNextAddr && TryNextAddress()) {
                m_nCriticalError = 0;
                return;
            }
            SetLayerState(SOCKET_ABORTED);
        }
        OnConnect(nErrorCode);
        if (nErrorCode)
            return;
        // The held bits are copied and cleared first, since the handlers may cause new ones. The
        // connect was posted just before, so the first layer posts these events behind it. The
        // state is checked before each call because the call before it may have closed the layer.
        int held = m_nPendingEvents;
        m_nPendingEvents &= ~(win::FD_READ | FD_FORCEREAD | win::FD_WRITE);
        if ((held & win::FD_READ) && m_nLayerState == SOCKET_CONNECTED)
            OnReceive(0);
        if ((held & FD_FORCEREAD) && m_nLayerState == SOCKET_CONNECTED)
            OnReceive(0);
        if ((held & win::FD_WRITE) && m_nLayerState == SOCKET_CONNECTED)
            OnSend(0);
        return;
    }
    case win::FD_CLOSE:
        m_nPendingEvents &= ~win::FD_CLOSE;
        // A close that comes after the layer has already been closed or aborted, or before it was
        // connected, is ignored and not reported again.
        if (m_nLayerState != SOCKET_CONNECTED && m_nLayerState != SOCKET_ATTACHED)
            return;
        SetLayerState(nErrorCode ? SOCKET_ABORTED : SOCKET_CLOSED);
        OnClose(nErrorCode);
        return;
    default:
        return;
    }
}

// Returns FALSE with WSAENOTSOCK when the owner has no helper window, or has neither a slot nor a
// lookup under way.
win::BOOL CAsyncSocketExLayer::PostLayerEvent(long lEvent, int nErrorCode, win::BOOL bToPrevious) {
    CAsyncSocketEx* owner = m_pOwnerSocket;
    win::HWND hwnd = owner ? owner->GetHelperWindowHandle() : nullptr;
    bool slotted = owner && owner->m_hSocket != win::INVALID_SOCKET && owner->m_nSlot >= 0;
    // A connect by name has no handle until its lookup is done; its
    // failure still has to travel up.
    bool lookingUp = owner && owner->m_hSocket == win::INVALID_SOCKET && owner->m_nState == SOCKET_CONNECTING;
    if (!hwnd || (!slotted && !lookingUp)) {
        win::WSASetLastError(win::WSAENOTSOCK);
        return win::FALSE;
    }
    if (!bToPrevious) {
        // An event already waiting for this layer counts as posted: two reads posted before the
        // first is delivered give one record and two TRUE results. Events for the previous layer
        // are not merged in this way.
        if (m_nPendingEvents & lEvent)
            return win::TRUE;
        m_nPendingEvents |= lEvent;
    }
    // The failure takes effect at once and not on delivery, so Send and Receive of this layer
    // already refuse while the record is still queued.
    if (lEvent == win::FD_CONNECT && nErrorCode) {
        SetLayerState(SOCKET_ABORTED);
        m_nCriticalError = nErrorCode;
    }
    if (lEvent == win::FD_CLOSE) {
        SetLayerState(nErrorCode ? SOCKET_ABORTED : SOCKET_CLOSED);
        if (nErrorCode)
            m_nCriticalError = nErrorCode;
    }
    // The record belongs to the message from here on. For the first layer the target is null when
    // the event goes to the previous layer, which stands for the owner. Event and error share one
    // packed value, so each has to fit in 16 bits.
    auto* record = new LayerEventRecord{owner->m_hSocket, bToPrevious ? m_pPrevLayer : this,
                                        win::WSAMAKESELECTREPLY(static_cast<unsigned>(lEvent),
                                                                static_cast<unsigned>(nErrorCode)),
                                        owner};
    // A refused post frees the record itself.
    return win::PostMessage(hwnd, win::WM_USER, slotted ? static_cast<win::WPARAM>(owner->m_nSlot) : kNoSocketSlot,
                            reinterpret_cast<win::LPARAM>(record));
}

// The notice carries both the new and the old state. Setting the same state again queues nothing,
// so callers need not compare first.
void CAsyncSocketExLayer::SetLayerState(int nState) {
    int old = m_nLayerState;
    m_nLayerState = nState;
    if (old != nState)
        QueueLayerNotice(LAYER_NOTICE_STATE, nState, old, nullptr);
}

int CAsyncSocketExLayer::QueueLayerNotice(int nType, int nParam1, win::LPARAM nParam2, const char* str) {
    if (!m_pOwnerSocket)
        return 0;
    // Callers change the state between a socket call and the moment their own caller reads its
    // error, as Connect does with WSAEWOULDBLOCK. Without saving it here, queueing a notice could
    // replace that error.
    int saved = win::WSAGetLastError();
    // The text is duplicated because callers pass pointers into temporary strings that are gone
    // before the notice is handled.
    m_pOwnerSocket->QueueNotice(LayerNotice{this, nType, nParam1, nParam2, str ? ::strdup(str) : nullptr});
    win::WSASetLastError(saved);
    return 0;
}

// ---- calls

win::BOOL CAsyncSocketExLayer::Create(win::UINT nSocketPort, int nSocketType, long lEvent,
                                      const char* lpszSocketAddress, int nFamily) {
    // Family and bind values are kept on every layer, but only the last layer uses them later,
    // when Connect and OpenOwnerHandle open a handle for a resolved address. With AF_UNSPEC this
    // call succeeds without any handle.
    m_nFamily = nFamily;
    m_lEvent = lEvent;
    m_nBindPort = nSocketPort;
    m_strBindAddress = lpszSocketAddress ? lpszSocketAddress : "";
    win::BOOL result = win::TRUE;
    if (m_pNextLayer) {
        result = m_pNextLayer->Create(nSocketPort, nSocketType, lEvent, lpszSocketAddress, nFamily);
    } else if (nFamily != AF_UNSPEC) {
        CAsyncSocketEx* owner = m_pOwnerSocket;
        win::SOCKET hSocket = win::socket(nFamily, nSocketType, 0);
        if (hSocket == win::INVALID_SOCKET) {
            // Close may change the last error, so the reason for the failure is saved before it
            // and set again afterwards.
            int error = win::WSAGetLastError();
            owner->Close();
            win::WSASetLastError(error);
            return win::FALSE;
        }
        owner->m_hSocket = hSocket;
        owner->AttachHandle();
        owner->m_lEvent = lEvent;
        std::string address = m_strBindAddress;
        // All events are selected on the handle whatever the owner asked for, because the layers
        // need them for their own work. The owner's mask is applied only at the top, in the On
        // methods.
        if (!owner->SelectOnHandle(win::FD_ALL_EVENTS) || !owner->Bind(nSocketPort, address.c_str())) {
            int error = win::WSAGetLastError();
            owner->Close();
            win::WSASetLastError(error);
            return win::FALSE;
        }
    }
    if (result)
        SetLayerState(SOCKET_UNCONNECTED);
    return result;
}

win::BOOL CAsyncSocketExLayer::ConnectHandle(const win::SOCKADDR* lpSockAddr, int nSockAddrLen) {
    // FALSE also covers a connect that is merely under way. Callers must look for WSAEWOULDBLOCK
    // before they treat it as a failure.
    return win::connect(OwnerHandle(), lpSockAddr, nSockAddrLen) == 0;
}

win::BOOL CAsyncSocketExLayer::Connect(const win::SOCKADDR* lpSockAddr, int nSockAddrLen) {
    win::BOOL result = m_pNextLayer ? m_pNextLayer->Connect(lpSockAddr, nSockAddrLen)
                                    : ConnectHandle(lpSockAddr, nSockAddrLen);
    // A connect in progress returns FALSE but still moves the layer to connecting. SetLayerState
    // leaves the last error alone, so the caller can still read WSAEWOULDBLOCK.
    if (result || win::WSAGetLastError() == win::WSAEWOULDBLOCK)
        SetLayerState(SOCKET_CONNECTING);
    return result;
}

win::BOOL CAsyncSocketExLayer::Connect(const char* lpszHostAddress, win::UINT nHostPort) {
    if (!lpszHostAddress) {
        win::WSASetLastError(win::WSAEINVAL);
        return win::FALSE;
    }
    win::BOOL result = win::FALSE;
    if (m_pNextLayer) {
        result = m_pNextLayer->Connect(lpszHostAddress, nHostPort);
    } else if (!m_pOwnerSocket || !m_pOwnerSocket->m_pContext) {
        win::WSASetLastError(win::WSANOTINITIALISED);
        return win::FALSE;
    } else if (m_nFamily == AF_INET) {
        win::SOCKADDR_IN in{};
        // A numeric IPv4 address connects at once on the handle that Create opened. Any other text
        // is taken as a name.
        if (::inet_pton(AF_INET, lpszHostAddress, &in.sin_addr) == 1) {
            in.sin_family = AF_INET;
            in.sin_port = htons(static_cast<std::uint16_t>(nHostPort));
            result = ConnectHandle(reinterpret_cast<win::SOCKADDR*>(&in), sizeof in);
        } else {
            // Looked up off-thread; the connect goes on in FinishLookup.
            result = m_pOwnerSocket->StartAddrLookup(lpszHostAddress, nHostPort, AF_INET, this, true);
        }
    } else if (m_nFamily == AF_UNSPEC || m_nFamily == AF_INET6) {
        if (!CAsyncSocketEx::NameLookupBound()) {
            win::WSASetLastError(win::WSAEPROTONOSUPPORT);
            return win::FALSE;
        }
        FreeAddrList();
        win::ADDRINFOA hints{};
        hints.ai_family = m_nFamily;
        hints.ai_socktype = SOCK_STREAM;
        // With this flag getaddrinfo only parses a numeric address and asks no name server, so it
        // cannot hold up the thread. Its failure means the text is a name for the lookup.
        hints.ai_flags = AI_NUMERICHOST;
        std::string service = std::to_string(nHostPort);
        win::ADDRINFOA* list = nullptr;
        if (::getaddrinfo(lpszHostAddress, service.c_str(), &hints, &list) != 0) {
            result = m_pOwnerSocket->StartAddrLookup(lpszHostAddress, nHostPort, m_nFamily, this, false);
        } else {
            m_pAddrList = list;
            m_pfnFreeAddrList = win::freeaddrinfo;
            // 1 means connected, 0 under way and -1 that every address failed. In the last case
            // the error left by ConnectEntries stays, so the state below does not become
            // connecting.
            int started = ConnectEntries(list);
            if (started == 0)
                win::WSASetLastError(win::WSAEWOULDBLOCK);
            result = started == 1;
        }
    } else {
        win::WSASetLastError(win::WSAEAFNOSUPPORT);
        return win::FALSE;
    }
    if (result || win::WSAGetLastError() == win::WSAEWOULDBLOCK)
        SetLayerState(SOCKET_CONNECTING);
    return result;
}

// Opens a handle that suits one resolved address and gives it to the owner, bound with the values
// kept by Create. On failure the owner is left without a handle and with an open family, ready for
// the next entry.
win::BOOL CAsyncSocketExLayer::OpenOwnerHandle(const win::ADDRINFOA* pEntry) {
    CAsyncSocketEx* owner = m_pOwnerSocket;
    win::SOCKET hSocket = win::socket(pEntry->ai_family, pEntry->ai_socktype, pEntry->ai_protocol);
    if (hSocket == win::INVALID_SOCKET)
        return win::FALSE;
    owner->m_hSocket = hSocket;
    owner->AttachHandle();
    owner->m_nFamily = pEntry->ai_family;
    std::string address = m_strBindAddress;
    if (!owner->SelectOnHandle(win::FD_ALL_EVENTS) || !owner->Bind(m_nBindPort, address.c_str())) {
        int error = win::WSAGetLastError();
        // Only the handle is undone here, not the whole owner as in Create, since ConnectEntries
        // goes on with the next address. Detaching comes first, while the number still belongs to
        // this socket and cannot have been given to another one.
        owner->DetachHandle();
        win::closesocket(hSocket);
        owner->m_nFamily = AF_UNSPEC;
        win::WSASetLastError(error);
        return win::FALSE;
    }
    return win::TRUE;
}

// Starts the first address that can be started, and remembers the one after it for TryNextAddress.
// With three addresses where the first fails at once and the second would block, it returns 0 and
// keeps the third. If no entry starts, the list is freed and the last error is left set.
int CAsyncSocketExLayer::ConnectEntries(win::ADDRINFOA* pEntry) {
    CAsyncSocketEx* owner = m_pOwnerSocket;
    int error = win::WSAEADDRNOTAVAIL;
    for (; pEntry; pEntry = pEntry->ai_next) {
        bool made = false;
        // A handle made by Create is used for each entry in turn and is not closed here. Only a
        // handle opened in this round is closed when its connect fails.
        if (owner->m_hSocket == win::INVALID_SOCKET) {
            if (!OpenOwnerHandle(pEntry)) {
                error = win::WSAGetLastError();
                continue;
            }
            // Attached for this attempt: the owner is still in its connect.
            owner->m_nState = SOCKET_CONNECTING;
            made = true;
        }
        win::BOOL connected = ConnectHandle(pEntry->ai_addr, static_cast<int>(pEntry->ai_addrlen));
        error = win::WSAGetLastError();
        if (connected || error == win::WSAEWOULDBLOCK) {
            // After the last address the list is no longer needed. A later failure then finds no
            // next address and is reported to the layer above.
            m_pNextAddr = pEntry->ai_next;
            if (!m_pNextAddr)
                FreeAddrList();
            win::WSASetLastError(error);
            return connected ? 1 : 0;
        }
        if (made) {
            win::SOCKET hSocket = owner->m_hSocket;
            owner->DetachHandle();
            win::closesocket(hSocket);
            owner->m_nFamily = AF_UNSPEC;
        }
    }
    FreeAddrList();
    win::WSASetLastError(error);
    return -1;
}

// Each new attempt gets a fresh socket, so the handle of the failed one goes first. The family is
// opened again because the next address may be of the other kind.
win::BOOL CAsyncSocketExLayer::TryNextAddress() {
    CAsyncSocketEx* owner = m_pOwnerSocket;
    win::SOCKET hSocket = owner->m_hSocket;
    if (hSocket != win::INVALID_SOCKET) {
        owner->DetachHandle();
        win::closesocket(hSocket);
    }
    owner->m_nFamily = AF_UNSPEC;
    win::ADDRINFOA* next = m_pNextAddr;
    if (!next) {
        FreeAddrList();
        return win::FALSE;
    }
    return ConnectEntries(next) >= 0 && owner->m_hSocket != win::INVALID_SOCKET;
}

// Takes over pList in either case: it is kept for further attempts or freed. A failure goes
// through PassEvent, so it looks to the layers above like any failed connect. ConnectEntries has
// emptied the list by then, so no address is tried twice.
void CAsyncSocketExLayer::FinishLookup(int nError, win::ADDRINFOA* pList, win::FreeAddrInfoProc pfnFree) {
    if (!nError) {
        FreeAddrList();
        m_pAddrList = pList;
        m_pfnFreeAddrList = pfnFree;
        if (ConnectEntries(pList) >= 0)
            return;
        nError = win::WSAGetLastError();
    } else if (pList) {
        pfnFree(pList);
    }
    PassEvent(win::FD_CONNECT, nError);
}

win::BOOL CAsyncSocketExLayer::Listen(int nConnectionBacklog) {
    win::BOOL result = m_pNextLayer ? m_pNextLayer->Listen(nConnectionBacklog)
                                    : win::listen(OwnerHandle(), nConnectionBacklog) == 0;
    if (result)
        SetLayerState(SOCKET_LISTENING);
    return result;
}

win::BOOL CAsyncSocketExLayer::Accept(CAsyncSocketEx& rConnectedSocket, win::SOCKADDR* lpSockAddr,
                                      int* lpSockAddrLen) {
    if (m_pNextLayer)
        return m_pNextLayer->Accept(rConnectedSocket, lpSockAddr, lpSockAddrLen);
    // The last layer leaves accepting to the owner, which also fills in the new socket.
    return m_pOwnerSocket->AcceptHandle(rConnectedSocket, lpSockAddr, lpSockAddrLen);
}

// Drops the address list and held events from the top layer down. The handle is left to the owner.
void CAsyncSocketExLayer::Close() {
    FreeAddrList();
    m_nPendingEvents = 0;
    SetLayerState(SOCKET_NONE);
    if (m_pNextLayer)
        m_pNextLayer->Close();
}

// The stored error comes before the state, so the caller sees the cause and not just a missing
// connection. A closed layer is let through, which allows data that arrived before the close still
// to be read.
bool CAsyncSocketExLayer::Refuses() const {
    if (m_nCriticalError) {
        win::WSASetLastError(m_nCriticalError);
        return true;
    }
    if (m_nLayerState == SOCKET_NONE) {
        win::WSASetLastError(win::WSAENOTSOCK);
        return true;
    }
    if (m_nLayerState == SOCKET_UNCONNECTED || m_nLayerState == SOCKET_CONNECTING ||
        m_nLayerState == SOCKET_LISTENING) {
        win::WSASetLastError(win::WSAENOTCONN);
        return true;
    }
    return false;
}

// Each layer on the way down makes its own check, so an error in any of them stops the call before
// it reaches the handle.
int CAsyncSocketExLayer::Receive(void* lpBuf, int nBufLen, int nFlags) {
    if (Refuses())
        return win::SOCKET_ERROR;
    if (m_pNextLayer)
        return m_pNextLayer->Receive(lpBuf, nBufLen, nFlags);
    return win::recv(OwnerHandle(), lpBuf, nBufLen, nFlags);
}

int CAsyncSocketExLayer::Send(const void* lpBuf, int nBufLen, int nFlags) {
    if (Refuses())
        return win::SOCKET_ERROR;
    if (m_pNextLayer)
        return m_pNextLayer->Send(lpBuf, nBufLen, nFlags);
    return win::send(OwnerHandle(), lpBuf, nBufLen, nFlags);
}

win::BOOL CAsyncSocketExLayer::ShutDown(int nHow) {
    if (Refuses())
        return win::FALSE;
    // Each layer below runs its own shut-down (a TLS layer sends its close
    // first); the last one shuts the handle.
    if (m_pNextLayer)
        return m_pNextLayer->ShutDown(nHow);
    return win::shutdown(OwnerHandle(), nHow) == 0;
}

win::BOOL CAsyncSocketExLayer::GetPeerName(win::SOCKADDR* lpSockAddr, int* lpSockAddrLen) {
    if (m_pNextLayer)
        return m_pNextLayer->GetPeerName(lpSockAddr, lpSockAddrLen);
    return win::getpeername(OwnerHandle(), lpSockAddr, lpSockAddrLen) == 0;
}

win::BOOL CAsyncSocketExLayer::GetSockName(win::SOCKADDR* lpSockAddr, int* lpSockAddrLen) {
    if (m_pNextLayer)
        return m_pNextLayer->GetSockName(lpSockAddr, lpSockAddrLen);
    return win::getsockname(OwnerHandle(), lpSockAddr, lpSockAddrLen) == 0;
}

win::BOOL CAsyncSocketExLayer::GetPeerAddressText(std::string& rAddress, win::UINT& rPort) {
    if (m_pNextLayer)
        return m_pNextLayer->GetPeerAddressText(rAddress, rPort);
    return CAsyncSocketEx::AddressText(OwnerHandle(), m_pOwnerSocket->m_nFamily, true, rAddress, rPort);
}

win::BOOL CAsyncSocketExLayer::GetLocalAddressText(std::string& rAddress, win::UINT& rPort) {
    if (m_pNextLayer)
        return m_pNextLayer->GetLocalAddressText(rAddress, rPort);
    return CAsyncSocketEx::AddressText(OwnerHandle(), m_pOwnerSocket->m_nFamily, false, rAddress, rPort);
}
