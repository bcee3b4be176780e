// Application services: the widget-free part (see appservices.h).
#include "core/appservices.h"

#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "core/app.h"
#include "core/appfolders.h"
#include "core/corestrings.h"
#include "core/localpath.h"
#include "core/textutil.h"
#include "filemanager/viewoptions.h"
#include "platform/base/process.h"
#include "platform/base/clipboard.h"
#include "platform/base/memory.h"
#include "platform/base/modal.h"
#include "platform/base/messages.h"
#include "platform/base/printrecords.h"
#include "platform/base/resources.h"
#include "shared/viewercontext.h"

// Answers menu commands by handing files, pages and URL schemes to the desktop's opener, and
// supplies the helpers around that: measurement parsing and formatting, printer-change broadcasts,
// clipboard format numbers and file-name masks. A command goes to OnAppServiceCommand, which
// builds the target and passes it to OpenWithDesktop; OnUpdateAppServiceCommand decides separately
// whether some of those commands are enabled. ParseMeasurement and FormatTwips share the g_units
// table and the application's current unit, and LoadUnitNames replaces the table's abbreviations
// from the string table at start-up. The clipboard format globals hold 0 until
// RegisterClipboardFormats has run.
extern char** environ;

// A fixed answer: the running system is not asked.
int GetWindowsVersionClass() {
    return 6;
}

// Registered while the program's globals are initialized, so the number is there before a window
// can be told of a printer change.
win::UINT g_nPrinterChangedMessage = win::RegisterWindowMessage("HRBLPrinterChanged");
win::WORD g_cfEmbeddedObject = 0;
win::WORD g_cfRichTextFormat = 0;
win::UINT g_cfRichEditTextAndObjects = 0;
win::UINT g_cfPreferredDropEffect = 0;

// The list is built on the first call, which lets initializers in other source files use it in
// whatever order they run. Callers get the list itself and change it in place.
std::vector<win::HWND>& PrinterNotifyList() {
    static std::vector<win::HWND> list;
    return list;
}

namespace {
PrinterSelectionRefresher g_printerRefresher = nullptr;
}

// Passing null switches refreshing off; NotifyPrinterChanged then still tells the windows.
void SetPrinterSelectionRefresher(PrinterSelectionRefresher refresher) {
    g_printerRefresher = refresher;
}

// The refresh comes before the messages, so a window that reads the selection while handling its
// message finds the refreshed one. An existing viewer context takes precedence: its handles are
// refreshed and the application's own are left alone.
void CBriskBApp::NotifyPrinterChanged(win::BOOL refresh) {
    if (refresh && g_printerRefresher) {
        if (g_pViewerContext)
            g_printerRefresher(g_pViewerContext->DevMode, g_pViewerContext->DevNames);
        else
            g_printerRefresher(m_hDevMode, m_hDevNames);
    }
    // A copy: a window may leave the list while it is told.
    const std::vector<win::HWND> windows = PrinterNotifyList();
    // SendMessage returns only after the window has handled the message, and that handling may
    // destroy windows later in the copy. Hence the IsWindow test right before each send rather
    // than once up front. Windows that join the list during the round are not told.
    for (win::HWND hwnd : windows)
        if (win::IsWindow(hwnd))
            win::SendMessage(hwnd, g_nPrinterChangedMessage, 0, 0);
}

// Copies field by field, so a field added to the struct is lost on assignment until it is added
// here too.
MeasureUnit& MeasureUnit::operator=(const MeasureUnit& other) {
    m_nTPU = other.m_nTPU;
    m_nSmallDiv = other.m_nSmallDiv;
    m_nMediumDiv = other.m_nMediumDiv;
    m_nLargeDiv = other.m_nLargeDiv;
    m_nMinMove = other.m_nMinMove;
    m_nAbbrevID = other.m_nAbbrevID;
    m_bSpaceAbbrev = other.m_bSpaceAbbrev;
    m_strAbbrev = other.m_strAbbrev;
    return *this;
}

// The abbreviations are filled in by LoadUnitNames; until then they are the
// string table's texts, so the units work before start-up has run.
MeasureUnit g_units[kMeasureUnitCount] = {
    {1440, 180, 720, 1440, 90, 65169, win::FALSE, "\""},
    {568, 142, 284, 568, 142, 65189, win::TRUE, "cm"},
    {20, 120, 720, 720, 100, 65190, win::TRUE, "pt"},
    {240, 240, 1440, 1440, 120, 65201, win::TRUE, "pi"},
    {1440, 180, 720, 1440, 90, 65170, win::FALSE, "in"},
    {1440, 180, 720, 1440, 90, 65178, win::FALSE, "inch"},
    {1440, 180, 720, 1440, 90, 65179, win::FALSE, "inches"},
};

