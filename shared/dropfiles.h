// A one-file drop list for the calls that take a CF_HDROP block (the
// Print Files dialog, the file manager's drags).
#pragma once

#include <string>

#include "platform/base/types.h"

// A movable shared block: the 20-byte DROPFILES header (list at 20, point
// and flags 0, ANSI), the path and a second terminating zero; 281 bytes,
// larger only when the path needs it. Null when it cannot be allocated.
win::HGLOBAL CreateSingleFileHDrop(const std::string& path);
