// The engine's non-blocking TCP socket: one handle whose network events
// reach the owner as calls of its event operations (OnReceive, OnSend,
// OnConnect, OnAccept, OnClose), and an optional chain of layers between
// the owner and the handle (the owner's calls go down to the handle, the
// events come up to the owner).
//
// Model:
// - A socket is created, used and destroyed on one thread, which runs a
//   message loop. Every thread that owns sockets has one thread context
//   with one helper window (asyncsocketexhelperwindow.h); the handle's
//   events are selected to WM_USER+3+slot of that window, so they arrive in
//   the thread's one ordered stream with the events the code posts itself
//   (forced reads, layer events, layer notices, lookup results, deferred
//   closes). No socket state is locked.
// - Thread contexts sit in one process-wide list under one lock, which is
//   never held while a window is made or destroyed or a message is posted.
// - Host names are looked up off-thread and the connect goes on when the
//   result arrives (Connect then reports WSAEWOULDBLOCK); numeric addresses
//   connect at once. A name resolving to several addresses is tried address
//   after address until one connects; the owner hears OnConnect once.
// - Layers belong to the owner; the socket only links them and forgets them
//   on Close. Layer notices are queued on the socket and handed to
//   OnLayerNotices in batches; their texts are malloc'd and freed (free) by
//   whoever handles the notice.
// - Address families are the system's values (AF_UNSPEC 0, AF_INET,
//   AF_INET6); results are TRUE/FALSE with the Windows Sockets error as the
//   last error, WSAEWOULDBLOCK meaning that the event will follow.
#pragma once

#include <list>
#include <string>

#include "platform/base/winsock.h"

class CAsyncSocketExLayer;
class CAsyncSocketExHelperWindow;
struct SocketThreadContext;

// A private event: handled like FD_READ, posted by owners and layers to make
// themselves read again.
constexpr long FD_FORCEREAD = 0x8000;

// States of the socket and of every layer; they travel in state notices.
enum AsyncSocketState : int {
    SOCKET_NONE = 0,        // no handle
    SOCKET_UNCONNECTED = 1, // created (and bound), not connected
    SOCKET_CONNECTING = 2,
    SOCKET_LISTENING = 3,
    SOCKET_CONNECTED = 4,
    SOCKET_CLOSED = 5,      // the peer closed in order
    SOCKET_ABORTED = 6,     // a connection error was reported
    SOCKET_ATTACHED = 7,    // a handle was just attached
};

// Kinds of layer notices.
constexpr int LAYER_NOTICE_STATE = 0; // nParam1 new state, nParam2 old state
constexpr int LAYER_NOTICE_LAYER = 1; // the layer's own codes

struct LayerNotice {
    CAsyncSocketExLayer* pLayer;
    int nType;
    int nParam1;
    win::LPARAM nParam2; // pointer-sized: may refer to a record of the layer
    char* str;           // malloc'd, may be null; freed by whoever handles the notice
};

class CAsyncSocketEx {
public:
    CAsyncSocketEx();
    // Close, then the thread context is released.
    virtual ~CAsyncSocketEx();
    CAsyncSocketEx(const CAsyncSocketEx&) = delete;
    CAsyncSocketEx& operator=(const CAsyncSocketEx&) = delete;

    // Family AF_UNSPEC defers the handle to the connect, which takes the
    // family of the address it reaches.
    win::BOOL Create(win::UINT nSocketPort = 0, int nSocketType = SOCK_STREAM, long lEvent = win::FD_ALL_EVENTS,
                const char* lpszSocketAddress = nullptr, int nFamily = AF_INET);

    virtual win::BOOL Accept(CAsyncSocketEx& rConnectedSocket, win::SOCKADDR* lpSockAddr = nullptr,
                        int* lpSockAddrLen = nullptr);
    virtual void Close();
    virtual win::BOOL Connect(const win::SOCKADDR* lpSockAddr, int nSockAddrLen);
    virtual win::BOOL Connect(const char* lpszHostAddress, win::UINT nHostPort);
    virtual int Receive(void* lpBuf, int nBufLen, int nFlags = 0);
    virtual int Send(const void* lpBuf, int nBufLen, int nFlags = 0);
    virtual void OnAccept(int nErrorCode);
    virtual void OnClose(int nErrorCode);
    virtual void OnConnect(int nErrorCode);
    virtual void OnReceive(int nErrorCode);
    virtual void OnSend(int nErrorCode);
    // Gets the notices queued since the last call; here it frees their texts.
    virtual void OnLayerNotices(std::list<LayerNotice>& notices);

    win::BOOL Bind(win::UINT nSocketPort, const char* lpszSocketAddress = nullptr);
    win::BOOL Listen(int nConnectionBacklog = 5);
    win::BOOL Attach(win::SOCKET hSocket, long lEvent = win::FD_ALL_EVENTS);
    // The handle, forgotten (slot, state 0, family 0) but not closed.
    win::SOCKET Detach();
    win::BOOL ShutDown(int nHow = win::SD_SEND);
    win::BOOL GetPeerName(win::SOCKADDR* lpSockAddr, int* lpSockAddrLen);
    win::BOOL GetSockName(win::SOCKADDR* lpSockAddr, int* lpSockAddrLen);
    // IPv4: dotted text; IPv6: eight groups of four lower-case hex digits.
    win::BOOL GetPeerAddressText(std::string& rAddress, win::UINT& rPort);
    win::BOOL GetLocalAddressText(std::string& rAddress, win::UINT& rPort);
    win::BOOL SelectEvents(long lEvent);
    // Queues an event (error 0) for the socket itself.
    win::BOOL PostSocketEvent(long lEvent);
    win::BOOL AttachLayer(CAsyncSocketExLayer* pLayer);
    void DetachAllLayers();
    win::BOOL IOCtl(long lCommand, win::u_long* lpArgument);
    win::BOOL GetSockOpt(int nOptionName, void* lpOptionValue, int* lpOptionLen, int nLevel = SOL_SOCKET);
    win::BOOL SetSockOpt(int nOptionName, const void* lpOptionValue, int nOptionLen, int nLevel = SOL_SOCKET);

