// The account database's archive: reading its one member (with the
// password questions), writing a new archive in place of the old one, and
// the ZIP library's message handlers for the database.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <new>
#include <set>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "archives/ziplib.h"
#include "core/app.h"
#include "core/corestrings.h"
#include "core/options.h"
#include "core/textutil.h"
#include "filemanager/passworddlg.h"
#include "ftpclient/archivepassword.h"
#include "ftpclient/ownarchive.h"
#include "ftpclient/sitefile.h"
#include "platform/base/folders.h"
#include "platform/base/modal.h"
#include "platform/base/resources.h"

namespace {

// The %d and %s in these texts are filled by Fill, not by a printf call, so a text and the token
// its caller passes must agree.
const win::StringEntry kSiteArchiveStrings[] = {
    {603, "This operation is only valid for zipping to removable media."},
    {604, "This operation is not valid for using the same source and target media."},
    {49379, "Please insert the first disk"},
    {49380, "Please insert disk %d"},
    {49381, "Please insert the last disk"},
    {49382, "Please insert disk %d of %d"},
    {49383, "The file '%s' doesn't exist or could not be opened"},
    {49384, "The file '%s' could not be read"},
    {49385, "The file '%s' could not be written to"},
    {49386, "The disk could not be formatted"},
    {49387, "The disk could not be wiped"},
    {49388, "The inserted disk is not the first disk, please insert the first disk"},
    {49389, "The archive is damaged"},
    {49390, "The archive's internal structure is invalid"},
    {49395, "It has run out of memory"},
    {49396, "Either the archive is damaged or it is out of memory"},
    {49402, "A error occurred while accessing the temporary file"},
    {49403, "An error occurred while trying to read a file"},
    {49404, "The archive is missing or empty"},
    {49405, "The archive could not be written, your disk may be full"},
    {49406, "The archive could not be created"},
    {49407, "File not found or no read permission"},
    {49408, "The disk could not be read"},
    {49410, "There were no files to compress"},
};

// The table is registered on the first call, and call_once keeps concurrent first calls from
// registering it twice or loading a text too early.
std::string Text(win::UINT id) {
    static std::once_flag once;
    std::call_once(once, [] { win::RegisterStringTable(CoreModule(), kSiteArchiveStrings); });
    return LoadTextString(id);
}

// Replaces the first `token` of the text; the value is taken literally.
std::string Fill(std::string text, const char* token, const std::string& value) {
    // A text without the token comes back unchanged.
    if (const std::size_t at = text.find(token); at != std::string::npos)
        text.replace(at, std::strlen(token), value);
    return text;
}

// The size of the text and title buffers the library hands its callbacks.
constexpr std::size_t kZipMessageBufferSize = 512;

// No account database is anywhere near this; a bigger member size comes
// from a damaged or hostile archive.
constexpr std::uint32_t kMaxMemberSize = 64u << 20;

// An empty file holds no archive and needs no message.

using Extracted = ArchiveRead;

Extracted ExtractMember(const std::string& path, const std::string& password, std::vector<std::uint8_t>& member) {
    return ReadArchiveMember(path, password, kMaxMemberSize, member);
}

// The archive password is not the built-in one: ask for the database's.
Extracted ExtractWithAskedPassword(const std::string& path, std::vector<std::uint8_t>& member) {
    // Quiet mode shows no dialog: the configured password gets a single try, and a wrong one goes
    // to the log.
    if (g_bQuietMode) {
        const Extracted result = ExtractMember(path, g_optPasswordCode, member);
        if (result == Extracted::WrongPassword)
            TheApp().WriteLog(std::string(kSiteFilePasswordFailedText) + "\r\n", std::string());
        return result;
    }
    // Asks again for as long as the password is wrong. Cancelling gives NoArchive, which
    // ReadSiteFile turns into an empty result without the open-failed message.
    for (;;) {
        CPasswordDlg dialog(g_hMainWnd);
        dialog.m_bVerify = false;
        if (dialog.DoModal() != win::IDOK)
            return Extracted::NoArchive;
        const Extracted result = ExtractMember(path, dialog.m_strPassword, member);
        if (result != Extracted::WrongPassword)
            return result;
    }
}

// ---- Writing


bool WriteAll(int fd, const std::vector<std::uint8_t>& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        // A write may take fewer bytes than offered: if 4096 of 10000 are taken, the next call
        // starts at byte 4096 with 5904 left. An interrupted call is repeated, while a result of 0
        // counts as failure so that the loop cannot spin.
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

// The member as a temporary file "sh..." of ours (mkstemp makes it 0600).
bool WriteTemporaryMember(const std::vector<std::uint8_t>& member, ScopedPath& file) {
    const std::string folder = win::TempFolder();
    if (folder.empty())
        return false;
    std::string name = folder + "/shXXXXXX";
    // mkstemp replaces the six X characters in place, so name holds the real file name only after
    // this call.
    const int fd = ::mkstemp(name.data());
    if (fd < 0)
        return false;
    // Set before writing, so the caller's ScopedPath already names the file when the write fails.
    file.path = name;
    const bool written = WriteAll(fd, member);
    // The descriptor is closed whether or not the write succeeded, and a failing close also fails
    // the whole step, because some write errors show up only there.
    return ::close(fd) == 0 && written;
}

// Adds the source file to the archive and returns the library's result code. The request holds
// bare pointers into archive, code, owner and the local file list, so all of them must stay alive
// until dzipS returns.
int ZipMember(const std::string& archive, const std::string& source, const std::string& code,
              SiteFileZipOwner& owner) {
    // The quotes keep a path with spaces together as one entry of the list.
    const std::string fileList = "\"" + source + "\"";
    ZipRequest request;
    InitZipRequest(&request);
    request.function = kZipAdd;
    request.zipPath = archive.c_str();
    request.fileList = fileList.c_str();
    request.option44 = 1;
    request.option120 = 1;
    // The member's name need not carry our temporary folder.
    request.noFolderNames = 1;
    request.passwordSet = 1;
    request.password = code.c_str();
    request.encryption = kZipEncryptionStandard;
    request.messageCallback = &SiteFileZipMessage;
    request.messageUserData = &owner;
    return dzipS(&request);
}

// The windows that have already had their error box, shared by all calls of SiteFileZipMessage. A
// null window is an entry like the others, so messages without an owner share one box.
std::set<win::HWND>& ErrorBoxOwners() {
    static std::set<win::HWND> owners;
    return owners;
}

// Maps an error code to its text, for example 12 to 49410, "There were no files to compress". The
// result 0 means there is no text, and the caller then shows no box.
win::UINT ZipErrorTextId(int code) {
    switch (code) {
    case 2: return 49389;
    case 3: return 49390;
    case 4: return 49395;
    case 8: return 49396;
    case 10: return 49402;
    case 11: return 49403;
    case 12: return 49410;
    case 13: return 49404;
    case 14: return 49405;
    case 15: return 49406;
    case 18: return 49407;
    case 19: return 49408;
    default: return 0;
    }
}

} // namespace

std::optional<std::vector<std::uint8_t>> ReadSiteFile(const std::string& path) {
    if (IsFileEmpty(path))
        return std::nullopt;
    std::vector<std::uint8_t> member;
    // The built-in password is tried first; only a WrongPassword answer leads to the configured or
    // asked one.
    Extracted result = ExtractMember(path, GetArchivePassword(), member);
    if (result == Extracted::WrongPassword)
        result = ExtractWithAskedPassword(path, member);
    if (result == Extracted::Ok)
        return member;
    // Only Failed is reported here. A wrong password in quiet mode has been logged by then, and a
    // cancelled dialog needs no message.
    if (result == Extracted::Failed)
        ReportSiteFileOpenFailed();
    return std::nullopt;
}

bool WriteSiteFile(const std::string& path, const std::vector<std::uint8_t>& member, bool useCode) {
    // With useCode set but no password configured, the built-in password is used, so ReadSiteFile
    // can open the result without asking.
    const std::string code = useCode && !g_optPasswordCode.empty() ? g_optPasswordCode : GetArchivePassword();
    ScopedPath source;
    // The library's file list has no way to quote a double quote.
    if (!WriteTemporaryMember(member, source) || source.path.find('"') != std::string::npos)
        return false;
    // The owner lives on this stack frame through the whole ReplaceArchive call, as the callback
    // reads it by pointer. It carries the final path for messages, while ZipMember writes to
    // whatever name ReplaceArchive hands the lambda.
    SiteFileZipOwner owner{g_hMainWnd, source.path, path};
    return ReplaceArchive(path, [&](const std::string& archive) { return ZipMember(archive, source.path, code, owner); });
}

bool SaveSiteFile(const std::string& path, const std::vector<SiteFileGroup>& groups, bool useCode) {
    const EncodedSiteFile encoded = EncodeSiteFile(groups);
    WriteShellSection(encoded.shellNames);
    return WriteSiteFile(path, encoded.member, useCode);
}

std::optional<SiteFileContents> LoadSiteFileContents(const std::string& path) {
    const std::optional<std::vector<std::uint8_t>> member = ReadSiteFile(path);
    // ReadSiteFile has already given any message that was due, so none is added here.
    if (!member)
        return std::nullopt;
    SiteFileContents contents;
    // Decoding fails for a member that is too short for the signature or has an unknown one. A
    // record cut off later still succeeds, with contents.truncated set and the accounts before it
    // kept.
    if (!DecodeSiteFile(member->data(), member->size(), contents)) {
        ReportSiteFileOpenFailed();
        return std::nullopt;
    }
    return contents;
}

void ReportSiteFileOpenFailed() {
    if (g_bQuietMode)
        TheApp().WriteLog(std::string(kSiteFileOpenFailedText) + "\r\n", std::string());
    else
        win::AfxMessageBox(kSiteFileOpenFailedText, win::MB_OK | win::MB_ICONSTOP);
}

// A text containing "preamble" is answered with 1 and leaves the title alone; any other message
// gets the program's title and the answer -1.
int UnzipMessageCallback(int, unsigned int, int, int, char* text, char* title, void*) {
    if (text && std::strstr(text, "preamble"))
        return 1;
    // At most 511 characters and the terminator are written, so a longer title is cut instead of
    // overrunning the library's buffer.
    if (title)
        std::snprintf(title, kZipMessageBufferSize, "%s", Text(57344).c_str());
    return -1;
}

// Shows the box for one library message and mostly returns the button pressed. Without user data
// the box has no owner window and the file names are empty.
int SiteFileZipMessage(int kind, unsigned int style, int value1, int value2, char*, char*, void* userData) {
    const auto* owner = static_cast<const SiteFileZipOwner*>(userData);
    const win::HWND window = owner ? owner->window : nullptr;
    const std::string title = Text(57344);
    auto box = [&](const std::string& text, unsigned int type) {
        return win::MessageBox(window, text.c_str(), title.c_str(), type);
    };
    const std::string source = owner ? owner->sourceName : std::string();
    switch (kind) {
    case 0:
        // The order of the tests matters: value1 of -1 means the first disk whatever value2 is.
        // Otherwise 3 with 0 asks for disk 3, and 3 with -1 asks for the last disk.
        if (value1 == -1)
            return box(Text(49379), style);
        if (value2 != -1)
            return box(Fill(Text(49380), "%d", std::to_string(value1)), style);
        return box(Text(49381), style);
    case 1:
        // Each Fill replaces one token, the inner one first: 2 and 5 give "disk 2 of %d" and then
        // "disk 2 of 5".
        return box(Fill(Fill(Text(49382), "%d", std::to_string(value1)), "%d", std::to_string(value2)), style);
    case 2: return box(Fill(Text(49383), "%s", source), style);
    case 3: return box(Fill(Text(49384), "%s", source), style);
    case 4: return box(Fill(Text(49385), "%s", owner ? owner->archiveName : std::string()), style);
    case 5: return box(Text(603), style);
    case 6: return box(Text(604), style);
    case 7: return box(Text(value1 ? 49387 : 49386), style);
    case 10: return box(Text(49388), style);
    case 11:
        // One error box in the owner's life, whether or not this code has a text.
        if (ErrorBoxOwners().insert(window).second) {
            // The box has just an OK button, whatever style the library passed, and its answer is
            // dropped because the case returns 1 either way.
            if (const win::UINT id = ZipErrorTextId(value1))
                box(Text(id), win::MB_OK);
        }
        return 1;
    // These kinds are answered with 0 and no box, whereas kinds not listed get 1.
    case 8:
    case 9:
    case 13: return 0;
    default: return 1;
    }
}
