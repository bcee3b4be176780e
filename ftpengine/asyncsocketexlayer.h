// A layer of a socket's chain: the base every transport layer (proxy, TLS)
// derives from. By default a layer passes everything: the owner's calls go
// on to the next layer (towards the handle) and the last layer acts on the
// owner's handle; events come in through PassEvent and go on to the
// previous layer (towards the owner), the first layer handing them to the
// owner when the owner's event mask asks for them.
//
// Model: a layer belongs to its owner (who makes and deletes it) and lives
// on the owner's thread; it speaks only to its neighbours and its owning
// socket. It keeps its own state (the socket's state numbers) and reports
// every change to the owner as a state notice. The first non-zero error
// delivered to it is its critical error: from then on it ignores events and
// its Send, Receive and ShutDown fail with that error.
#pragma once

#include <string>

#include "ftpengine/asyncsocketex.h"

class CAsyncSocketExLayer {
public:
    CAsyncSocketExLayer();
    virtual ~CAsyncSocketExLayer();
    CAsyncSocketExLayer(const CAsyncSocketExLayer&) = delete;
    CAsyncSocketExLayer& operator=(const CAsyncSocketExLayer&) = delete;

    // Events from below.
    virtual void OnAccept(int nErrorCode);
    virtual void OnClose(int nErrorCode);
    // Posts FD_CONNECT with the error to the previous layer or the owner.
    virtual void OnConnect(int nErrorCode);
    virtual void OnReceive(int nErrorCode);
    virtual void OnSend(int nErrorCode);

    // Calls from above.
    virtual win::BOOL Accept(CAsyncSocketEx& rConnectedSocket, win::SOCKADDR* lpSockAddr = nullptr,
                             int* lpSockAddrLen = nullptr);
    virtual void Close();
    virtual win::BOOL Connect(const win::SOCKADDR* lpSockAddr, int nSockAddrLen);
    virtual win::BOOL Connect(const char* lpszHostAddress, win::UINT nHostPort);
    virtual win::BOOL Create(win::UINT nSocketPort, int nSocketType, long lEvent, const char* lpszSocketAddress,
                             int nFamily);
    virtual win::BOOL GetPeerAddressText(std::string& rAddress, win::UINT& rPort);
    virtual win::BOOL GetPeerName(win::SOCKADDR* lpSockAddr, int* lpSockAddrLen);
    virtual win::BOOL GetLocalAddressText(std::string& rAddress, win::UINT& rPort);
    virtual win::BOOL GetSockName(win::SOCKADDR* lpSockAddr, int* lpSockAddrLen);
    virtual win::BOOL Listen(int nConnectionBacklog);
    virtual int Receive(void* lpBuf, int nBufLen, int nFlags = 0);
    virtual int Send(const void* lpBuf, int nBufLen, int nFlags = 0);
    virtual win::BOOL ShutDown(int nHow = win::SD_SEND);

    // Clears the next layer and takes over the socket's state.
    void InitLayer(CAsyncSocketExLayer* pPrevLayer, CAsyncSocketEx* pOwnerSocket);
    // Puts pLayer after the last layer of the chain that starts here.
    win::BOOL AppendLayer(CAsyncSocketExLayer* pLayer);
    // Delivers an event (event, error) to this layer.
    void PassEvent(long lEvent, int nErrorCode);
    // Queues an event for this layer or, bToPrevious, for the previous layer
    // (the owner for the first layer), in the thread's event stream.
    win::BOOL PostLayerEvent(long lEvent, int nErrorCode, win::BOOL bToPrevious);
    void SetLayerState(int nState);
    int GetLayerState() const { return m_nLayerState; }
    // Queues a notice for the owner (the text is copied); leaves the last
    // error as it was. Always 0.
    int QueueLayerNotice(int nType, int nParam1, win::LPARAM nParam2, const char* str);

protected:
    // After a failed attempt of the last layer: the next resolved address.
    win::BOOL TryNextAddress();

    CAsyncSocketEx* m_pOwnerSocket = nullptr;
    int m_nLayerState = SOCKET_NONE;
    int m_nFamily = AF_UNSPEC;
    long m_lEvent = 0;
    std::string m_strBindAddress;
    win::UINT m_nBindPort = 0;
    win::ADDRINFOA* m_pAddrList = nullptr;
    win::ADDRINFOA* m_pNextAddr = nullptr;
    int m_nPendingEvents = 0;
    int m_nCriticalError = 0;
    CAsyncSocketExLayer* m_pNextLayer = nullptr;
    CAsyncSocketExLayer* m_pPrevLayer = nullptr;

private:
    friend class CAsyncSocketEx;

    win::SOCKET OwnerHandle() const;
    bool OwnerAwaitsConnect() const;
    // Fails Send/Receive/ShutDown of a layer that cannot move data.
    bool Refuses() const;
    win::BOOL ConnectHandle(const win::SOCKADDR* lpSockAddr, int nSockAddrLen);
    win::BOOL OpenOwnerHandle(const win::ADDRINFOA* pEntry);
    int ConnectEntries(win::ADDRINFOA* pEntry);
    void FreeAddrList();
    // The off-thread lookup started by Connect (host) has finished.
    void FinishLookup(int nError, win::ADDRINFOA* pList, win::FreeAddrInfoProc pfnFree);

    win::FreeAddrInfoProc m_pfnFreeAddrList = nullptr;
};