void CBriskBApp::RegisterClipboardFormats() {
    g_cfEmbeddedObject = static_cast<win::WORD>(win::RegisterClipboardFormat("Embedded Object"));
    g_cfRichTextFormat = static_cast<win::WORD>(win::RegisterClipboardFormat("Rich Text Format"));
    g_cfRichEditTextAndObjects = win::RegisterClipboardFormat("RichEdit Text and Objects");
    g_cfPreferredDropEffect = win::RegisterClipboardFormat("Preferred DropEffect");
}

// Packs the three names into one movable block: the DEVNAMES header, then driver, printer and
// port, each with its terminator. The offsets count from the start of the block. Returns null when
// a name is empty, the block would be too large or memory runs out; otherwise the caller owns the
// handle.
win::HGLOBAL CBriskBApp::CreateDevNames() {
    if (m_strDriverName.empty() || m_strPrinterName.empty() || m_strPortName.empty())
        return nullptr;
    // The 11 is the header's four 16-bit fields (8 bytes) plus three terminators. Names of 3, 6
    // and 3 characters give 23 bytes: offsets 8, 12 and 19, with the last name ending at 23.
    const std::size_t size = m_strDriverName.size() + m_strPrinterName.size() + m_strPortName.size() + 11;
    if (size > 0xFFFF) // the offsets are 16-bit
        return nullptr;
    win::HGLOBAL block = win::GlobalAlloc(win::GHND, size);
    if (!block)
        return nullptr;
    auto* bytes = static_cast<char*>(win::GlobalLock(block));
    auto* names = reinterpret_cast<win::DEVNAMES*>(bytes);
    names->wDriverOffset = sizeof(win::DEVNAMES);
    names->wDeviceOffset = static_cast<std::uint16_t>(names->wDriverOffset + m_strDriverName.size() + 1);
    names->wOutputOffset = static_cast<std::uint16_t>(names->wDeviceOffset + m_strPrinterName.size() + 1);
    names->wDefault = 0;
    std::memcpy(bytes + names->wDriverOffset, m_strDriverName.c_str(), m_strDriverName.size() + 1);
    std::memcpy(bytes + names->wDeviceOffset, m_strPrinterName.c_str(), m_strPrinterName.size() + 1);
    std::memcpy(bytes + names->wOutputOffset, m_strPortName.c_str(), m_strPortName.size() + 1);
    win::GlobalUnlock(block);
    return block;
}

// A text that cannot be loaded leaves the table's built-in abbreviation in place, so parsing and
// formatting keep working. The strings must be registered before the first lookup.
void CBriskBApp::LoadUnitNames() {
    RegisterCoreStrings();
    for (MeasureUnit& unit : g_units) {
        std::string text;
        if (win::LoadString(CoreModule(), unit.m_nAbbrevID, text))
            unit.m_strAbbrev = text;
    }
}

