// Program options: defaults of an empty store in each start mode, the save
// order as the registry enumerates it, the machine-wide copy and what a
// service instance (a second process) reads back.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "core/app.h"
#include "core/appfolders.h"
#include "core/options.h"
#include "core/scrambler.h"
#include "filemanager/viewoptions.h"
#include "platform/base/folders.h"
#include "platform/base/registry.h"
#include "shared/viewercontext.h"
#include "tests/fakes/fakes.h"

namespace {

// SetRegistryKey("Orvane") and the profile name "Harborline" in the fixture's SetUp lead to this
// path under HKEY_CURRENT_USER. The three texts must change together, or the enumerating checks
// look at a key the program does not write.
constexpr const char* kProfileKey = "Software\\Orvane\\Harborline";

// Returns the names of a key's direct sub-keys in the order the registry enumerates them,
// unsorted, so that callers can check the order of writing. A key that cannot be opened gives an
// empty list, the same as a key without sub-keys.
std::vector<std::string> SubKeys(win::HKEY root, const std::string& path) {
    std::vector<std::string> names;
    win::HKEY key = nullptr;
    if (win::RegOpenKeyEx(root, path.c_str(), 0, win::KEY_READ, &key) != win::ERROR_SUCCESS)
        return names;
    for (win::DWORD i = 0;; ++i) {
        char name[256];
        // The length is both input and output: the buffer size goes in, the length of the name
        // comes out. It has to be set afresh for each index, or a short name would shrink the room
        // for the next one.
        win::DWORD cch = sizeof name;
        // Any failure ends the loop, not just the end of the list; a name that did not fit the
        // buffer would cut the result short here.
        if (win::RegEnumKeyEx(key, i, name, &cch, nullptr, nullptr, nullptr, nullptr) != win::ERROR_SUCCESS)
            break;
        names.emplace_back(name, cch);
    }
    win::RegCloseKey(key);
    return names;
}

// The counterpart of SubKeys for a key's values: names in enumeration order, with type and data
// left unread. It does not go down into sub-keys, and a key that cannot be opened again gives an
// empty list.
std::vector<std::string> ValueNames(win::HKEY root, const std::string& path) {
    std::vector<std::string> names;
    win::HKEY key = nullptr;
    if (win::RegOpenKeyEx(root, path.c_str(), 0, win::KEY_READ, &key) != win::ERROR_SUCCESS)
        return names;
    for (win::DWORD i = 0;; ++i) {
        char name[256];
        win::DWORD cch = sizeof name;
        // As in SubKeys, cch comes back as the length of the name, which is why the string is
        // built from pointer and length.
        if (win::RegEnumValue(key, i, name, &cch, nullptr, nullptr, nullptr, nullptr) != win::ERROR_SUCCESS)
            break;
        names.emplace_back(name, cch);
    }
    win::RegCloseKey(key);
    return names;
}

// Stores the text as it is given. A test that wants a password read back has to pass it through
// ScramblePassword first.
void PutProfileString(const char* section, const char* entry, const std::string& value) {
    TheApp().WriteProfileString(section, entry, value.c_str());
}

// The options, the mode flags and the viewer context are process-wide globals, so the fixture puts
// them into a known state before a test and again after it. It starts in interactive mode with a
// writable machine key and no user name; a test that needs another mode sets the flags itself
// before it calls LoadSettings, because the load chooses its source and its groups by them.
class OptionsTest : public ::testing::Test {
protected:
    void SetUp() override {
        ResetProgramOptions();
        g_bQuietMode = 0;
        g_bServiceMode = 0;
        g_bMachineKeyWritable = 1;
        g_szUserName.clear();
        CBriskBApp& app = TheApp();
        // Both names have to be set before the first profile call, since they decide where the
        // profile lies.
        app.SetRegistryKey("Orvane");
        app.m_pszProfileName = "Harborline";
        m_context = std::make_unique<ViewerContext>();
        // The global only borrows the context; m_context stays the owner.
        g_pViewerContext = m_context.get();
    }
    void TearDown() override {
        // Cleared while the context still exists: m_context is destroyed later, with the fixture
        // object, and the global must not be left pointing at freed memory.
        g_pViewerContext = nullptr;
        g_bQuietMode = 0;
        g_bServiceMode = 0;
        g_bMachineKeyWritable = 1;
        g_szUserName.clear();
        ResetProgramOptions();
    }

