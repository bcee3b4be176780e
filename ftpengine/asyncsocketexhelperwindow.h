// The per-thread helper window of the asynchronous sockets and the thread
// context that owns it: a message-only window whose messages carry the
// network events of the thread's sockets (WM_USER+3+slot), layer events
// (WM_USER, a heap record the window frees in every case), finished lookups
// (WM_USER+1), waiting layer notices (WM_USER+2) and the deferred-close
// timer (WM_TIMER 1, every 10 ms).
//
// Model: everything here runs on the owning thread, except the context's
// place in the process-wide list (asyncsocketex.cpp). A socket is found by
// its slot, never by searching; a message whose slot holds another socket
// (the handle in wParam or in the record differs) is dropped. A handler may
// delete the last socket of the thread: the window then goes away only when
// its window procedure returns.
#pragma once

#include <list>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "ftpengine/asyncsocketex.h"
#include "platform/base/messages.h"

// wParam of a layer event or notice message for a socket that has no slot
// yet (a connect by name before its handle exists); the socket is then named
// by the record or by lParam.
constexpr win::WPARAM kNoSocketSlot = ~win::WPARAM{0};

struct LayerEventRecord {
    win::SOCKET hSocket;
    CAsyncSocketExLayer* pLayer; // null: the owning socket itself
    long lEvent;                 // event | error << 16
    CAsyncSocketEx* pOwner;
};

struct SocketThreadContext {
    CAsyncSocketExHelperWindow* pHelperWindow = nullptr;
    int nRefCount = 0;
    win::DWORD dwThreadId = 0;
    // Sockets whose close is re-examined by the 10 ms timer.
    std::list<CAsyncSocketEx*> closeQueue;
    SocketThreadContext* pNext = nullptr;
};

class CAsyncSocketExHelperWindow : public win::WindowTarget {
public:
    static constexpr int kSlotStep = 512;
    // WM_USER+3+slot stays at most 0xBFFF.
    static constexpr int kMaxSlots = 48125;
    static constexpr win::UINT kFirstSocketMessage = win::WM_USER + 3;
    static constexpr win::UINT_PTR kCloseTimer = 1;

    explicit CAsyncSocketExHelperWindow(SocketThreadContext* pContext);
    ~CAsyncSocketExHelperWindow() override;

    win::HWND GetHwnd() const { return m_hWnd; }
    // FALSE when the table is full.
    win::BOOL AddSocket(CAsyncSocketEx* pSocket);
    // Also takes the slot's pending network events out of the queue.
    void RemoveSocket(CAsyncSocketEx* pSocket);
    CAsyncSocketEx* SocketAt(int nSlot) const;
    int GetSlotCount() const { return static_cast<int>(m_slots.size()); }
    int GetUsedSlots() const { return m_nUsed; }

    // The sockets that hold this thread's context.
    void AddMember(CAsyncSocketEx* pSocket) { m_members.insert(pSocket); }
    void RemoveMember(CAsyncSocketEx* pSocket) { m_members.erase(pSocket); }
    void RegisterLookup(win::HANDLE hLookup, CAsyncSocketEx* pSocket) { m_lookups[hLookup] = pSocket; }
    void UnregisterLookup(win::HANDLE hLookup) { m_lookups.erase(hLookup); }

    // The context is gone: the window deletes itself now, or when its
    // window procedure returns.
    void Orphan();

    win::LRESULT WindowProc(win::UINT message, win::WPARAM wParam, win::LPARAM lParam) override;
    const win::MessageMap* GetMessageMap() const override;

private:
    win::LRESULT Handle(win::UINT message, win::WPARAM wParam, win::LPARAM lParam);
    CAsyncSocketEx* Addressed(win::WPARAM wParam, CAsyncSocketEx* pNamed) const;
    void OnLayerEventRecord(win::WPARAM wParam, win::LPARAM lParam);
    void OnCloseTimer();

    SocketThreadContext* m_pContext;
    std::vector<CAsyncSocketEx*> m_slots;
    int m_nNextFree = 0;
    int m_nUsed = 0;
    std::unordered_set<CAsyncSocketEx*> m_members;
    std::unordered_map<win::HANDLE, CAsyncSocketEx*> m_lookups;
    int m_nDepth = 0;
    bool m_bOrphaned = false;
};
