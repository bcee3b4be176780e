// The ZIP library: one call for extraction (dunzipS) and one for creation
// (dzipS), each taking one request record and answering a result code
// (0 = success). The records keep the fields and order of the library's
// request layout; pointers are native (the library lives in this process),
// so the records are ordinary structs, not byte images.
//
// Archives are standard ZIP files (stored and deflated members, traditional
// PKWARE encryption when a password is set, WinZip AES on request) that
// zip(1), unzip(1) and 7z read and write; libzip reads and writes them for
// us. No ZIP64: archives and members over 4 GiB are refused (unzip 3,
// zip 17; a change whose archive could pass 4 GiB is refused up front).
//
// What the results mean here:
// - dunzipS: no such archive 9; a folder or unreadable file 29; not a ZIP
//   or a broken directory 3; the file ends early 2; index out of range 25;
//   damaged member data (CRC, size, deflate stream, AES code) 39; a member
//   larger than memorySize 4; a missing or wrong password 49 for functions
//   7 and 9, 44 for function 8. Function 7 decodes an encrypted member once
//   to be sure of its password (the check byte alone lets 1 in 256 wrong
//   ones pass). Function 2 past the last member answers 11; its position
//   is kept in reserved80[0], reset by function 1. The archive that
//   functions 1, 2 and 8 read last stays open while its file is the same.
// - Function 8 writes only below targetFolder: "..", ".", drive and
//   absolute parts of names are dropped, no link on the way is followed,
//   link members become plain files; a new file is made in its place, an
//   existing one replaced by a rename. A member that cannot be written is
//   told through message kind 11 (its name as text, its result in value1)
//   and answered at the end (the others are still extracted); a cancel, a
//   bad password
//   (44) or a full disk (50) stop at once. Existing files: message kind 8
//   with "<name> exists"; answers 6 yes, 5 yes to all, 7 no, 11 no to
//   all, 2 cancel (result 40); anything else counts as no.
// - dzipS changes an archive by having libzip write a new one beside it and
//   rename it over the old; a failure or cancel (9) discards the change and
//   leaves the old one as it was, permission bits included.
//   A file list without double quotes is one path. A missing input fails
//   the whole request with 18 (message kind 2 names it); an empty file at
//   zipPath counts as no archive; freshening a missing archive answers 13;
//   nothing added or replaced answers 12. Message kind 11 reports the final
//   failure with value1 = the result code. Progress texts read
//   "Adding N of M <member>" (unzip: "Extracting N of M <member>").
//
// Threads: any thread, one request at a time per request record; callbacks
// run synchronously inside the call on the calling thread, and a call made
// again from inside one answers busy (unzip 45, zip 1).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/base/types.h"

// Item information, the first 310 bytes of what functions 2 and 7 fill;
// the same record the archive lister keeps per member.
#pragma pack(push, 1)
struct ArchiveEntry {
    std::uint16_t index;            // the library's member number
    std::uint32_t uncompressedSize;
    std::uint32_t compressedSize;
    std::uint16_t method;
    std::uint16_t reserved12;
    std::uint16_t folderLength;     // position of the last '\' in name, 0 when none
    std::uint32_t crc;
    char date[18];                  // NUL-terminated date text
    char name[260];                 // folder part with '\' separators
    std::uint32_t attributes;       // kArchiveAttr*
    std::uint8_t reserved302[6];
    std::uint16_t reserved308;
};
#pragma pack(pop)
static_assert(sizeof(ArchiveEntry) == 310);

// The buffer that itemInfo points to: at least this many bytes.
inline constexpr std::size_t kItemInfoSize = 312;

inline constexpr std::uint32_t kArchiveAttrReadOnly = 0x1;
inline constexpr std::uint32_t kArchiveAttrHidden = 0x2;
inline constexpr std::uint32_t kArchiveAttrSystem = 0x4;
inline constexpr std::uint32_t kArchiveAttrArchive = 0x20;
inline constexpr std::uint32_t kArchiveAttrEncrypted = 0x8000;
inline constexpr std::uint32_t kArchiveAttrLongName = 0x10000;

// Status callback: progress text; non-zero cancels.
using ZipStatusCallback = int (*)(const char* text, unsigned long reserved, void* userData);
// Message callback: disks, confirmations and errors; answers a message-box
// result or the caller's fixed answer. text and title are buffers of at
// least 512 bytes the handler may fill.
using ZipMessageCallback = int (*)(int kind, unsigned int style, int value1, int value2, char* text, char* title,
                                   void* userData);

struct UnzipRequest {
    std::uint32_t structSize;       // sizeof(UnzipRequest)
    std::uint32_t function;         // kUnzip*
    const char* archivePath;
    void* itemInfo;                 // kItemInfoSize bytes: ArchiveEntry first
    const char* fileSpec;           // wildcard of members to extract, or null
    std::int32_t itemIndex;         // member number for 7, 8, 9; -1 none
    const char* targetFolder;       // function 8
    std::uint32_t reserved28;
    std::uint32_t newerOnly;
    std::uint32_t overwrite;
    std::uint32_t quiet;            // decide without the message callback
    std::uint32_t reserved44;
    std::uint32_t noFolders;        // ignore the members' folder names
    std::uint32_t option52;
    std::uint32_t option56;
    std::uint32_t option60;
    std::uint32_t reserved64;
    ZipStatusCallback statusCallback;
    void* statusUserData;
    std::uint32_t count;            // out: members, after function 1
    std::uint32_t reserved80[3];
    std::uint32_t passwordSet;
    const char* password;           // at most 65 characters
    ZipMessageCallback messageCallback;
    void* messageUserData;
    std::uint16_t flags;            // kUnzipFlag*
    std::uint8_t reserved110[20];
    void* memoryBuffer;             // function 9's output
    std::uint32_t memorySize;
    std::uint8_t reserved138[64];
};