namespace {

// The cast to unsigned char is needed because toupper is undefined for negative values other than
// EOF, which a plain char above 127 can be.
bool EqualNoCase(const char* a, const std::string& b) {
    std::size_t n = std::strlen(a);
    if (n != b.size())
        return false;
    for (std::size_t i = 0; i < n; ++i)
        if (std::toupper(static_cast<unsigned char>(a[i])) != std::toupper(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

// An index outside the table falls back to the first entry, so a bad stored setting still yields a
// usable unit.
const MeasureUnit& CurrentUnit(int index) {
    return g_units[index >= 0 && index < kMeasureUnitCount ? index : 0];
}

} // namespace

// Reads a number and an optional unit and converts them to twips; without a unit the current one
// applies. "2.54 cm" gives 2.54 * 568 = 1442.72, rounded to 1443. On failure twips keeps its old
// value.
win::BOOL CBriskBApp::ParseMeasurement(const char* text, int& twips) {
    if (!text || !*text)
        return win::FALSE;
    char* end = nullptr;
    double read = std::strtod(text, &end);
    // Without a number in front there is nothing to measure ("cm" alone).
    if (end == text || !std::isfinite(read))
        return win::FALSE;
    while (*end == ' ' || *end == '\t')
        ++end;
    const float number = static_cast<float>(read);
    const MeasureUnit* unit = nullptr;
    if (!*end) {
        unit = &CurrentUnit(m_nMeasurementUnit);
    } else {
        // Everything left after the blanks must equal an abbreviation, ignoring case, so "2 cm "
        // with a trailing blank is refused. "in", "inch" and "inches" are separate table entries
        // with the same factor, which is how each spelling is accepted.
        for (const MeasureUnit& u : g_units) {
            if (EqualNoCase(end, u.m_strAbbrev)) {
                unit = &u;
                break;
            }
        }
        if (!unit)
            return win::FALSE;
    }
    double value = static_cast<double>(number) * unit->m_nTPU;
    // The cast below cuts toward zero, so half a twip is added away from zero first: -20.7 becomes
    // -21.2 and then -21. The range test has to come before the cast, since converting a double
    // that does not fit an int is undefined.
    value += value < 0 ? -0.5 : 0.5;
    if (value >= 2147483647.0 || value <= -2147483648.0) // would not fit the twips
        return win::FALSE;
    twips = static_cast<int>(value);
    return win::TRUE;
}

// Works out decimal digits by long division only to learn how many decimals are worth printing;
// the printed number, sign included, comes from snprintf. With 1440 twips to the unit, 2160 twips
// and two decimals give the digits 1, 5, 0, so one decimal is kept and "1.5" is printed.
void CBriskBApp::FormatTwips(std::string& output, int twips, int decimals) {
    const MeasureUnit& unit = CurrentUnit(m_nMeasurementUnit);
    const long long t = unit.m_nTPU;
    if (decimals < 0)
        decimals = 0;
    std::vector<int> digits(static_cast<std::size_t>(decimals) + 1);
    // Widened before taking the absolute value, because the smallest int has no positive
    // counterpart in an int.
    long long rest = std::llabs(static_cast<long long>(twips));
    digits[0] = static_cast<int>(rest / t);
    rest %= t;
    for (int i = 1; i <= decimals; ++i) {
        rest *= 10;
        digits[static_cast<std::size_t>(i)] = static_cast<int>(rest / t);
        rest %= t;
    }
    if (rest * 10 >= t / 2)
        ++digits[static_cast<std::size_t>(decimals)];
    // Carries a digit that has reached 10 to its left neighbour. At 1440 twips to the unit, 1439
    // twips with two decimals go from 0, 9, 10 to 1, 0, 0, so no decimals remain and "1" is
    // printed.
    for (int i = decimals; i > 0; --i) {
        if (digits[static_cast<std::size_t>(i)] < 10)
            break;
        digits[static_cast<std::size_t>(i)] -= 10;
        ++digits[static_cast<std::size_t>(i - 1)];
    }
    int precision = decimals;
    while (precision > 0 && digits[static_cast<std::size_t>(precision)] == 0)
        --precision;
    char number[64];
    std::snprintf(number, sizeof number, "%.*f", precision, static_cast<double>(twips) / static_cast<double>(t));
    output = number;
    if (unit.m_bSpaceAbbrev)
        output += ' ';
    output += unit.m_strAbbrev;
}

// Nothing is dialled; the stored connection is only cleared.
void CBriskBApp::OnDialUp() {
    m_dwDialUpConnection = 0;
}

namespace {

// Walks the colon-separated PATH and stops at the first folder where the program may be executed.
// Empty entries, as in "/usr/bin::/bin", are skipped, and an unset PATH counts as not found.
bool OnPath(const char* program) {
    const char* path = std::getenv("PATH");
    if (!path)
        return false;
    std::string folders(path);
    std::size_t start = 0;
    while (start <= folders.size()) {
        std::size_t end = folders.find(':', start);
        if (end == std::string::npos)
            end = folders.size();
        std::string folder = folders.substr(start, end - start);
        if (!folder.empty() && ::access(PathJoin(folder, program).c_str(), X_OK) == 0)
            return true;
        start = end + 1;
    }
    return false;
}


// The maker's pages; .example addresses until the product has its own.
constexpr const char* kSupportPage = "https://www.harborline.example/support";
constexpr const char* kUpdatePage = "https://www.harborline.example/update";

} // namespace

// TRUE means that the opener was started, not that it could show the target. The target is a
// single argument and no shell reads it, so blanks and quotes in a path need no escaping.
win::BOOL OpenWithDesktop(const std::string& target) {
    if (target.empty())
        return win::FALSE;
    char program[] = "xdg-open";
    char* argv[] = {program, const_cast<char*>(target.c_str()), nullptr};
    // The action list closes descriptors from 3 upward in the child, so the opener keeps standard
    // input, output and error but does not hold our other files and sockets open.
    posix_spawn_file_actions_t actions;
    if (::posix_spawn_file_actions_init(&actions) != 0)
        return win::FALSE;
    ::posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    pid_t pid = -1;
    // posix_spawnp returns the error code itself instead of setting errno, and pid is meaningful
    // only when that code is 0.
    const int rc = ::posix_spawnp(&pid, program, &actions, nullptr, argv, environ);
    ::posix_spawn_file_actions_destroy(&actions);
    if (rc != 0)
        return win::FALSE;
    // An exited child stays a zombie until someone waits for it. The wait is handed over so that
    // this call need not last as long as the opener.
    win::ReapInBackground(pid);
    return win::TRUE;
}

std::string GetReadmePath() {
    return PathJoin(GetProgramFolder(), "readme.html");
}

std::string GetSupportPageAddress() {
    return kSupportPage;
}

std::string GetUpdateTypeCode() {
    return std::string("000") + "000" + "001";
}

std::string GetUpdateLanguage() {
    return "eng";
}

// The string table supplies the version and build, so it must be registered first. The result has
// the form "?app=hrbl&type=000000001&ver=...&build=...&lang=eng" after the page address.
std::string GetUpdatePageAddress() {
    RegisterCoreStrings();
    return std::string(kUpdatePage) + "?app=hrbl&type=" + GetUpdateTypeCode() + "&ver=" + LoadTextString(47924) +
           "&build=" + LoadTextString(47925) + "&lang=" + GetUpdateLanguage();
}

std::string GetHelpIndexPath() {
    return PathJoin(GetProgramFolder(), "help/index.html");
}

// Each context has a page named by its decimal number: 1205 gives "help/1205.html" in the program
// folder.
std::string GetHelpContextPath(win::DWORD contextId) {
    return PathJoin(GetProgramFolder(), "help/" + std::to_string(contextId) + ".html");
}

// The file is checked first because OpenWithDesktop reports only whether the opener started; a
// missing page would otherwise bring no message from us. A folder of that name counts as missing
// too.
void ShowHelpPage(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
        OpenWithDesktop(path);
        return;
    }
    const std::string text = "The help page " + path + " is not installed.";
    win::AfxMessageBox(text.c_str(), win::MB_OK | win::MB_ICONINFORMATION);
}

void ShowHelpContext(win::DWORD contextId) {
    ShowHelpPage(GetHelpContextPath(contextId));
}

// TRUE says that the command belongs here, even when its opener failed to start, since those
// results are dropped. FALSE leaves the command to the caller.
win::BOOL OnAppServiceCommand(win::UINT id) {
    switch (id) {
    // The desktop's default mail and news programs take their URL schemes.
    case ID_APP_MAIL: OpenWithDesktop("mailto:"); return win::TRUE;
    case ID_APP_NEWS: OpenWithDesktop("news:"); return win::TRUE;
    // No call program or address book of the desktop is known here: both
    // commands stay disabled, and do nothing when reached anyway.
    case ID_APP_INTERNET_CALL:
    case ID_APP_CONTACTS: return win::TRUE;
    case ID_APP_DIAL_UP: TheApp().OnDialUp(); return win::TRUE;
    case ID_APP_README: OpenWithDesktop(GetReadmePath()); return win::TRUE;
    case ID_APP_SUPPORT_PAGE: OpenWithDesktop(GetSupportPageAddress()); return win::TRUE;
    case ID_APP_CHECK_UPDATE: OpenWithDesktop(GetUpdatePageAddress()); return win::TRUE;
    default: return win::FALSE;
    }
}

// The readme, support and update commands are not decided here: they return FALSE with enabled
// untouched, although OnAppServiceCommand carries them out. PATH is searched anew on each call for
// mail or news.
win::BOOL OnUpdateAppServiceCommand(win::UINT id, win::BOOL& enabled) {
    switch (id) {
    case ID_APP_MAIL:
    case ID_APP_NEWS: enabled = OnPath("xdg-open") ? win::TRUE : win::FALSE; return win::TRUE;
    case ID_APP_INTERNET_CALL:
    case ID_APP_CONTACTS:
    // Dial-up: the connection is permanent, so there is never anything to dial.
    case ID_APP_DIAL_UP: enabled = win::FALSE; return win::TRUE;
    default: return win::FALSE;
    }
}

// Puts the local time between name and extension: "run.log" becomes "run
// (YYYY-MM-DD_hh-mm-ss).log". Times within the same second give the same name, so the result is
// not guaranteed to be unique.
void AppendTimestampToName(std::string& path, std::time_t time) {
    std::size_t nameStart = PathNameOffset(path);
    std::size_t dot = path.rfind('.');
    std::string extension;
    // A dot before the name belongs to a folder, as in "/logs.d/run", and must not be cut off as
    // an extension. For "/x/.profile" the whole name is the extension; the path then ends in '/',
    // so no blank is put before the stamp.
    if (dot != std::string::npos && dot >= nameStart) {
        extension = path.substr(dot);
        path.erase(dot);
    }
    if (!path.empty() && path.back() != '/')
        path += ' ';
    std::tm local{};
    ::localtime_r(&time, &local);
    char stamp[64];
    std::snprintf(stamp, sizeof stamp, "(%04u-%02u-%02u_%02u-%02u-%02u)", static_cast<unsigned>(local.tm_year + 1900),
                  static_cast<unsigned>(local.tm_mon + 1), static_cast<unsigned>(local.tm_mday),
                  static_cast<unsigned>(local.tm_hour), static_cast<unsigned>(local.tm_min),
                  static_cast<unsigned>(local.tm_sec));
    path += stamp;
    path += extension;
}

void GetSchedulerPath(std::string& path) {
    path = PathJoin(GetProgramFolder(), "hrblsche");
}

namespace {

// One mask against the name, both upper-cased: a failed literal character
// restarts the mask without going back in the name, and a '*' skips to the
// next occurrence of the character after it (so a trailing '*' matches
// nothing). "*.*" and "*" match every name.
bool MatchOneMask(const std::string& maskText, const std::string& nameText) {
    // These two need their own test, because the loop below would look for a real dot for "*.*"
    // and would refuse a lone "*".
    if (maskText == "*.*" || maskText == "*")
        return true;
    std::string mask = maskText, name = nameText;
    for (char& c : mask)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    for (char& c : name)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    // "*.TXT" against "A.B.TXT": the star stops at the first dot, T fails on B, the mask restarts
    // at the second dot and the rest matches. Because of the restart, "B.TXT" also matches
    // "AB.TXT". The loop ends because a restart always moves forward in the name.
    std::size_t i = 0, j = 0;
    for (;;) {
        if (i == mask.size())
            return j == name.size();
        const char m = mask[i];
        if (m == '?') {
            if (j == name.size())
                return false;
            ++i;
            ++j;
        } else if (m == '*') {
            if (j == name.size())
                return false;
            // The character after the star is sought literally, even when it is '?' or '*', so
            // "*?" needs a real question mark in the name.
            ++i;
            const char next = i < mask.size() ? mask[i] : '\0';
            while (j < name.size() && name[j] != next)
                ++j;
            if (j == name.size())
                return false;
        } else if (j == name.size()) {
            return false;
        } else if (m == name[j]) {
            ++i;
            ++j;
        } else {
            ++j;
            i = 0;
        }
    }
}

} // namespace

// Tries the masks from left to right and stops at the first match. In "*.bak;*.tmp" only "*.bak"
// is tried; "*.bak;*.tmp;" tries both. An empty list matches nothing.
win::BOOL MatchMaskList(const char* fileName, const std::string& maskList) {
    if (!fileName)
        return win::FALSE;
    const std::string name(fileName);
    std::size_t start = 0;
    // Only masks followed by ';' count: what comes after the last one is left out.
    for (std::size_t semi = maskList.find(';'); semi != std::string::npos; semi = maskList.find(';', start)) {
        if (MatchOneMask(maskList.substr(start, semi - start), name))
            return win::TRUE;
        start = semi + 1;
    }
    return win::FALSE;
}

// Reads the skip option at each call, so a changed setting applies from the next name on.
win::BOOL MatchMaskList(const char* fileName) {
    return MatchMaskList(fileName, g_optViewSkipFile);
}
