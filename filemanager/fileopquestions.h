// The questions of file operations asked on the user-interface thread: the
// overwrite question (COvrConfirmDlg), the delete question, the failure
// message and a progress window for operations that last. A worker's call
// is sent to a message window of the user-interface thread and waits for
// the answer there; a call on that thread itself is answered directly.
//
// Threads: install on the user-interface thread; the questions may then be
// asked from any thread.
#pragma once

#include "platform/base/fileoperation.h"

// Installs the questions process-wide; the message window is made on the
// first call, which must be on the user-interface thread. Called by
// InstallFileManager; tests call it themselves.
void InstallFileOperationQuestions();
// Removes them again (the default answers come back).
void RemoveFileOperationQuestions();
