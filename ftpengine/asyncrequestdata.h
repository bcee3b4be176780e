// The base of the questions an engine thread puts to the user: a heap record
// posted to the main window with WM_FTP_ASYNC_REQUEST and posted back with
// the answer in WM_FTP_REQUEST_ANSWER. Each request type adds its own
// fields in a subclass; whoever ends up holding a request deletes it
// through the virtual destructor.
#pragma once

#include <cstdint>

#include "platform/base/types.h"

class RERUThread;

class CAsyncRequestData {
public:
    CAsyncRequestData() = default;
    virtual ~CAsyncRequestData() = default;
    CAsyncRequestData(const CAsyncRequestData&) = delete;
    CAsyncRequestData& operator=(const CAsyncRequestData&) = delete;

    std::int32_t Type = 0;         // kRequest*
    std::uint64_t Id = 0;          // the engine thread's NextRequestId at creation
    RERUThread* Engine = nullptr;  // asks and gets the answer
    win::HWND ParentWindow = nullptr; // the session's progress dialog, else the main window
};

inline constexpr std::int32_t kRequestFileExists = 1;
inline constexpr std::int32_t kRequestCertificate = 2;
inline constexpr std::int32_t kRequestConfirmDelete = 3;
inline constexpr std::int32_t kRequestPassword = 4;
