// The control connection's command helpers and short operations: MDTM time
// texts, the ASCII-extension test, PORT/EPRT texts and passive replies, the
// raw command, SITE chmod and HELP, making a folder, renaming, moving files
// and folders, the MODE Z level and TYPE step before a transfer or listing,
// and the start of a folder listing.
//
// Threads: the members run on the connection's engine thread only; the free
// helpers are pure. Folder changes are sent to the main window with a heap
// copy of the folder that the receiver frees.
#include "ftpengine/commandhelpers.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/stat.h>
#include <unistd.h>

#include "ftpengine/controlsocket.h"
#include "ftpengine/enginehost.h"
#include "ftpengine/ftprecords.h"
#include "ftpengine/pathtext.h"
#include "platform/base/messages.h"
#include "platform/base/winsock.h"
#include "shared/ftpmessages.h"

namespace {

// Prefix of the failure lines. A command word follows, then kUnsafeArgument when the text was
// refused before sending, as in "Fail FTP Command: MKD (line break in the argument)".
const char* const kFailCommand = "Fail FTP Command: ";
const char* const kUnsafeArgument = " (line break in the argument)";

bool IsPositive(int code) {
    return code >= 200 && code <= 299;
}

// Takes 3xx replies too, unlike IsPositive. OnTypeReply uses it for the replies to the MODE Z
// switch and its level.
bool IsAccepted(int code) {
    return code >= 200 && code <= 399;
}

// Works on lengths rather than terminators, so MatchAsciiExtension can compare a slice from the
// middle of its list. The casts matter because tolower is undefined for negative char values,
// which bytes above 127 can be.
bool EqualNoCase(const char* a, std::size_t aLength, const char* b, std::size_t bLength) {
    if (aLength != bLength)
        return false;
    for (std::size_t i = 0; i < aLength; ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

bool EqualNoCase(const std::string& a, const char* b) {
    return EqualNoCase(a.data(), a.size(), b, std::strlen(b));
}

// The copy is made after the window check, so nothing is allocated when there is no window to take
// it over.
void SendFolderChanged(win::HTREEITEM accountItem, const std::string& path) {
    win::HWND mainWindow = GetEngineHost().MainWindow();
    if (!mainWindow)
        return;
    win::SendMessage(mainWindow, WM_FTP_FOLDER_CHANGED, reinterpret_cast<win::WPARAM>(accountItem),
                     reinterpret_cast<win::LPARAM>(::strdup(path.c_str())));
}

// One byte of a PASV address: optional blanks, then one to three digits.
bool ParseAddressByte(const std::string& text, int& value) {
    std::size_t i = 0;
    while (i < text.size() && text[i] == ' ')
        ++i;
    // At most three characters may remain after the blanks, which keeps value at 999 or less and
    // rules out overflow. " 12" gives 12; "0012", "12 " and an empty piece are refused, and "256"
    // fails the final range check.
    if (i == text.size() || text.size() - i > 3)
        return false;
    value = 0;
    for (; i < text.size(); ++i) {
        if (!std::isdigit(static_cast<unsigned char>(text[i])))
            return false;
        value = value * 10 + (text[i] - '0');
    }
    return value <= 255;
}

// The host a passive data connection may go to: the server the control
// connection reaches. Through a SOCKS/HTTP proxy whose target was given by
// name the layer knows no address; the data tunnel then goes to that name.
bool ServerAddress(CControlSocket& socket, std::string& host) {
    win::UINT port = 0;
    if (socket.GetPeerAddressText(host, port))
        return true;
    if (socket.m_pProxyLayer && !socket.m_strConnectHost.empty()) {
        host = socket.m_strConnectHost;
        return true;
    }
    return false;
}

// An IPv4 address text for "Port IP": dotted, else the host name's first
// address; false when it does not resolve.
bool ResolveIpv4(const std::string& name, in_addr& address) {
    // A dotted address is taken as it stands, without a name lookup.
    if (::inet_pton(AF_INET, name.c_str(), &address) == 1)
        return true;
    win::ADDRINFOA hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    win::ADDRINFOA* found = nullptr;
    if (win::getaddrinfo(name.c_str(), nullptr, &hints, &found) != 0 || !found)
        return false;
    // The AF_INET hint limits the results to IPv4, which is what makes this cast valid. The
    // address is copied out before the list is freed.
    address = reinterpret_cast<const sockaddr_in*>(found->ai_addr)->sin_addr;
    win::freeaddrinfo(found);
    return true;
}

// Returns the first IPv6 address of a name or literal as text, or an empty text when there is
// none. The service "1024" merely fills the port of the result, which is not read here.
std::string ResolveIpv6Text(const std::string& name) {
    win::ADDRINFOA hints{};
    hints.ai_family = AF_INET6;
    hints.ai_socktype = SOCK_STREAM;
    win::ADDRINFOA* found = nullptr;
    if (win::getaddrinfo(name.c_str(), "1024", &hints, &found) != 0 || !found)
        return {};
    char text[INET6_ADDRSTRLEN] = {};
    const auto* address = reinterpret_cast<const sockaddr_in6*>(found->ai_addr);
    std::string result;
    if (::inet_ntop(AF_INET6, &address->sin6_addr, text, sizeof text))
        result = text;
    win::freeaddrinfo(found);
    return result;
}

} // namespace

// ---- Free helpers

std::int64_t UtcFromTm(const std::tm& t) {
    // timegm reads the fields as UTC directly; no local zone (with its
    // daylight-saving rules and historic offsets) takes part.
    std::tm copy = t;
    copy.tm_isdst = 0;
    // timegm normalises the structure it is given, hence the copy of the caller's fields.
    return static_cast<std::int64_t>(::timegm(&copy));
}

// Reads YYYYMMDDhhmmss as UTC seconds, with the digits at the start of the text, so a reply code
// must already be gone. Text after the seconds, such as a fraction, is ignored. Unreadable input
// gives -1.
std::int64_t ParseMdtmTime(const char* text) {
    if (!text)
        return -1;
    int year = 0;
    int read = 0;
    if (std::sscanf(text, "%4d%n", &year, &read) != 1)
        return -1;
    // For "191000131..." the first read gives 1910, the second takes five digits and gives 19100,
    // and 19100 - 17100 = 2000. The second read also sets read to 5, so the month is parsed from
    // behind the longer year. Four leading digits select this branch, so it covers 19100 to 19109.
    if (year == 1910) {
        // "19100" and on: a server that wrote the year 2000 as 19100.
        if (std::sscanf(text, "%5d%n", &year, &read) != 1)
            return -1;
        if (year > 19099)
            year -= 17100;
    }
    int month = 0, day = 0, hour = 0, minute = 0, second = 0;
    if (std::sscanf(text + read, "%2d%2d%2d%2d%2d", &month, &day, &hour, &minute, &second) != 5)
        return -1;
    std::tm t{};
    // std::tm counts years from 1900 and months from 0.
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    t.tm_hour = hour;
    t.tm_min = minute;
    t.tm_sec = second;
    return UtcFromTm(t);
}

// Compares the name's text from its last dot with the text from the last dot of each entry in a
// list separated by semicolons, ignoring case. With "*.txt;*.htm", "README.TXT" matches through
// ".txt"; what stands before an entry's dot does not count. A name without a dot never matches,
// and entries without one are passed over.
win::BOOL MatchAsciiExtension(const char* list, const char* name) {
    if (!list || !name)
        return win::FALSE;
    const char* nameDot = std::strrchr(name, '.');
    if (!nameDot)
        return win::FALSE;
    const std::size_t nameLength = std::strlen(nameDot);
    const char* entry = list;
    while (*entry) {
        const char* end = std::strchr(entry, ';');
        if (!end)
            end = entry + std::strlen(entry);
        const char* entryDot = nullptr;
        for (const char* p = entry; p < end; ++p)
            if (*p == '.')
                entryDot = p;
        if (entryDot && EqualNoCase(entryDot, static_cast<std::size_t>(end - entryDot), nameDot, nameLength))
            return win::TRUE;
        // Steps over the semicolon, or stays on the terminator so that the loop ends. An empty
        // entry has end equal to entry and still moves on by one.
        entry = *end ? end + 1 : end;
    }
    return win::FALSE;
}

std::string CutForLog(const std::string& text, std::size_t limit) {
    if (text.size() <= limit)
        return text;
    std::size_t end = limit;
    // Moves the cut back to the start of a UTF-8 character, so none is split. text[end] is the
    // first byte dropped: with "abcdé" (6 bytes) and limit 5 it is a continuation byte, end falls
    // to 4, and the result is "abcd [... 2 more bytes]". The note comes on top of the limit.
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80)
        --end;
    return text.substr(0, end) + " [... " + std::to_string(text.size() - end) + " more bytes]";
}

// The name must match exactly, including case, and the first match wins. A result of 0 means
// either no such entry or an entry whose Time is 0.
std::int64_t FindFileTime(const std::string& name, const FileEntry* list) {
    for (const FileEntry* entry = list; entry; entry = entry->Next)
        if (entry->Name == name)
            return entry->Time;
    return 0;
}

// ---- Helpers of the connection

std::string CControlSocket::GetFileTimeText(const std::string& path) {
    // The file is opened for reading, so one that exists but cannot be read gives an empty text as
    // well. The result is the modification time in UTC in the layout ParseMdtmTime reads, such as
    // "20240131235959".
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return {};
    struct stat info {};
    const bool haveTime = ::fstat(fd, &info) == 0;
    ::close(fd);
    std::tm utc{};
    if (!haveTime || !::gmtime_r(&info.st_mtime, &utc))
        return {};
    char text[32];
    std::snprintf(text, sizeof text, "%4d%02d%02d%02d%02d%02d", utc.tm_year + 1900, utc.tm_mon + 1, utc.tm_mday,
                  utc.tm_hour, utc.tm_min, utc.tm_sec);
    return text;
}

// The whole text must equal one of these, apart from case. A listing that merely contains such a
// sentence, or has a line end after it, does not count.
win::BOOL CControlSocket::IsEmptyListingText(const std::string& text) {
    return EqualNoCase(text, "No members found.") || EqualNoCase(text, "No data sets found.") ||
           EqualNoCase(text, "No files found.");
}

// Writes the active mode command for port in the form the connection's address family needs. When
// FALSE is returned, command is left unchanged.
win::BOOL CControlSocket::BuildPortCommand(std::string& command, win::UINT port) {
    char portText[32];
    switch (GetFamily()) {
    case AF_INET: {
        std::string address;
        in_addr announced{};
        if (!m_strPortIp.empty() && ResolveIpv4(m_strPortIp, announced)) {
            // s_addr is in network byte order, so its bytes in memory are already in dotted order
            // on any machine.
            const auto* bytes = reinterpret_cast<const unsigned char*>(&announced.s_addr);
            char text[32];
            std::snprintf(text, sizeof text, "%d,%d,%d,%d", bytes[0], bytes[1], bytes[2], bytes[3]);
            address = text;
        } else {
            // No "Port IP", or one that does not resolve: our own address.
            win::UINT localPort = 0;
            // Only the address is used from this call. The port announced is the caller's, and
            // localPort is dropped.
            if (!GetLocalAddressText(address, localPort)) {
                LogMessage("Failed to get socket address ", 1);
                return win::FALSE;
            }
            for (char& c : address)
                if (c == '.')
                    c = ',';
        }
        // PORT carries the port as two bytes: 50000 becomes 195 and 80, since 195 * 256 + 80 =
        // 50000, giving "PORT 192,168,1,5,195,80" for 192.168.1.5.
        std::snprintf(portText, sizeof portText, ",%u,%u", port / 256, port % 256);
        command = "PORT " + address + portText;
        return win::TRUE;
    }
    case AF_INET6: {
        std::string address;
        if (!m_strPortIp.empty()) {
            address = ResolveIpv6Text(m_strPortIp);
        } else {
            win::UINT localPort = 0;
            if (!GetLocalAddressText(address, localPort))
                return win::FALSE;
        }
        std::snprintf(portText, sizeof portText, "|%u|", port);
        // The 2 is EPRT's number for IPv6. The finished command looks like "EPRT
        // |2|2001:db8::5|50000|".
        command = "EPRT |2|" + address + portText;
        return win::TRUE;
    }
    default:
        return win::FALSE;
    }
}

// The address family, not the reply code, decides which form is expected between the first pair of
// brackets. port and host may each be null and are written after every check has passed, so a
// refused reply leaves them as they were.
win::BOOL CControlSocket::ParsePassiveReply(const std::string& reply, int* port, std::string* host) {
    const std::size_t open = reply.find('(');
    const std::size_t close = reply.find(')');
    if (open == std::string::npos || close == std::string::npos || close <= open)
        return win::FALSE;
    std::string inner = reply.substr(open + 1, close - open - 1);
    const int family = GetFamily();
    if (family == AF_INET) {
        // Six one-digit numbers with five commas take 11 characters, so the brackets of a usable
        // reply are at least 12 apart.
        if (close - open <= 11)
            return win::FALSE;
        for (char& c : inner)
            if (c == ',')
                c = '.';
        std::size_t dots = 0;
        for (char c : inner)
            dots += c == '.';
        if (dots != 5)
            return win::FALSE;
        // Six numbers of 0-255 each, the address too (although the data
        // connection goes to the server anyway): anything else is garbage.
        int numbers[6] = {};
        std::size_t from = 0;
        for (int& number : numbers) {
            // After the fifth dot find returns npos, and min turns that into the end of the text.
            // The count of five dots above guarantees that there are exactly six pieces and that
            // from stays within the text.
            const std::size_t dot = std::min(inner.find('.', from), inner.size());
            if (!ParseAddressByte(inner.substr(from, dot - from), number))
                return win::FALSE;
            from = dot + 1;
        }
        const std::size_t last = inner.rfind('.');
        const std::size_t before = inner.rfind('.', last - 1);
        const int high = numbers[4], low = numbers[5];
        if (high == 0 && low == 0)
            return win::FALSE; // no port to connect to
        // The data connection goes to the server we talk to: a reply naming
        // another host is not followed.
        std::string server;
        if (!ServerAddress(*this, server))
            return win::FALSE;
        const std::string named = inner.substr(0, before);
        if (port)
            *port = high * 256 + low;
        if (host)
            *host = named == server ? named : server;
        return win::TRUE;
    }
    if (family == AF_INET6) {
        // "(|||port|)": the three delimiters, the port, the closing one.
        if (inner.size() < 3)
            return win::FALSE;
        std::size_t i = 3;
        long value = 0;
        const std::size_t digitsFrom = i;
        // Reading stops after six digits, so value cannot overflow before the range check. In
        // "|||50000|" the digits start at index 3 and the loop stops at the closing delimiter; a
        // seventh digit would stand where that delimiter must be and refuse the reply.
        while (i < inner.size() && std::isdigit(static_cast<unsigned char>(inner[i])) && i - digitsFrom < 6)
            value = value * 10 + (inner[i++] - '0');
        if (i == digitsFrom || i >= inner.size() || inner[i] != '|' || value > 65535 || value == 0)
            return win::FALSE;
        // This form of reply names just a port, so the host has to come from the control
        // connection.
        std::string server;
        if (!ServerAddress(*this, server))
            return win::FALSE;
        if (port)
            *port = static_cast<int>(value);
        if (host)
            *host = server;
        return win::TRUE;
    }
    return win::FALSE;
}

// Stores the port and host of a 227 or 229 reply for the data connection. Any other code returns
// false without a log line, while a 227 or 229 that cannot be parsed is logged. In both cases the
// stored port and host keep their earlier values.
bool CControlSocket::TakePassiveReply(int code, const std::string& text) {
    if (code != 227 && code != 229)
        return false;
    if (ParsePassiveReply(text, &m_nPasvPort, &m_strPasvHost))
        return true;
    LogMessage("Unusable passive mode reply: " + CutForLog(text, kMaxLoggedReply), 1);
    return false;
}

// Switching on needs the server's support as well as the wish for it. Switching off depends on the
// wish alone.
win::BOOL CControlSocket::NeedModeZToggle() const {
    if (m_bModeZOn)
        return !m_bModeZWanted;
    return m_bServerModeZ && m_bModeZWanted;
}

// m_nModeZLevelSet is the level the server last accepted, so the OPTS command is due only while
// MODE Z is on and that level differs from the wanted one.
win::BOOL CControlSocket::NeedModeZLevel() const {
    return m_bModeZOn && m_nModeZLevelSet != m_nModeZLevel;
}

// ---- Raw command, SITE chmod, HELP

void CControlSocket::SendQuote(const std::string& line) {
    // A line break would end the command early and make the server read the rest as another one. A
    // refused line still ends the operation, because no reply will come to do it.
    if (!IsSafeCommandText(line)) {
        LogMessage(std::string(kFailCommand) + "QUOTE" + kUnsafeArgument, 1);
        OperationDone();
        return;
    }
    SetOperation(kOpRaw);
    SendCommand(line, "");
}

void CControlSocket::SendSiteChmod(const std::string& value, const std::string& name) {
    if (!IsSafeCommandText(value) || !IsSafeCommandText(name)) {
        LogMessage(std::string(kFailCommand) + "QUOTE" + kUnsafeArgument, 1);
        OperationDone();
        return;
    }
    SetOperation(kOpRaw);
    // The name goes last and unquoted, as in "SITE chmod 644 my file.txt". Replies go the way of a
    // raw command, which is why the refusal above is logged as QUOTE.
    SendCommand("SITE chmod", value + " " + name);
}

void CControlSocket::SendHelp() {
    SetOperation(kOpRaw);
    SendCommand("HELP", "");
}

void CControlSocket::OnQuoteReply(int code) {
    if (m_nOpState != 0)
        return;
    // A 3xx reply counts as a failure here: nothing further is sent that could complete it. The
    // operation ends either way.
    if (!IsPositive(code))
        LogMessage(std::string(kFailCommand) + "QUOTE", 1);
    OperationDone();
}

// ---- Make a folder

void CControlSocket::StartMkd(const std::string& path) {
    if (!IsSafeCommandText(path)) {
        LogMessage(std::string(kFailCommand) + "MKD" + kUnsafeArgument, 1);
        OperationDone();
        return;
    }
    m_strRenameFrom = path;
    SetOperation(kOpMkd);
    SendCommand("MKD", path);
}

void CControlSocket::OnMkdReply(int code) {
    if (m_nOpState != 0)
        return;
    // 257 is the standard reply to MKD, and 250 is taken as success too. Any other code, even
    // another 2xx, is reported as a failure.
    if (code == 250 || code == 257) {
        OperationDone();
        // Sent after OperationDone, so the operation has already been ended when the main window
        // handles the change.
        SendFolderChanged(m_hAccountItem, m_strCurrentPath);
        return;
    }
    LogMessage(std::string(kFailCommand) + "MKD", 1);
    OperationDone();
}

// ---- Rename, move a folder

void CControlSocket::StartRename(const std::string& from, const std::string& to) {
    StartRenamePair(from, to, kOpRename, "RENAME");
}

void CControlSocket::OnRenameReply(int code) {
    // Runs for the replies to both RNFR and RNTO. RenamePairDone returns true for a successful
    // RNTO alone, so the folder change is reported once.
    if (RenamePairDone(code, "RENAME"))
        SendFolderChanged(m_hAccountItem, m_strCurrentPath);
}

void CControlSocket::StartMoveFolder(const std::string& from, const std::string& to) {
    StartRenamePair(from, to, kOpMoveFolder, "RENAMEDIR");
}

void CControlSocket::OnRenameFolderReply(int code) {
    if (!RenamePairDone(code, "RENAMEDIR"))
        return;
    // For "/pub/new/docs" the holder is "/pub/new". A target without any slash names no holder, so
    // nothing is reported for it.
    const std::size_t slash = m_strRenameTo.rfind('/');
    if (slash == std::string::npos)
        return;
    // The folder that now holds the moved one; a folder moved to the top
    // is held by the root.
    const std::string holder = slash == 0 ? std::string("/") : m_strRenameTo.substr(0, slash);
    SetCurrentPath(holder);
    SendFolderChanged(m_hAccountItem, holder);
}

void CControlSocket::StartRenamePair(const std::string& from, const std::string& to, int operation,
                                     const char* word) {
    // Both names are checked before RNFR goes out, although the second is not sent until the
    // server has answered the first.
    if (!IsSafeCommandText(from) || !IsSafeCommandText(to)) {
        LogMessage(std::string(kFailCommand) + word + kUnsafeArgument, 1);
        OperationDone();
        return;
    }
    m_strRenameFrom = from;
    m_strRenameTo = to;
    SetOperation(operation);
    SendCommand("RNFR", from);
}

// Moves the pair on by one reply: 350 in state 0 sends RNTO, and 250 in state 1 completes the
// rename. Any other code in these two states logs the failure and ends the operation. False means
// either "not finished yet" or "failed", so callers act on true alone.
bool CControlSocket::RenamePairDone(int code, const char* word) {
    if (m_nOpState == 0 && code == 350) {
        m_nOpState = 1;
        SendCommand("RNTO", m_strRenameTo);
        return false;
    }
    if (m_nOpState > 1)
        return false;
    const bool renamed = m_nOpState == 1 && code == 250;
    if (!renamed)
        LogMessage(std::string(kFailCommand) + word, 0);
    OperationDone();
    return renamed;
}

// ---- Move files

void CControlSocket::StartMoveFiles(std::vector<std::string>* names, const std::string& target) {
    // This method takes over names: it is deleted here and on the refusal below, and otherwise
    // becomes m_pRenameList, which NextMoveFile deletes once it is empty.
    if (!names || names->empty()) {
        delete names;
        // Nothing to move: the engine must not stay busy waiting for it.
        OperationDone();
        return;
    }
    // Every name is checked before the first command, so an unusable one further down cannot stop
    // the move halfway.
    bool safe = IsSafeCommandText(target);
    for (const std::string& name : *names)
        safe = safe && IsSafeCommandText(name);
    if (!safe) {
        delete names;
        LogMessage(std::string(kFailCommand) + "RNTO" + kUnsafeArgument, 1);
        OperationDone();
        return;
    }
    // A move that failed leaves its remaining names in the list, and they are dropped here before
    // the new list takes their place.
    delete m_pRenameList;
    m_strRenameTo = target;
    m_pRenameList = names;
    m_strRenameFrom = m_pRenameList->front();
    m_pRenameList->erase(m_pRenameList->begin());
    SetOperation(kOpMoveFiles);
    SendCommand("RNFR", m_strRenameFrom);
}

// Starts the next file of the list, or finishes the move when none is left, reporting the folder
// change once for the whole list. TRUE covers both cases; FALSE means there is no list.
win::BOOL CControlSocket::NextMoveFile() {
    if (!m_pRenameList)
        return win::FALSE;
    if (m_pRenameList->empty()) {
        delete m_pRenameList;
        m_pRenameList = nullptr;
        OperationDone();
        SendFolderChanged(m_hAccountItem, m_strCurrentPath);
        return win::TRUE;
    }
    m_strRenameFrom = m_pRenameList->front();
    m_pRenameList->erase(m_pRenameList->begin());
    SetOperation(kOpMoveFiles);
    SendCommand("RNFR", m_strRenameFrom);
    return win::TRUE;
}

void CControlSocket::OnMoveFileReply(int code) {
    if (m_nOpState == 0 && code == 350) {
        // The file keeps its own name in the new folder: for "/a/b.txt" the part "b.txt" is joined
        // to the target. A name without a slash is used whole.
        std::size_t slash = m_strRenameFrom.rfind('/');
        std::string name = slash == std::string::npos ? m_strRenameFrom : m_strRenameFrom.substr(slash + 1);
        m_nOpState = 1;
        SendCommand("RNTO", JoinPathParts(m_strRenameTo, name, '/'));
        return;
    }
    if (m_nOpState == 1 && code == 250) {
        NextMoveFile();
        return;
    }
    // What moved stays moved; the rest of the list stays where it is.
    LogMessage(std::string(kFailCommand) + "RNTO", 0);
    OperationDone();
}

// ---- Start of a folder listing

void CControlSocket::StartList(const std::string& path) {
    if (!IsSafeCommandText(path)) {
        LogMessage(std::string(kFailCommand) + "CWD" + kUnsafeArgument, 1);
        OperationDone();
        return;
    }
    SetOperation(kOpList);
    m_nOpState = 1;
    std::string folder = path;
    // "/pub" becomes "/pub/" and "/" stays as it is. An empty path is left empty, since adding the
    // slash would turn it into the root.
    if (!folder.empty() && folder.back() != '/')
        folder += '/';
    SendCommand("CWD", folder);
}

// ---- MODE Z level and TYPE before a transfer or listing

void CControlSocket::OnTypeReply(const std::string&, int code) {
    // State 0 is the reply to the MODE switch. The same step serves switching on and off, so an
    // accepted reply flips the flag and a refused one leaves it. A level still to be set goes out
    // next, and its reply arrives in state 1.
    if (m_nOpState == 0) {
        if (IsAccepted(code))
            m_bModeZOn = !m_bModeZOn;
        if (NeedModeZLevel()) {
            m_nOpState = 1;
            SendCommand("OPTS MODE Z LEVEL " + std::to_string(m_nModeZLevel), "");
            return;
        }
    } else if (m_nOpState == 1) {
        // A refused level does not stop the job. It stays recorded as not set, and the transfer or
        // listing goes on.
        if (IsAccepted(code))
            m_nModeZLevelSet = m_nModeZLevel;
        m_nOpState = 0;
    } else {
        return;
    }

    FolderEntry* folder = m_pCurFolder;
    if (!folder) {
        ResetOperation(kResetFailure);
        return;
    }
    const bool download = folder->Direction == 1;
    if (folder->NeedsListing) {
        int next;
        // The order of these tests decides: a subfolder walk comes before a mirror scan, then a
        // delete, then a plain download job. An upload that fits none of the first three has no
        // listing to make and fails.
        if (folder->Subfolder)
            next = kOpWalkList;
        else if (m_nOptionSource == 2 && m_bMirrorScan)
            next = download ? kOpMirrorListDownload : kOpMirrorListUpload;
        else if (folder->Work1)
            next = kOpDeleteList;
        else if (download)
            next = kOpJobList;
        else {
            ResetOperation(kResetFailure);
            return;
        }
        SetOperation(next);
        SendCommand("TYPE", "A");
        return;
    }
    if (download) {
        const FileEntry* file = folder->CurrentFile;
        // Mode 1 sends every file as ASCII, mode 2 just those whose Work3 is 1. Everything else,
        // including mode 2 without a current file, goes as binary.
        const bool ascii = m_nTransferMode == 1 || (m_nTransferMode == 2 && file && file->Work3 == 1);
        SetOperation(kOpDownload);
        SendType(ascii ? "A" : "I");
        return;
    }
    SetOperation(kOpUpload);
    const FileEntry* file = folder->CurrentFile;
    SendType(file ? UploadCheckType(*file) : "I");
}
