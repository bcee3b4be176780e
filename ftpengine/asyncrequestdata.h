// The base of the questions an engine thread puts to the user: a heap record
// posted to the main window with WM_FTP_ASYNC_REQUEST and posted back with
// the answer in WM_FTP_REQUEST_ANSWER. Each request type adds its own
// fields in a subclass; whoever ends up holding a request deletes it
// through the virtual destructor. Heap blocks a request carries are malloc'd
// and freed with free by its destructor; the entry and list pointers only
// look into the asking engine thread's lists, which stay that thread's.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <string>

#include "ftpengine/certificateinfo.h"
#include "platform/base/types.h"

class RERUThread;
struct FileEntry;
struct FolderEntry;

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

// The target of a transfer exists: overwrite, skip, resume or rename.
class COverwriteRequestData : public CAsyncRequestData {
public:
    COverwriteRequestData() { Type = kRequestFileExists; }
    ~COverwriteRequestData() override {
        std::free(Block1);
        std::free(Block2);
    }

    std::string LocalPath;
    // The transfer operation gives these texts and blocks their use.
    std::string Text1;
    std::string Text2;
    std::string Text3;
    void* Block1 = nullptr; // malloc'd, or null
    void* Block2 = nullptr; // malloc'd, or null
    // Look only; the user-interface thread reads RemoteFile while the engine waits.
    FileEntry* RemoteFile = nullptr;
    FolderEntry* Folder = nullptr;  // the current folder
    FolderEntry* Folders = nullptr; // the folder list
    std::int32_t Upload = 0;        // 1 upload, 0 download
};

// The server's certificate is not trusted yet.
class CVerifyCertRequestData : public CAsyncRequestData {
public:
    CVerifyCertRequestData() { Type = kRequestCertificate; }
    ~CVerifyCertRequestData() override { std::free(Certificate); }

    CertificateInfo* Certificate = nullptr; // malloc'd
};

// One entry of a delete job is to be confirmed.
class CDeleteRequestData : public CAsyncRequestData {
public:
    CDeleteRequestData() { Type = kRequestConfirmDelete; }
    ~CDeleteRequestData() override { std::free(Block); }

    std::string ItemName; // what is to be deleted
    // The delete operation gives the second text and the block their use.
    std::string Text2;
    void* Block = nullptr; // malloc'd, or null
    // Look only.
    FileEntry* Entry = nullptr;
    FolderEntry* Folder = nullptr;  // the current folder
    FolderEntry* Folders = nullptr; // the folder list
    std::int32_t ServerEntry = 0;   // 1 a server entry, 0 a local entry of a mirror job
};

// A password is missing for the logon.
class CNeedPassRequestData : public CAsyncRequestData {
public:
    CNeedPassRequestData() { Type = kRequestPassword; }

    std::string Password; // the answer
    std::string UserName; // shown in the dialog
    std::int32_t SavePassword = 0; // in and out
    std::int32_t Which = 0;        // 0 the account's password, 1 the proxy's
    std::int32_t ResumeStep = 0;   // the logon step to go on at
};
