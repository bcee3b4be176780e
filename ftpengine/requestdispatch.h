// The user-interface side of the engine's questions: the main window hands
// each request that came with WM_FTP_ASYNC_REQUEST to EngineRequestDispatch,
// which shows the question's dialog for it (one at a time; the dialogs are
// the installed EngineQuestions), answers some at once without a dialog,
// and sends every answer back to the asking engine thread with
// AnswerAsyncRequest.
//
// Threads: user-interface thread only. The dispatcher's state (the queue of
// pending requests, the running flag and the certificates accepted in this
// run of the program) is process-wide and touched only there. A dialog's
// modal loop serves the queue, so the dispatcher is re-entered while a
// dialog is open: a nested call only queues its request, and the loop
// further down the stack takes it after the dialog.
//
// Ownership: a request handed in belongs to the dispatcher; it passes to the
// engine thread with the answer, or is deleted when that thread or its
// control connection is gone.
#pragma once

#include "platform/base/types.h"

class CAsyncRequestData;

// useSessionList non-zero: certificates accepted for this session settle
// queued certificate questions too (the main window passes 0).
void EngineRequestDispatch(CAsyncRequestData* request, int useSessionList);

// Posts WM_FTP_REQUEST_ANSWER (answer, request) to the request's engine
// thread: TRUE when posted; FALSE when the thread or its control connection
// is gone, and the request has been deleted.
win::BOOL AnswerAsyncRequest(int answer, CAsyncRequestData* request);

// For a queued certificate question whose certificate has become trusted
// (in the session list when useSessionList is non-zero, or in the
// trusted-certificates file): answers it with 1 and returns true.
bool IsTrustedRequestAnswered(CAsyncRequestData* request, int useSessionList);
