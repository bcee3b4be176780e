// Internal to the base library: the per-thread network-event dispatcher
// behind WSAAsyncSelect, and the notes the socket calls give it so that each
// event is re-enabled by the call that consumes it.
//
// Model: one process-wide table of the sockets we know (made by socket or
// accept, or selected), guarded by one lock that is never held while a
// message is posted or a watch is changed. A selected socket has one
// descriptor watch on its selecting thread; the watch asks only for what
// an enabled event needs (a resting read stays armed until its readiness
// comes twice), so level-triggered readiness never spins.
#pragma once

#include "platform/base/winsock.h"

namespace win::detail {

void NoteSocketCreated(SOCKET s);
// Before the descriptor is closed.
void NoteSocketClosing(SOCKET s);
// A connect that finished (blocking: at once) or is under way.
void NoteConnectStarted(SOCKET s, bool blockingDone);
void NoteListening(SOCKET s);
// Any recv call (FD_READ re-enabled).
void NoteReceive(SOCKET s);
// A send that would block (FD_WRITE re-enabled).
void NoteSendBlocked(SOCKET s);
void NoteShutdown(SOCKET s, int how);
// What a broken pipe on send means: our own shut-down (WSAESHUTDOWN), a
// connection that is gone (WSAECONNRESET) or none ever made (WSAENOTCONN).
int BrokenPipeError(SOCKET s);
// Any accept call on `listener` (FD_ACCEPT re-enabled); `accepted` is the
// new socket or INVALID_SOCKET. The new one inherits the selection.
void NoteAccept(SOCKET listener, SOCKET accepted);
bool IsSelected(SOCKET s);

} // namespace win::detail
