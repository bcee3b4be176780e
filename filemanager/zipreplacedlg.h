// The zip replace question ("Confirm Zip File Replace"): whether to add to
// an existing ZIP file or replace it. While it is open its window is in the
// caller's open-dialog slot; every answer clears the slot, and "&Cancel"
// also sets the caller's cancel flag.
//
// Threads: GUI thread only. It passes the modal gate as "Confirm Zip File
// Replace"; a scripted answer gives its result (1, 3143 or 2 as the button
// ids, or 0).
#pragma once

#include <cstdint>
#include <string>

#include "platform/base/types.h"

inline constexpr const char* kZipReplaceCaption = "Confirm Zip File Replace";
inline constexpr int kZipReplaceAddTo = 1;
inline constexpr int kZipReplaceReplace = 2;
inline constexpr int kZipReplaceCancel = 0;

// 1 "&Add To", 2 "&Replace", 0 "&Cancel".
int ConfirmZipReplace(win::HWND parent, const std::string& zipPath, win::HWND* activeDialog,
                      std::int32_t* userCancelled);