    int GetState() const { return m_nState; }
    void SetState(int nState) { m_nState = nState; }
    int GetFamily() const { return m_nFamily; }
    // Only while the family is still AF_UNSPEC.
    win::BOOL SetFamily(int nFamily);
    win::SOCKET GetSocketHandle() const { return m_hSocket; }
    // Null without a thread context.
    win::HWND GetHelperWindowHandle() const;
    static int GetLastSocketError();

protected:
    // After a failed attempt: the next resolved address. TRUE when an
    // attempt is under way.
    win::BOOL TryNextAddress();

    win::SOCKET m_hSocket = win::INVALID_SOCKET;
    int m_nSlot = -1;
    int m_nFamily = AF_UNSPEC;
    win::ADDRINFOA* m_pAddrList = nullptr;
    win::ADDRINFOA* m_pNextAddr = nullptr;
    bool m_bClosed = false; // the peer closed while received data was still waiting
    long m_lEvent = 0;
    char* m_pLookupBuffer = nullptr; // MAXGETHOSTSTRUCT bytes while a host lookup runs
    win::HANDLE m_hLookup = nullptr;
    win::UINT m_nLookupPort = 0;
    SocketThreadContext* m_pContext = nullptr;
    int m_nHeldEvents = 0; // FD_READ, FD_WRITE, FD_FORCEREAD held back while connecting
    int m_nState = SOCKET_NONE;
    CAsyncSocketExLayer* m_pFirstLayer = nullptr;
    CAsyncSocketExLayer* m_pLastLayer = nullptr;
    win::UINT m_nBindPort = 0;
    std::string m_strBindAddress;
    std::list<LayerNotice> m_notices;

private:
    friend class CAsyncSocketExHelperWindow;
    friend class CAsyncSocketExLayer;

    // The address text forms of a handle's own or peer address.
    static win::BOOL AddressText(win::SOCKET hSocket, int nFamily, bool bPeer, std::string& rAddress,
                                 win::UINT& rPort);
    // getaddrinfo is bound (always here, unless a test says otherwise).
    static bool NameLookupBound();
    win::BOOL TakeContext();
    void ReleaseContext();
    CAsyncSocketExHelperWindow* Helper() const;
    // The handle in m_hSocket gets a slot (state 7); the slot goes (state 0).
    void AttachHandle();
    void DetachHandle();
    win::BOOL SelectOnHandle(long lEvent);
    void QueueNotice(const LayerNotice& notice);
    void AnnounceNotices();
    void PurgeLayerEvents(win::WPARAM slot, win::SOCKET hSocket);
    void FreeAddrList();
    void CancelLookup();
    void RemoveFromCloseQueue();
    bool HasLayer(const CAsyncSocketExLayer* pLayer) const;
    // Accept on this socket's handle into rConnectedSocket (no layers).
    win::BOOL AcceptHandle(CAsyncSocketEx& rConnectedSocket, win::SOCKADDR* lpSockAddr, int* lpSockAddrLen);
    // A handle for one resolved address: made, attached, selected, bound.
    win::BOOL OpenHandleFor(const win::ADDRINFOA* pEntry);
    // Tries the entries from pEntry on: 1 connected at once, 0 under way,
    // -1 none left (last error set).
    int ConnectEntries(win::ADDRINFOA* pEntry);
    // Starts an off-thread address lookup whose result goes to pLayer (or
    // to the socket itself).
    win::BOOL StartAddrLookup(const char* lpszHost, win::UINT nPort, int nFamily, CAsyncSocketExLayer* pLayer,
                         bool bSystemResolver);

    // Called by the helper window.
    void OnSocketMessage(win::UINT message, win::WPARAM wParam, long lEvent, int nError);
    void OnLayerEvent(CAsyncSocketExLayer* pLayer, long lEvent, int nError);
    void OnLookupMessage(win::LPARAM lParam);
    void DeliverLayerNotices();

    win::ADDRINFOA* m_pLookupResult = nullptr; // written by the lookup when it completes
    CAsyncSocketExLayer* m_pLookupLayer = nullptr;
    bool m_bAddrLookup = false; // the lookup under way is an address lookup
    bool m_bNoticesAnnounced = false; // a WM_USER+2 for the queued notices is on its way
    win::FreeAddrInfoProc m_pfnFreeAddrList = nullptr;
    win::FreeAddrInfoProc m_pfnFreeLookupResult = nullptr;
};

// Test hook: the name-lookup functions bound when the first thread context
// of the process is made (null: a system without them, where names resolve
// for IPv4 only). Set it while no socket holds a thread context.
namespace asyncsocketex_testing {
void BindNameLookup(win::GetAddrInfoProc resolve, win::FreeAddrInfoProc release);
void UseSystemNameLookup();
} // namespace asyncsocketex_testing
