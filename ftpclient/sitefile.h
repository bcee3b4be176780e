// The account database "HarborFTPsite.osi": a password-protected ZIP
// archive whose one member holds a signature, a length and the groups and
// accounts of the accounts tree in depth-first order, and the profile
// section "Shell" that lists the accounts the shell menu offers.
//
// Member layout (integers 32-bit little-endian, strings single-byte text
// ended by one zero byte):
//   "Harborline0400" (14 bytes, no terminator; "Harborline0300" is read too,
//   either in any case), the length L of what follows, then one group block
//   for the root and one per group, depth-first. A group block is the group
//   path ("FTP Neighborhood" for the root, else the parent's path, "/" and
//   the name), one record per direct account, and two zero bytes. An
//   account record is the item name, a blank byte, and the account's fields
//   (the top of sitefile.cpp lists them in file order); 0300 records end
//   after the synchronized local folders.
//
// Layers: the codec (EncodeSiteFile, DecodeSiteFile) works on bytes and
// knows no tree items; the file layer (ReadSiteFile, WriteSiteFile) moves
// the member in and out of the archive; SaveSiteFile and
// LoadSiteFileContents join them the way the accounts tree saves and loads.
//
// Threads: user-interface thread (the file layer may ask for a password and
// shows message boxes through the modal gate); the codec runs anywhere.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "ftpengine/ftprecords.h"
#include "platform/base/types.h"

inline constexpr const char* kSiteFileName = "HarborFTPsite.osi";
inline constexpr const char* kSiteFileRootPath = "FTP Neighborhood";
inline constexpr const char* kSiteFileSignature0300 = "Harborline0300";
inline constexpr const char* kSiteFileSignature0400 = "Harborline0400";
inline constexpr std::size_t kSiteFileSignatureSize = 14;
inline constexpr std::size_t kSiteFileDataOffset = 18;
// The per-user profile key the shell menu reads its accounts from.
inline constexpr const char* kShellSectionKey = "Software\\Orvane\\Harborline\\Shell";
inline constexpr const char* kSiteFileOpenFailedText = "Failed to open account file";
inline constexpr const char* kSiteFilePasswordFailedText = "Failed to open a password protected account file";

// ---- Codec

// One group of the tree as the writer takes it, in depth-first order (the
// root first): its path and its direct accounts in tree order.
struct SiteFileGroup {
    std::string path; // kSiteFileRootPath, or the parent's path + "/" + name
    std::vector<const SiteInfo*> accounts;
};

struct EncodedSiteFile {
    std::vector<std::uint8_t> member;
    // Full names of the accounts the shell menu offers (rights without
    // kRightNoShellMenu), in file order: the values "1".."n" of "Shell".
    std::vector<std::string> shellNames;
};

// Field 1 of a record is SiteInfo::ItemName; the "Shell" names are
// SiteInfo::FullName. Saved passwords are scrambled (ScramblePasswordB),
// unsaved ones written empty; an anonymous account's password is written
// as it is.
EncodedSiteFile EncodeSiteFile(const std::vector<SiteFileGroup>& groups);

// What the reader met, in file order.
struct SiteFileEvent {
    enum Kind { Group, Account };
    Kind kind = Group;
    // Group: the group made current, "" for the root, else the path after
    // its first "/" (segments separated by "/", created below the root when
    // missing).
    std::string groupPath;
    // Account: to be inserted below the current group.
    SiteInfo site;
};

struct SiteFileContents {
    int version = 4; // 3 or 4
    std::vector<SiteFileEvent> events;
    // The data ended inside a string or record; what came before is kept.
    bool truncated = false;
};

// False when the member does not begin with either signature (the caller
// reports kSiteFileOpenFailedText). Reading stops at 18 + L or at the end
// of the member, whichever comes first. Accounts start from InitSiteInfo;
// a 0300 record's transfer mode, retries, delay, timeout, ASCII list and
// UTF-8 flag come from the program options, its rights are 0.
bool DecodeSiteFile(const std::uint8_t* data, std::size_t size, SiteFileContents& contents);

// ---- Profile section "Shell"

// Deletes the key kShellSectionKey and writes the names as "1".."n", in one
// registry rewrite.
void WriteShellSection(const std::vector<std::string>& names);

// ---- Places

// GetBaseFolder() joined with kSiteFileName: where the database is saved.
std::string GetDefaultSiteFilePath();
// The default place, or the older one beside the help file (its path cut at
// the last "." with "site.osi" appended) when only that one holds a file.
std::string GetSiteFileLoadPath();

// ---- File layer

// The unzipped member, or nothing. An empty, missing or non-ZIP file gives
// nothing silently. A wrong archive password: in quiet mode one more try
// with the protection password (g_optPasswordCode), logging
// kSiteFilePasswordFailedText when it fails too; interactively the password
// dialog asks (with owner g_hMainWnd) until the archive opens or the user
// cancels. Any other failure shows kSiteFileOpenFailedText (stop icon; the
// program log in quiet mode).
std::optional<std::vector<std::uint8_t>> ReadSiteFile(const std::string& path);

// Zips the member as the one member of a new archive at `path`, protected
// with g_optPasswordCode when useCode is set and that is not empty, else
// with GetArchivePassword(). The old file is replaced only once the new
// archive is complete; on failure it stays as it was and the result is
// false. Shows nothing itself beyond what the ZIP library asks through the
// message handler below.
bool WriteSiteFile(const std::string& path, const std::vector<std::uint8_t>& member, bool useCode);

// The whole save: encodes the groups, rewrites "Shell", writes the archive.
bool SaveSiteFile(const std::string& path, const std::vector<SiteFileGroup>& groups, bool useCode);

// The whole load: ReadSiteFile and DecodeSiteFile; a member without either
// signature shows kSiteFileOpenFailedText (program log in quiet mode).
// Nothing when nothing is to be loaded.
std::optional<SiteFileContents> LoadSiteFileContents(const std::string& path);

// kSiteFileOpenFailedText as a stop box, or a program-log line in quiet mode.
void ReportSiteFileOpenFailed();

// ---- The ZIP library's message handler for the save

// User data of the handler: the window that owns its boxes and the file
// names of the messages about files (kinds 2 and 3 name the file being
// added, 4 the archive being written).
struct SiteFileZipOwner {
    win::HWND window = nullptr;
    std::string sourceName;
    std::string archiveName;
};

// The message callback (ZipMessageCallback) passed when the database is
// zipped: disk prompts and file errors as boxes answering the box's result,
// at most one error report box (kind 11) per owner window, fixed answers
// for the other kinds.
int SiteFileZipMessage(int kind, unsigned int style, int value1, int value2, char* text, char* title,
                       void* userData);

// The message callback of the extractions of the program's own archives: a
// message about a "preamble" is ignored (1); any other gets the program's
// title in the title buffer and the answer -1.
int UnzipMessageCallback(int kind, unsigned int style, int value1, int value2, char* text, char* title,
                         void* userData);