    std::unique_ptr<ViewerContext> m_context;
};

// One row of a table of expected options. The row holds the variable's address, so the value is
// read when ExpectInts runs. The name is just a label for the failure message and need not be the
// key in the store.
struct IntCase {
    const char* name;
    const int* variable;
    int expected;
};

// Uses EXPECT and not ASSERT, so one wrong option does not hide the others in the table.
void ExpectInts(const std::vector<IntCase>& cases) {
    for (const IntCase& c : cases)
        EXPECT_EQ(*c.variable, c.expected) << c.name;
}

// Nothing is stored before the load, so the values seen are the defaults that LoadSettings itself
// supplies. Several of them differ from what ResetProgramOptions leaves: "Transfer Retry" is 30
// here but stays 60 in the quiet test below, which shows that the load really set it.
TEST_F(OptionsTest, EmptyProfileInteractiveGivesTheDefaults) {
    // The fake has to be in place before the load, as it records the calls the load makes.
    fakes::ScopedFakeFileManager fileManager;
    TheApp().LoadSettings();

    ExpectInts({
        // group 1
        {"Connection Retry", &g_optConnectionRetry, 7},
        {"Connection Wait", &g_optConnectionWait, 3},
        {"Connection Timeout", &g_optConnectionTimeout, 10},
        {"Port Low", &g_optConnectionPortLow, 0},
        {"Port High", &g_optConnectionPortHigh, 65535},
        {"Compression Level", &g_optFtpCompressionLevel, 8},
        {"Remove Queue", &g_optFtpRemoveQueue, 0},
        {"Upload Temp", &g_optUploadTemp, 1},
        {"Download Temp", &g_optDownloadTemp, 1},
        {"Server Time", &g_optDownloadServerTime, 1},
        {"Log", &g_optFtpLog, 1},
        {"Day Clear", &g_optFtpDayClear, 3},
        {"Day Change", &g_optFtpDayChange, 3},
        // group 2
        {"Transfer Retry", &g_optTransferRetry, 30},
        {"Transfer Wait", &g_optTransferWait, 5},
        {"Transfer Timeout", &g_optTransferTimeout, 60},
        {"Proxy Port", &g_optProxyPort, 2121},
        {"Socks Port", &g_optSocksPort, 1080},
        {"Max Conn", &g_optFtpMaxConn, 5},
        {"Passive", &g_optFtpPassive, 1},
        {"Keep Alive", &g_optConnectionKeepAlive, 1},
        {"Interval Low", &g_optConnectionIntervalLow, 15},
        {"Interval High", &g_optConnectionIntervalHigh, 30},
        {"Connect Sound", &g_optFtpConnectSound, 1},
        {"End Sound", &g_optFtpEndSound, 1},
        {"Status (set)", &g_optFtpStatus, 1},
        {"Dump (set)", &g_optFtpDump, 0},
        {"ftp save (set)", &g_optViewFtpSave, 1},
        {"FTP Show", &g_optFtpShowAll, 1},
        {"MDI", &g_optFrameMDI, 1},
        {"Password Once", &g_optPasswordOnce, 1},
        {"html orientation", &g_optViewHtmlOrientation, 1},
        {"Column 0", &g_optColumnWidth[0], 155},
        {"Column 15", &g_optColumnWidth[15], 200},
    });
    EXPECT_EQ(g_optDownloadRename, "%f (%n)");
    EXPECT_EQ(g_optBaseFolderPath, GetDefaultBaseFolder());
    EXPECT_EQ(g_optFtpExtension, kDefaultFtpExtension);
    // The loop below runs to kButtonNameCount, so this list needs at least that many names; add
    // one here when the count grows.
    const char* buttons[] = {"General", "Document", "Drawing", "Image", "Multimedia", "Sprdsheet", "Language"};
    for (std::size_t i = 0; i < kButtonNameCount; ++i)
        EXPECT_EQ(g_szButtonNames[i], buttons[i]);
    EXPECT_NE(g_pfnGetDiskFreeSpaceEx, nullptr);
    // The whole list is compared, so an added, dropped or reordered start-up call fails the test.
    EXPECT_EQ(fileManager->Names(),
              (std::vector<std::string>{"InitWindowsFolderIcons", "SetFileListNameFilter", "InitRecycleBinName",
                                        "InitMyComputerName", "InitNetworkNeighborhoodName", "LoadFileTypeTable",
                                        "LoadLocalTags", "LoadFtpTags"}));
    EXPECT_EQ(fileManager->Last("SetFileListNameFilter")->args, std::vector<std::string>{"*.*"});
}

// A quiet start skips the second group, whose variables keep the values from the reset. The rows
// that prove it are those where reset value and load default differ, such as "Transfer Wait" with
// 10 here against 5 after an interactive load, or "Proxy Port" with 0 against 2121.
TEST_F(OptionsTest, QuietStartLoadsGroupOneAndKeepsGroupTwoInitials) {
    g_bQuietMode = 1;
    fakes::ScopedFakeFileManager fileManager;

    TheApp().LoadSettings();

    ExpectInts({
        {"Connection Retry", &g_optConnectionRetry, 7},
        {"Port High", &g_optConnectionPortHigh, 65535},
        {"Transfer Retry", &g_optTransferRetry, 60},
        {"Transfer Wait", &g_optTransferWait, 10},
        {"Transfer Timeout", &g_optTransferTimeout, 30},
        {"Passive", &g_optFtpPassive, 0},
        {"Keep Alive", &g_optConnectionKeepAlive, 0},
        {"Max Conn", &g_optFtpMaxConn, 5},
        {"Proxy Port", &g_optProxyPort, 0},
        {"ftp save", &g_optViewFtpSave, 0},
    });
    EXPECT_EQ(g_optFtpExtension, "");
    EXPECT_EQ(g_szButtonNames[0], "");
    // The start-up tables of the file manager are an interactive matter.
    EXPECT_EQ(fileManager->Names(), std::vector<std::string>{"InitWindowsFolderIcons"});
}

// The keys of the save in their order; the registry enumerates each key's
// values, and a key's sub-keys, in the order they were first written.
const std::vector<std::pair<const char*, std::vector<const char*>>> kSaveOrder = {
    {"Frame", {"MDI"}},
    {"APP", {"Tray Icon"}},
    {"Program Options", {"Base Folder Path"}},
    {"Default",
     {"sort", "find case", "whole word", "approx match", "search spreadsheet", "file name", "search folder name",
      "search flag", "use ActiveX print", "paper size", "print output", "print outline", "print header",
      "print layout", "print font index", "print tab", "print option", "print xscale", "print yscale",
      "print top", "print bottom", "print left", "print right", "crop image X:", "crop image Y:", "repeat",
      "sound off", "view color", "text wrap", "read only", "font color", "resize AVI window", "undo level",
      "speed", "text font size", "text font name", "ActiveX", "Active Movie", "search mode", "drivebar",
      "addressbar", "previewbar", "buttons", "dithering", "palette type", "ftp save", "format", "ruler",
      "foreground color", "background color", "editor status"}},
    {"FTP",
     {"Status", "Silent", "Silent Preview", "Dump", "Connect Sound", "End Sound", "Passive", "Dump Data",
      "Connect Sound Wave", "End Sound Wave", "Extension", "UTF8", "Transmission", "Max Conn", "Remove Queue",
      "Log", "Browse Log", "Transfer Log", "Log Clear", "Day Clear", "Day Change", "IPV6", "Download Speed",
      "Upload Speed", "Compression", "Compression Level"}},
    {"Download", {"Folder", "Type", "Overwrite", "Prompt", "Temp", "Rename", "Server Time"}},
    {"Transfer", {"Retry", "Wait", "Timeout"}},
    {"Connection",
     {"Keep Alive", "Interval Low", "Interval High", "Retry", "Wait", "Timeout", "Limit Range", "Port Low",
      "Port High", "Port IP"}},
    {"Site Info",
     {"Logon Type", "Socks Type", "Socks Use", "Proxy Password Save", "Socks Password Save", "Proxy Port",
      "Socks Port", "Proxy Name", "Socks Name", "Proxy Password", "Socks Password", "Proxy Host", "Socks Host"}},
    {"Upload", {"Overwrite", "Prompt", "Temp", "Local Time"}},
    {"Publish", {"Preview", "Open", "Folder"}},
};

// The machine copy is one flat key without sections, so names that would collide carry their
// section: "Temp" of the Upload and Download sections becomes "Upload Temp" and "Download Temp".
// The plain "Retry", "Wait" and "Timeout" are those of the connection, not of the transfer.
// "Password Code" is absent because SaveMachinePasswordCopy writes it, not SaveSettings.
const std::vector<const char*> kMachineOrder = {
    "Base Folder Path", "Remove Queue", "Upload Temp",   "Download Temp", "Download Rename",
    "Retry",            "Wait",         "Timeout",       "Server Time",   "Local Time",
    "Log",              "Browse Log",   "Transfer Log",  "Log Clear",     "Day Clear",
    "Day Change",       "Limit Range",  "Port Low",      "Port High",     "Port IP",
    "IPV6",             "Download Speed", "Upload Speed", "Compression",  "Compression Level",
};

TEST_F(OptionsTest, SaveWritesEveryValueInItsOrder) {
    // The user name becomes the last part of the machine key, which is why the final check looks
    // under "alice".
    g_szUserName = "alice";
    TheApp().LoadSettings();
    // Only what the save writes is to be seen.
    win::RegDeleteTree(win::HKEY_CURRENT_USER, kProfileKey);

    SaveSettings();

    std::vector<std::string> sections;
    // Each section is compared with its exact list, so a new option in the save needs its entry in
    // kSaveOrder at the place where it is written. The section names are gathered on the way for
    // the check after the loop.
    for (const auto& [section, values] : kSaveOrder) {
        sections.emplace_back(section);
        std::vector<std::string> expected(values.begin(), values.end());
        EXPECT_EQ(ValueNames(win::HKEY_CURRENT_USER, std::string(kProfileKey) + "\\" + section), expected)
            << section;
    }
    // Catches what the loop cannot see: a section that is not in the table, or sections first
    // written in another order.
    EXPECT_EQ(SubKeys(win::HKEY_CURRENT_USER, kProfileKey), sections);

    // Copied into strings so that the comparison is by text and not by pointer.
    const std::vector<std::string> machine(kMachineOrder.begin(), kMachineOrder.end());
    EXPECT_EQ(ValueNames(win::HKEY_LOCAL_MACHINE, "SOFTWARE\\Orvane\\Harborline\\alice"), machine);
}

// The flag stops both writers of the machine copy, SaveSettings and SaveMachinePasswordCopy, but
// not the profile. With no user name set, the values lie directly in kMachineKeyBase.
TEST_F(OptionsTest, MachineCopyOnlyWhileTheMachineKeyIsWritable) {
    for (int writable : {1, 0}) {
        SCOPED_TRACE(writable);
        // Without this the values of the first, writable round would still be there in the second
        // and look as if they had been written despite the flag.
        win::RegDeleteTree(win::HKEY_LOCAL_MACHINE, "SOFTWARE\\Orvane");
        g_bMachineKeyWritable = writable;
        TheApp().LoadSettings();
        SaveSettings();
        SaveMachinePasswordCopy();
        // The loop variable doubles as the expected answer: 1 means the value must exist, 0 that
        // it must not.
        EXPECT_EQ(RegistryValueExists(win::HKEY_LOCAL_MACHINE, kMachineKeyBase, "Retry"), writable);
        EXPECT_EQ(RegistryValueExists(win::HKEY_LOCAL_MACHINE, kMachineKeyBase, "Password Code"), writable);
        // The profile is written either way.
        EXPECT_TRUE(RegistryValueExists(win::HKEY_CURRENT_USER, std::string(kProfileKey) + "\\Connection", "Retry"));
    }
}

// A round trip through the store: change, save, reset, load. The changed values differ from the
// defaults, for example 4 against 7 for the connection retry, so a value that was lost on the way
// cannot pass for one that was kept.
TEST_F(OptionsTest, SavedValuesLoadBackAndPasswordsAreStoredScrambled) {
    TheApp().LoadSettings();
    g_optConnectionRetry = 4;
    g_optTransferTimeout = 99;
    g_optDownloadRename = "%n-%f";
    g_optProxyPassword = "proxy secret";
    g_optSocksPassword = "socks";
    g_optProxyHost = "proxy.example";
    // A negative number, to show that the sign survives the store.
    g_optViewSort = -3;
    g_optColumnWidth[0] = 1; // written by its option page, not by the save
    SaveSettings();

    // Reads the raw stored text past LoadSettings, which would already have turned it back into
    // the plain password.
    const std::string stored = TheApp().GetProfileString("Site Info", "Proxy Password", "");
    EXPECT_FALSE(stored.empty());
    EXPECT_EQ(stored.find("secret"), std::string::npos);

    // Wipes the variables in memory, so what is seen after the next load has come from the store
    // or from a default.
    ResetProgramOptions();
    TheApp().LoadSettings();
    EXPECT_EQ(g_optConnectionRetry, 4);
    EXPECT_EQ(g_optTransferTimeout, 99);
    EXPECT_EQ(g_optDownloadRename, "%n-%f");
    EXPECT_EQ(g_optProxyPassword, "proxy secret");
    EXPECT_EQ(g_optSocksPassword, "socks");
    EXPECT_EQ(g_optProxyHost, "proxy.example");
    EXPECT_EQ(g_optViewSort, -3);
    // The 1 set above was never saved, so the load falls back to the default width.
    EXPECT_EQ(g_optColumnWidth[0], 155);
}

// In service mode the options come from the machine key, and none exists here for "svc". The
// defaults are not quite the interactive ones: "Remove Queue" is 1 here and 0 after an interactive
// load.
TEST_F(OptionsTest, ServiceModeWithoutMachineKeyGivesMachineDefaults) {
    // The profile holds other values; the service does not look at them.
    TheApp().WriteProfileInt("FTP", "Remove Queue", 0);
    // A decoy: if the service read the profile, the retry would come out as 99 and not as 7.
    TheApp().WriteProfileInt("Connection", "Retry", 99);
    g_bQuietMode = 1;
    g_bServiceMode = 1;
    g_szUserName = "svc";
    g_optDownloadTemp = 0; // "Download Temp" falls back to the current value

    TheApp().LoadSettings();

    ExpectInts({
        {"Remove Queue", &g_optFtpRemoveQueue, 1},
        {"Upload Temp", &g_optUploadTemp, 1},
        {"Download Temp", &g_optDownloadTemp, 0},
        {"Retry", &g_optConnectionRetry, 7},
        {"Wait", &g_optConnectionWait, 3},
        {"Timeout", &g_optConnectionTimeout, 10},
        {"Server Time", &g_optDownloadServerTime, 1},
        {"Log", &g_optFtpLog, 1},
        {"Day Clear", &g_optFtpDayClear, 3},
        {"Port High", &g_optConnectionPortHigh, 65535},
        {"Compression Level", &g_optFtpCompressionLevel, 8},
        {"Password Type", &g_optPasswordType, 0},
    });
    EXPECT_EQ(g_optDownloadRename, "%f (%n)");
    EXPECT_EQ(g_optBaseFolderPath, GetDefaultBaseFolder());
    EXPECT_EQ(g_optPasswordCode, "");
}

// The interactive instance saves in one process, the scheduler's service
// reads in another.
TEST_F(OptionsTest, ServiceInstanceReadsWhatTheInteractiveInstanceSaved) {
    // Set before the fork so that both processes have the same name and with it the same machine
    // key.
    g_szUserName = "bob";
    // The child gets its own copy of the globals, so its changes never reach the parent's memory.
    // What the parent sees later can have come only through the stored registry.
    pid_t child = ::fork();
    ASSERT_NE(child, -1);
    if (child == 0) {
        TheApp().LoadSettings();
        g_optConnectionTimeout = 42;
        g_optFtpRemoveQueue = 0;
        g_optConnectionPortIp = "192.0.2.7";
        g_optPasswordCode = "open sesame";
        g_optPasswordType = 2;
        SaveSettings();
        // The child leaves by _exit, which runs no exit handlers or static destructors and keeps
        // it from going on with the test run. Both saves must therefore have put their data into
        // the store by the time they return.
        SaveMachinePasswordCopy();
        ::_exit(0);
    }
    int status = 0;
    // Waits for the child to end, so the parent does not read a half-written store. A child that
    // crashed stops the test at the next check.
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

    g_bQuietMode = 1;
    g_bServiceMode = 1;
    TheApp().LoadSettings();
    // The values differ from the machine defaults, 42 against 10 for the timeout and 0 against 1
    // for the queue, so a failed read would show.
    EXPECT_EQ(g_optConnectionTimeout, 42);
    EXPECT_EQ(g_optFtpRemoveQueue, 0);
    EXPECT_EQ(g_optConnectionPortIp, "192.0.2.7");
    EXPECT_EQ(g_optPasswordType, 2);
    EXPECT_EQ(g_optPasswordCode, "open sesame");
}

// The copy of the protection password sits beside the user's own settings:
// both roots are owner-only folders of owner-only files.
TEST_F(OptionsTest, PasswordCopyLivesInOwnerOnlyFiles) {
    g_szUserName = "carol";
    g_optPasswordCode = "hidden";
    g_optPasswordType = 1;
    std::string code;
    ScramblePassword(g_optPasswordCode.c_str(), g_optPasswordCode.size(), code);
    // The profile gets its own copy of the code, so that the user's root also has a file for the
    // loop below to check.
    PutProfileString("Password", "Code", code);
    SaveMachinePasswordCopy();
    // A user name is set, so the name of the key has to come from GetMachineKeyName and not from
    // the bare base key.
    ASSERT_TRUE(RegistryValueExists(win::HKEY_LOCAL_MACHINE, GetMachineKeyName(), "Password Code"));

    for (win::HKEY root : {win::HKEY_LOCAL_MACHINE, win::HKEY_CURRENT_USER}) {
        const std::string folder = win::RegistryRootFolder(root);
        struct stat st {};
        ASSERT_EQ(::stat(folder.c_str(), &st), 0) << folder;
        // The mask keeps the nine permission bits and drops the file type, which st_mode also
        // holds.
        EXPECT_EQ(st.st_mode & 0777, 0700u) << folder;
        int files = 0;
        // Looks at the direct entries of the root folder, without going into sub-folders.
        for (const auto& entry : std::filesystem::directory_iterator(folder)) {
            // lstat does not follow links, so a symbolic link is not taken for the regular file it
            // points to.
            ASSERT_EQ(::lstat(entry.path().c_str(), &st), 0);
            if (S_ISREG(st.st_mode)) {
                ++files;
                EXPECT_EQ(st.st_mode & 0777, 0600u) << entry.path();
            }
        }
        // Without the count, an empty folder would pass with no file checked.
        EXPECT_GT(files, 0) << folder;
    }
}

// Both rows store Type 2 and Once 0. Without a code the load overrides them with type 0 and Once
// 1; with one it takes them as stored.
TEST_F(OptionsTest, EmptyCodeForcesTypeZero) {
    std::string code;
    // The length is passed separately: 7 is the number of characters in "letmein".
    ScramblePassword("letmein", 7, code);
    struct Case {
        std::string storedCode;
        int expectedType;
        const char* expectedCode;
        int expectedOnce;
    } cases[] = {
        {"", 0, "", 1},
        {code, 2, "letmein", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.storedCode);
        // Clears what the previous row loaded; the profile values are simply overwritten.
        ResetProgramOptions();
        PutProfileString("Password", "Code", c.storedCode);
        TheApp().WriteProfileInt("Password", "Type", 2);
        TheApp().WriteProfileInt("Password", "Once", 0);
        TheApp().LoadSettings();
        EXPECT_EQ(g_optPasswordType, c.expectedType);
        EXPECT_EQ(g_optPasswordCode, c.expectedCode);
        EXPECT_EQ(g_optPasswordOnce, c.expectedOnce);
    }
}

// Stores 80 letters running through the alphabet, of which the first 63 remain, ending in the
// third round at K. Because neighbouring letters differ, a cut at the wrong place shows as well as
// a wrong length.
TEST_F(OptionsTest, ButtonNameIsCutTo63Characters) {
    std::string name;
    for (int i = 0; i < 80; ++i)
        name += char('A' + i % 26);
    PutProfileString("Default", "button name 3", name);

    TheApp().LoadSettings();

    EXPECT_EQ(g_szButtonNames[3], name.substr(0, 63));
    // The neighbour still has its default, so the long name did not spill into it.
    EXPECT_EQ(g_szButtonNames[2], "Drawing");
}

// The type of the stored value counts: a text "12" is not converted to a number but treated as if
// the value were missing. The profile is checked by an interactive load and the machine key by a
// service load.
TEST_F(OptionsTest, NumberStoredAsTextReadsAsItsDefault) {
    PutProfileString("Connection", "Retry", "12");
    PutProfileString("Transfer", "Wait", "12");
    // No user name is set in this test, so the base key itself is the one the service load reads.
    WriteMachineString(kMachineKeyBase, "Timeout", "12");
    WriteMachineString(kMachineKeyBase, "Port High", "1");

    TheApp().LoadSettings();
    EXPECT_EQ(g_optConnectionRetry, 7);
    EXPECT_EQ(g_optTransferWait, 5);

    g_bQuietMode = 1;
    g_bServiceMode = 1;
    TheApp().LoadSettings();
    EXPECT_EQ(g_optConnectionTimeout, 10);
    EXPECT_EQ(g_optConnectionPortHigh, 65535);
}

// The margins are stored as the raw bytes of the four RECT fields in the order left, top, right,
// bottom, each a little-endian 32-bit number. So 1800, or 0x0708, becomes 08 07 00 00, and 1440,
// or 0x05A0, becomes A0 05 00 00; -1 gives four FF bytes, and 0x01020304 shows the byte order in
// full.
TEST_F(OptionsTest, RichTextSettingsWriteTheMarginsAsSixteenBytes) {
    CBriskBApp& app = TheApp();
    // The margins belong to the process-wide application object and the fixture does not restore
    // them. They are put back before the first ASSERT, which could leave the test early.
    const win::RECT saved = app.m_rectPrintMargin;
    app.m_rectPrintMargin = {1800, 1440, -1, 0x01020304};
    app.SaveRichTextSettings();
    app.m_rectPrintMargin = saved;

    std::vector<win::BYTE> bytes;
    ASSERT_TRUE(app.GetProfileBinary("APP", "Print Margin", bytes));
    const std::vector<win::BYTE> expected = {0x08, 0x07, 0, 0, 0xA0, 0x05, 0,    0,
                                             0xFF, 0xFF, 0xFF, 0xFF, 0x04, 0x03, 0x02, 0x01};
    EXPECT_EQ(bytes, expected);
    // Only SaveRichTextSettings has run here, so the key holds just its four values; a
    // SaveSettings before this would add "Tray Icon".
    EXPECT_EQ(ValueNames(win::HKEY_CURRENT_USER, std::string(kProfileKey) + "\\APP"),
              (std::vector<std::string>{"Unit", "Print Margin", "Word Sel", "RTF Word Wrap"}));
}

} // namespace

namespace {

// LoadSettings must turn both watch options off in whichever mode it runs, including the service
// flag without the quiet flag, a pair that the other service tests do not use.
TEST_F(OptionsTest, EveryLoadSwitchesDocumentWatchingOff) {
    fakes::ScopedFakeFileManager fileManager;
    struct Case {
        const char* name;
        int quiet, service;
    };
    const Case cases[] = {{"interactive", 0, 0}, {"quiet", 1, 0}, {"service", 0, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        g_bQuietMode = c.quiet;
        g_bServiceMode = c.service;
        // Set again in each round, because the load before has cleared them and the next check
        // would otherwise pass without proving anything.
        g_optWatchFileChanges = 1;
        g_optWatchFilesQuietly = 1;
        TheApp().LoadSettings();
        EXPECT_EQ(g_optWatchFileChanges, 0);
        EXPECT_EQ(g_optWatchFilesQuietly, 0);
    }
}

} // namespace