struct ZipRequest {
    std::uint32_t structSize;       // sizeof(ZipRequest)
    std::uint32_t function;         // kZip*
    const char* zipPath;
    // Paths to add, each in double quotes, one blank between them (a folder
    // as folder/*.*); for kZipAddFromMemory the member's name.
    const char* fileList;
    ZipStatusCallback statusCallback;
    void* statusUserData;
    std::uint8_t reserved24[12];
    std::uint32_t recurse;
    std::uint32_t level;            // 0 to 9
    std::uint32_t option44;
    std::uint32_t option48;
    std::uint8_t reserved52[16];
    std::uint32_t option68;
    std::uint32_t option72;
    std::uint32_t noFolderNames;
    std::uint8_t reserved80[40];
    std::uint32_t option120;
    std::uint32_t option124;
    std::uint8_t reserved128[12];
    std::uint32_t passwordSet;
    const char* password;
    ZipMessageCallback messageCallback;
    void* messageUserData;
    std::uint16_t volumes;          // multi-volume mode; 0 single file
    std::uint16_t flags;            // kZipFlag*
    std::uint8_t reserved160[20];
    const void* memorySource;       // kZipAddFromMemory: the member's bytes
    std::uint32_t memorySourceSize;
    std::uint32_t option188;
    std::uint32_t reserved192;
    std::uint32_t encryption;       // kZipEncryption*
    std::uint8_t reserved200[8];
    std::uint32_t aesStrength;      // 1 AES 128-bit, 3 AES 256-bit
    std::uint8_t reserved212[40];
};

// UnzipRequest::function
inline constexpr std::uint32_t kUnzipCount = 1;      // open and count
inline constexpr std::uint32_t kUnzipNextItem = 2;   // next member's ArchiveEntry
inline constexpr std::uint32_t kUnzipItemInfo = 7;   // one member's ArchiveEntry before function 9
inline constexpr std::uint32_t kUnzipToDisk = 8;
inline constexpr std::uint32_t kUnzipToMemory = 9;
// UnzipRequest::flags
inline constexpr std::uint16_t kUnzipFlagReader = 0x1;
inline constexpr std::uint16_t kUnzipFlagShortNames = 0x20;

// ZipRequest::function
inline constexpr std::uint32_t kZipFreshen = 1;
inline constexpr std::uint32_t kZipUpdate = 3;
inline constexpr std::uint32_t kZipAdd = 4;
inline constexpr std::uint32_t kZipAddFromMemory = 5;
inline constexpr std::uint32_t kZipNoFunction = 6;
// ZipRequest::flags
inline constexpr std::uint16_t kZipFlagRelativeFolders = 0x1;
inline constexpr std::uint16_t kZipFlagShortNames = 0x20;
// ZipRequest::encryption
inline constexpr std::uint32_t kZipEncryptionNone = 0;
inline constexpr std::uint32_t kZipEncryptionStandard = 0x10;
inline constexpr std::uint32_t kZipEncryptionAes = 0x14;

// Results of dunzipS (texts: UnzipResultText).
inline constexpr int kUnzipOk = 0;
inline constexpr int kUnzipUnexpectedEnd = 2;
inline constexpr int kUnzipBadStructure = 3;
inline constexpr int kUnzipOutOfMemory = 4;
inline constexpr int kUnzipFileNotFound = 9;
inline constexpr int kUnzipNothingToDo = 11;
inline constexpr int kUnzipIndexOutOfBounds = 25;
inline constexpr int kUnzipCreateFailed = 28;
inline constexpr int kUnzipOpenFailed = 29;
inline constexpr int kUnzipBadCrc = 39;
inline constexpr int kUnzipCancelledByApp = 40;
inline constexpr int kUnzipSkippedEncrypted = 41;
inline constexpr int kUnzipUnknownMethod = 42;
inline constexpr int kUnzipBadPassword = 44;      // extraction to disk
inline constexpr int kUnzipBusy = 45;
inline constexpr int kUnzipSyntaxError = 47;
inline constexpr int kUnzipCancelled = 48;
inline constexpr int kUnzipSkipped = 49;          // functions 7 and 9: wrong or missing password
inline constexpr int kUnzipDiskFull = 50;

// Results of dzipS (texts: ZipResultText).
inline constexpr int kZipOk = 0;
inline constexpr int kZipBusy = 1;
inline constexpr int kZipUnexpectedEnd = 2;
inline constexpr int kZipBadStructure = 3;
inline constexpr int kZipOutOfMemory = 4;
inline constexpr int kZipInternalError = 5;
inline constexpr int kZipCancelled = 9;
inline constexpr int kZipTempFileFailure = 10;
inline constexpr int kZipReadFailure = 11;
inline constexpr int kZipNothingToDo = 12;
inline constexpr int kZipMissingOrEmpty = 13;
inline constexpr int kZipWriteFailure = 14;
inline constexpr int kZipCreateFailed = 15;
inline constexpr int kZipBadParameters = 16;
inline constexpr int kZipIncomplete = 17;
inline constexpr int kZipFileNotFound = 18;

int dunzipS(UnzipRequest* request);
int dzipS(ZipRequest* request);

// Zero-fill and the defaults (function 9, item -1, noFolders/option52/option56 1).
void InitUnzipRequest(UnzipRequest* request);
// Zero-fill and the defaults (function 6, level 5, option188 1).
void InitZipRequest(ZipRequest* request);

// Texts of the result codes; empty for codes without one or beyond the table.
std::string UnzipResultText(int result);
std::string ZipResultText(int result);
