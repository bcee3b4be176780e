// What the application core uses of the archive readers and the archive
// contents view. The core calls the free functions below; each forwards to
// the installed ArchiveServices, which is the "not built yet" one (lists
// nothing, shows nothing) until the archive subsystem exists. ArchiveState
// is one process-wide record written by the readers and completed by the
// core once a listing is done. User-interface thread only.
#pragma once

#include <string>

#include "platform/base/types.h"

// Summary of the most recent listing.
struct ArchiveState {
    win::DWORD archiveType = 0;       // format code of the listing
    win::LONG entryCount = 0;
    win::DWORD totalUncompressed = 0; // summed by the readers, wrapping
    win::DWORD totalCompressed = 0;
    win::HGLOBAL entryBlock = nullptr; // listed entries until the view takes them
    std::string listPath;
    // The extraction routines' shared texts: the path of the file an
    // extraction created (and the member name into the password prompt),
    // and the target folder handed to a format's reader.
    std::string targetPath;
    std::string workPath;
    // Completed by SetArchiveCompressionRatio after a listing.
    int compressionRatio = 0;
    win::FILETIME localFileTime{};
    std::string archivePath;
    win::BOOL listingPending = win::FALSE;
};

extern ArchiveState g_archiveState;

// Format codes of ListArchive: 0 recognise from the file, 1 to 10 force one.
inline constexpr int kArchiveDetect = 0;
inline constexpr int kArchiveLastFormat = 10;

class ArchiveServices {
public:
    virtual ~ArchiveServices();

    // Lists the archive into g_archiveState; non-zero when listed, 0 when
    // the file is no archive it can list.
    virtual int ListArchive(const std::string& path, int format) = 0;
    // Clears the archive views' state values at start-up.
    virtual void ResetArchiveViewState() = 0;

    // CBriskZIPListView: takes over the listed entry block; FALSE when it
    // cannot show the archive.
    virtual win::HWND CreateArchiveListView(win::HWND frame) = 0;
    virtual win::BOOL IsArchiveListView(win::HWND view) = 0;
    virtual win::BOOL ShowArchive(win::HWND view, const std::string& path, const std::string& displayPath) = 0;
    // The main frame's command ids (print); FALSE when the view does not handle it.
    virtual win::BOOL OnArchiveViewCommand(win::HWND view, win::UINT id) = 0;
    virtual win::BOOL OnUpdateArchiveViewCommand(win::HWND view, win::UINT id, win::BOOL& enabled) = 0;
};

// Process-wide accessor; never null. nullptr restores the built-in one.
ArchiveServices& Archives();
void SetArchiveServices(ArchiveServices* services);

// Forwarders with the names the core uses.
int ListArchive(const std::string& path, int format);
void ResetArchiveViewState();
