// Program folders, registry value helpers, shortcuts, the opener, the ftp://
// handler (checked with the desktop's own tools) and the shell-extension
// registration.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "core/appfolders.h"
#include "core/app.h"
#include "core/corestrings.h"
#include "core/options.h"
#include "platform/base/folders.h"
#include "platform/base/modal.h"
#include "platform/base/registry.h"
#include "tests/support/testenv.h"

namespace {

using hrbl::testing::TestPath;

// A file that cannot be opened gives an empty string, the same as an empty file.
std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Replaces any earlier content. The temporary stream closes at the end of the statement, so the
// text can be read at once, by another process too. Missing folders are not created.
void WriteAll(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

// Stores raw bytes under a type and size chosen by the caller, creating the key when needed. This
// lets tests plant values of the wrong type or length. A failed ASSERT returns from this helper
// only, and the test goes on.
void SetValue(win::HKEY root, const char* key, const char* name, win::DWORD type, const void* data,
              win::DWORD size) {
    win::HKEY h = nullptr;
    ASSERT_EQ(win::RegCreateKeyEx(root, key, 0, nullptr, 0, win::KEY_WRITE, nullptr, &h, nullptr),
              win::ERROR_SUCCESS);
    ASSERT_EQ(win::RegSetValueEx(h, name, 0, type, static_cast<const win::BYTE*>(data), size), win::ERROR_SUCCESS);
    win::RegCloseKey(h);
}

// The size includes the closing NUL, as the registry expects for strings; "123" is therefore
// stored as 4 bytes.
void SetText(win::HKEY root, const char* key, const char* name, win::DWORD type, const std::string& text) {
    SetValue(root, key, name, type, text.c_str(), static_cast<win::DWORD>(text.size() + 1));
}

bool KeyExists(win::HKEY root, const char* key) {
    win::HKEY h = nullptr;
    if (win::RegOpenKeyEx(root, key, 0, win::KEY_READ, &h) != win::ERROR_SUCCESS)
        return false;
    win::RegCloseKey(h);
    return true;
}

class AppFoldersTest : public ::testing::Test {
protected:
    void SetUp() override { RegisterCoreStrings(); }
    // Both globals outlive the test and steer later results: the first moves the program's
    // subfolders, the second adds a part to the machine key name.
    void TearDown() override {
        g_optBaseFolderPath.clear();
        g_szUserName.clear();
    }
};

TEST_F(AppFoldersTest, JoinPutsExactlyOneSeparator) {
    // The rows cover no, one and two separators at the seam: "/data" with "Lists" gains one,
    // "/data/" with "/Lists" loses one. The root folder already ends in its separator and must not
    // become "//x".
    struct {
        const char* folder;
        const char* name;
        const char* joined;
    } cases[] = {
        {"/data", "Lists", "/data/Lists"},
        {"/data/", "Lists", "/data/Lists"},
        {"/data", "/Lists", "/data/Lists"},
        {"/data/", "/Lists", "/data/Lists"},
        {"/", "x", "/x"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(JoinFolderPath(c.folder, c.name), c.joined) << c.folder << " + " << c.name;
}

TEST_F(AppFoldersTest, SubFoldersOfTheBaseFolderAreMadeOnDemand) {
    const std::string base = TestPath("my base");
    struct {
        std::string (*get)();
        const char* name;
    } cases[] = {
        {GetListsFolder, "Lists"},
        {GetScheduleFolder, "Schedule"},
        {GetProgramLogFolder, "Log"},
        {GetOptimizeScriptsFolder, "Optimize Scripts"},
    };
    // The second round gives the same base with a trailing slash and must return the same paths.
    // By then the folders exist, so it also covers a getter that finds its folder already made.
    for (const std::string& option : {base, base + "/"}) {
        g_optBaseFolderPath = option;
        for (const auto& c : cases) {
            const std::string folder = c.get();
            EXPECT_EQ(folder, base + "/" + c.name);
            struct stat st {};
            // The getter itself has to create the folder, since nothing else here does. ASSERT is
            // used because st holds nothing useful when stat fails.
            ASSERT_EQ(::stat(folder.c_str(), &st), 0) << folder;
            EXPECT_TRUE(S_ISDIR(st.st_mode));
        }
    }
    // Without the option (not loaded, or stored empty) the data folder serves.
    g_optBaseFolderPath.clear();
    EXPECT_EQ(GetListsFolder(), win::DataFolder() + "/Lists");
    EXPECT_EQ(GetDefaultBaseFolder(), win::DataFolder());
    EXPECT_EQ(GetDocumentsDataFolder(), win::DataFolder());
    EXPECT_EQ(GetProgramFolder(), win::ModuleFolder());
}

TEST_F(AppFoldersTest, MachineKeyNameCarriesTheUserName) {
    EXPECT_EQ(GetMachineKeyName(), "SOFTWARE\\Orvane\\Harborline");
    // The user name becomes a subkey below the program's key; while it is empty no trailing
    // backslash is added.
    g_szUserName = "dave";
    EXPECT_EQ(GetMachineKeyName(), "SOFTWARE\\Orvane\\Harborline\\dave");
}

TEST_F(AppFoldersTest, DwordWritesNeedAnExistingKey) {
    // Writing a number opens the key but does not create it: the call returns false, leaves no key
    // behind, and a read then falls back to the caller's default, 77. RegWriteString, used below
    // to prepare the key, does create it.
    EXPECT_FALSE(RegWriteDword(win::HKEY_CURRENT_USER, "Software\\Test\\Missing", "n", 5));
    EXPECT_FALSE(KeyExists(win::HKEY_CURRENT_USER, "Software\\Test\\Missing"));
    EXPECT_EQ(RegReadDword(win::HKEY_CURRENT_USER, "Software\\Test\\Missing", "n", 77), 77u);

    ASSERT_EQ(RegWriteString(win::HKEY_CURRENT_USER, "Software\\Test\\Here", "s", "text"), win::ERROR_SUCCESS);
    EXPECT_TRUE(RegWriteDword(win::HKEY_CURRENT_USER, "Software\\Test\\Here", "n", 0x01020304));
    win::HKEY h = nullptr;
    ASSERT_EQ(win::RegOpenKeyEx(win::HKEY_CURRENT_USER, "Software\\Test\\Here", 0, win::KEY_READ, &h),
              win::ERROR_SUCCESS);
    // The buffer is larger than the 4 bytes expected, so a longer value would show up in size
    // instead of failing the query.
    win::DWORD type = 0, size = 8;
    win::BYTE data[8] = {};
    ASSERT_EQ(win::RegQueryValueEx(h, "n", nullptr, &type, data, &size), win::ERROR_SUCCESS);
    win::RegCloseKey(h);
    // The number is stored as REG_BINARY and not as REG_DWORD, low byte first: 0x01020304 becomes
    // 04 03 02 01. Code that reads these values with the registry functions directly must accept
    // that type.
    EXPECT_EQ(type, win::REG_BINARY);
    ASSERT_EQ(size, 4u);
    EXPECT_EQ(data[0], 0x04);
    EXPECT_EQ(data[3], 0x01);
}

TEST_F(AppFoldersTest, DwordReadsTakeFourByteNumbersOnly) {
    const char* key = "Software\\Test\\Numbers";
    // 0x2A in the lowest byte is 42, which cannot be confused with the default 9 used below.
    const win::BYTE four[4] = {0x2A, 0, 0, 0};
    const win::BYTE two[2] = {0x2A, 0};
    SetValue(win::HKEY_CURRENT_USER, key, "dword", win::REG_DWORD, four, 4);
    SetValue(win::HKEY_CURRENT_USER, key, "binary", win::REG_BINARY, four, 4);
    SetValue(win::HKEY_CURRENT_USER, key, "short", win::REG_BINARY, two, 2);
    SetText(win::HKEY_CURRENT_USER, key, "text", win::REG_SZ, "123"); // 4 bytes with its NUL
    struct {
        const char* name;
        win::DWORD expected;
    } cases[] = {{"dword", 42}, {"binary", 42}, {"short", 9}, {"text", 9}, {"missing", 9}};
    // Type and length must both fit. "short" has an accepted type but 2 bytes, "text" has 4 bytes
    // but is a string, and both give the default just as the missing value does.
    for (const auto& c : cases)
        EXPECT_EQ(RegReadDword(win::HKEY_CURRENT_USER, key, c.name, 9), c.expected) << c.name;
}

TEST_F(AppFoldersTest, ExpandableStringsReplaceOnlyTheFirstVariable) {
    // The replacement text contains the variable's own name on purpose: a second pass over the
    // result would expand it again, so finding it intact proves that only one replacement is made.
    SetText(win::HKEY_LOCAL_MACHINE, "SOFTWARE\\Microsoft\\Windows\\CurrentVersion", "ProgramFilesDir",
            win::REG_EXPAND_SZ, "/opt/%ProgramFiles%");
    const char* key = "Software\\Test\\Expand";
    struct {
        win::DWORD type;
        const char* stored;
        const char* read;
    } cases[] = {
        {win::REG_EXPAND_SZ, "%ProgramFiles%/Harborline", "/opt/%ProgramFiles%/Harborline"},
        {win::REG_EXPAND_SZ, "%programfiles%/x", "/opt/%ProgramFiles%/x"},
        {win::REG_EXPAND_SZ, "%SystemRoot%/bin", "//bin"},
        {win::REG_EXPAND_SZ, "%ProgramFiles%;%SystemRoot%", "/opt/%ProgramFiles%;%SystemRoot%"},
        {win::REG_EXPAND_SZ, "%HOME%;%ProgramFiles%", "%HOME%;%ProgramFiles%"},
        {win::REG_EXPAND_SZ, "50% off", "50% off"},
        {win::REG_SZ, "%ProgramFiles%/x", "%ProgramFiles%/x"},
    };
    for (const auto& c : cases) {
        SetText(win::HKEY_CURRENT_USER, key, "v", c.type, c.stored);
        EXPECT_EQ(RegReadExpandString(win::HKEY_CURRENT_USER, key, "v"), c.read) << c.stored;
    }
    // These bytes would make a valid string, but the value's type is binary, so the result is
    // empty.
    const win::BYTE bytes[4] = {'a', 'b', 'c', 0};
    SetValue(win::HKEY_CURRENT_USER, key, "bin", win::REG_BINARY, bytes, 4);
    EXPECT_EQ(RegReadExpandString(win::HKEY_CURRENT_USER, key, "bin"), "");
    EXPECT_EQ(ReadMachineString("SOFTWARE\\None", "v", "fallback"), "fallback");
}

TEST_F(AppFoldersTest, DeleteValueNeedsKeyAndName) {
    const char* key = "Software\\Test\\Delete";
    ASSERT_EQ(RegWriteString(win::HKEY_CURRENT_USER, key, "a", "1"), win::ERROR_SUCCESS);
    EXPECT_NE(RegDeleteValueNamed(win::HKEY_CURRENT_USER, key, ""), win::ERROR_SUCCESS);
    EXPECT_NE(RegDeleteValueNamed(win::HKEY_CURRENT_USER, "", "a"), win::ERROR_SUCCESS);
    EXPECT_NE(RegDeleteValueNamed(win::HKEY_CURRENT_USER, "Software\\Test\\Nowhere", "a"), win::ERROR_SUCCESS);
    // The failing calls come first, so finding "a" here shows that none of them removed it; the
    // deletion that follows is the first to succeed.
    EXPECT_TRUE(RegistryValueExists(win::HKEY_CURRENT_USER, key, "a"));
    EXPECT_EQ(RegDeleteValueNamed(win::HKEY_CURRENT_USER, key, "a"), win::ERROR_SUCCESS);
    EXPECT_FALSE(RegistryValueExists(win::HKEY_CURRENT_USER, key, "a"));
}

TEST_F(AppFoldersTest, SchedulerAutoStartNeedsANonEmptyRunValue) {
    const char* run = "Software\\Microsoft\\Windows\\CurrentVersion\\Run";
    EXPECT_FALSE(IsSchedulerAutoStartSet());
    // An empty Run value counts as not set, the same as a missing one, so the mere presence of the
    // value is not enough.
    RegWriteString(win::HKEY_CURRENT_USER, run, "Harborline", "");
    EXPECT_FALSE(IsSchedulerAutoStartSet());
    RegWriteString(win::HKEY_CURRENT_USER, run, "Harborline", "\"/opt/harborline/hrblsche\"");
    EXPECT_TRUE(IsSchedulerAutoStartSet());
}

TEST_F(AppFoldersTest, ShortcutsAreNamedAfterTheTarget) {
    const std::string folder = TestPath("links", true);
    const std::string files = TestPath("files", true);
    // Only the last extension is replaced, so "archive.tar.gz" keeps ".tar". A dot at the very
    // start is part of the name and not an extension, so ".bashrc" stays whole.
    struct {
        const char* target;
        const char* link;
    } cases[] = {
        {"report.txt", "report.LNK"},
        {"archive.tar.gz", "archive.tar.LNK"},
        {"README", "README.LNK"},
        {".bashrc", ".bashrc.LNK"},
    };
    for (const auto& c : cases) {
        const std::string target = files + "/" + c.target;
        WriteAll(target, "x");
        std::string link;
        ASSERT_EQ(CreateShortcutToFile(folder, target, link), win::ERROR_SUCCESS) << c.target;
        EXPECT_EQ(link, folder + "/" + c.link);
        std::string resolved;
        EXPECT_EQ(ResolveShortcutSilent(link, resolved), win::ERROR_SUCCESS);
        EXPECT_EQ(resolved, target);
    }
    // Made again, the link is replaced.
    std::string link;
    // report.LNK is left over from the first row, so this call meets an existing link and must
    // still succeed.
    ASSERT_EQ(CreateShortcutToFile(folder, files + "/report.txt", link), win::ERROR_SUCCESS);

    // The target is a folder this time and the caller supplies the label. The name is "Shortcut to
    // " and the label without its first colon, so "(C:)" turns into "(C)".
    ASSERT_EQ(CreateShortcutNamed(folder, files, link, "Local Disk (C:)"), win::ERROR_SUCCESS);
    EXPECT_EQ(link, folder + "/Shortcut to Local Disk (C).LNK");
    std::string resolved;
    EXPECT_EQ(ResolveShortcut(nullptr, link, resolved), win::ERROR_SUCCESS);
    EXPECT_EQ(resolved, files);
    // Only the first colon goes; a '/' would leave the folder.
    ASSERT_EQ(CreateShortcutNamed(folder, files, link, "a:b:c"), win::ERROR_SUCCESS);
    EXPECT_EQ(link, folder + "/Shortcut to ab:c.LNK");
    EXPECT_NE(CreateShortcutNamed(folder, files, link, "up/../../x"), win::ERROR_SUCCESS);
    // link still held the path of the previous shortcut; a failed call must empty it so that the
    // caller cannot use an old result.
    EXPECT_EQ(link, "");
}

TEST_F(AppFoldersTest, ResolvingFailsWithoutATarget) {
    const std::string folder = TestPath("links", true);
    const std::string target = TestPath("gone.txt");
    // The target exists while the link is made and is removed afterwards, which leaves a
    // well-formed shortcut that points nowhere.
    WriteAll(target, "x");
    std::string link;
    ASSERT_EQ(CreateShortcutToFile(folder, target, link), win::ERROR_SUCCESS);
    ::unlink(target.c_str());
    // Filled beforehand so that the check below proves the output is cleared on failure and not
    // merely left alone.
    std::string resolved = "stale";
    EXPECT_NE(ResolveShortcutSilent(link, resolved), win::ERROR_SUCCESS);
    EXPECT_EQ(resolved, "");
    // A plain file is no shortcut.
    WriteAll(folder + "/plain.LNK", "not a link");
    EXPECT_NE(ResolveShortcutSilent(folder + "/plain.LNK", resolved), win::ERROR_SUCCESS);
    EXPECT_EQ(resolved, "");
}

// A stand-in opener on PATH writes each argument it gets on a line of its
// own, after its working folder.
class OpenerTest : public AppFoldersTest {
protected:
    void SetUp() override {
        AppFoldersTest::SetUp();
        const std::string bin = TestPath("bin", true);
        m_record = TestPath("opener.out");
        const std::string script = bin + "/xdg-open";
        // The first redirection truncates the record, so each run starts afresh although the file
        // is shared; the arguments are then appended. Quoting "$@" keeps an argument with blanks
        // on one line, which is how a wrongly split path would be noticed.
        WriteAll(script, "#!/bin/sh\npwd > \"$OPENER_OUT\"\nfor a in \"$@\"; do printf '%s\\n' \"$a\" >> \"$OPENER_OUT\"; done\n");
        ::chmod(script.c_str(), 0755);
        // getenv returns null when PATH is unset, and a std::string must not be built from null.
        // The text is copied because the setenv that follows may invalidate the pointer.
        const char* path = std::getenv("PATH");
        m_oldPath = path ? path : "";
        ::setenv("PATH", (bin + ":" + m_oldPath).c_str(), 1);
        ::setenv("OPENER_OUT", m_record.c_str(), 1);
    }
    void TearDown() override {
        ::setenv("PATH", m_oldPath.c_str(), 1);
        ::unsetenv("OPENER_OUT");
        AppFoldersTest::TearDown();
    }
    std::string Run(const std::string& path, const std::string& folder) {
        pid_t pid = StartOpener(path, folder);
        EXPECT_GT(pid, 0);
        int status = 0;
        EXPECT_EQ(::waitpid(pid, &status, 0), pid);
        // The exit status has a meaning only after a normal exit, so WIFEXITED is tested first.
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        return ReadAll(m_record);
    }

    std::string m_record;
    std::string m_oldPath;
};

TEST_F(OpenerTest, ThePathIsOneArgumentAndAbsolute) {
    const std::string folder = TestPath("work dir", true);
    // Blanks, quotes, command substitutions and a semicolon: a shell between the program and the
    // opener would split or run parts of this name. It has to arrive unchanged as a single
    // argument.
    const std::string odd = folder + "/a b \"c\" $(touch x) ; `id` 'q'.txt";
    EXPECT_EQ(Run(odd, folder), folder + "\n" + odd + "\n");

    // A relative name (even one like an option or an address) is taken from
    // the caller's folder, whatever folder the opener runs in.
    char* cwd = ::getcwd(nullptr, 0);
    // Copied before the free, because getcwd with a null buffer returns memory that the caller
    // owns.
    const std::string here = cwd;
    std::free(cwd);
    // Being made absolute, "-h" arrives as a path that begins with "/" and cannot be taken for an
    // option; the same step keeps "ftp:x" below from looking like an address.
    EXPECT_EQ(Run("-h", folder), folder + "\n" + here + "/-h\n");
    EXPECT_EQ(Run("ftp:x", folder), folder + "\n" + here + "/ftp:x\n");
}

TEST_F(AppFoldersTest, FolderBrowserAnswersThroughTheModalGate) {
    using win::modal_testing::Script;
    // The answer has to be scripted before the call that would show the dialog. A cancelled dialog
    // comes back as an empty string, so callers must treat empty as no choice.
    Script(win::ModalKind::FolderDialog, "Get Harborline Folder", {win::IDOK, {"/srv/data"}});
    EXPECT_EQ(BrowseForFolder(nullptr, "Get Harborline Folder"), "/srv/data");
    Script(win::ModalKind::FolderDialog, "", {win::IDCANCEL, {}});
    EXPECT_EQ(BrowseForFolder(nullptr, "Get Harborline Folder"), "");
}

// Runs a shell command and returns its output and error text without the trailing newlines. A
// failed command gives "<failed: ...>" with the tool's own words, so it cannot pass for an empty
// answer and the message shows up in the comparison.
std::string ToolOutput(const std::string& command) {
    const std::string out = TestPath("tool.out");
    if (hrbl::testing::RunCommand(command + " > '" + out + "' 2>&1") != 0)
        return "<failed: " + ReadAll(out) + ">";
    std::string text = ReadAll(out);
    while (!text.empty() && text.back() == '\n')
        text.pop_back();
    return text;
}

bool HaveTool(const char* name) {
    // "command -v" is built into the shell and succeeds only when the name can be run, so nothing
    // of the tool itself is started.
    return hrbl::testing::RunCommand(std::string("command -v ") + name + " > /dev/null 2>&1") == 0;
}

TEST_F(AppFoldersTest, FtpHandlerKeepsTheOtherAssociations) {
    const std::string list = MimeAppsListPath();
    // WriteAll does not make folders, so the part of the path before the last slash is created
    // first.
    win::CreateFolderPath(list.substr(0, list.rfind('/')));
    // The list starts with another program as the ftp handler and with unrelated entries, so the
    // test can tell a replaced line from an added one.
    WriteAll(list, "[Added Associations]\ntext/plain=editor.desktop;\n\n[Default Applications]\n"
                   "text/html=browser.desktop\nx-scheme-handler/ftp=other.desktop\n");
    EXPECT_FALSE(IsFtpProtocolHandler());

    SetFtpProtocolHandler();

    EXPECT_TRUE(IsFtpProtocolHandler());
    // The whole file is compared: only the ftp line may change, while the other section, the blank
    // line and the order of entries stay.
    EXPECT_EQ(ReadAll(list), "[Added Associations]\ntext/plain=editor.desktop;\n\n[Default Applications]\n"
                             "text/html=browser.desktop\nx-scheme-handler/ftp=harborline-ftp.desktop\n");
    const std::string entry = ReadAll(FtpHandlerDesktopPath());
    // The newlines on both sides make this match a complete line. The path is quoted because it
    // may contain blanks, and %u is the desktop entry field that receives the address.
    EXPECT_NE(entry.find("\nExec=\"" + win::ModulePath() + "\" %u\n"), std::string::npos) << entry;
    // Another program's path is not ours.
    EXPECT_FALSE(IsFtpProtocolHandler("/usr/bin/other"));
}

TEST_F(AppFoldersTest, FtpHandlerIsWhatTheDesktopToolsSee) {
    if (!HaveTool("xdg-mime") || !HaveTool("gio")) {
        // On the build server a missing tool is a failure, so the check cannot drop out unnoticed;
        // elsewhere the test is only skipped.
        if (hrbl::testing::UnderCi())
            FAIL() << "xdg-mime (xdg-utils) and gio (libglib2.0-bin) are needed";
        GTEST_SKIP() << "xdg-mime or gio missing";
    }
    // A program path that needs the escapes of a desktop entry ('%' too, but
    // gio looks for a program named with the escape itself, so not here).
    const std::string program = TestPath("odd dir", true) + "/harbor $x `y` \"z\" \\ end";
    // A link to a harmless program gives the odd name something that exists and can be run, which
    // gio requires before it accepts the entry.
    ASSERT_EQ(::symlink("/bin/true", program.c_str()), 0);
    ::setenv("XDG_DATA_DIRS", TestPath("nowhere").c_str(), 1);

    // With the system data folders pointed elsewhere no handler is known yet, so the answer
    // further down can only come from the registration made here.
    EXPECT_EQ(ToolOutput("xdg-mime query default x-scheme-handler/ftp"), "");
    SetFtpProtocolHandler(program);
    // The same path has to be passed again, since the check is made against a particular program
    // and not just against the entry's name.
    EXPECT_TRUE(IsFtpProtocolHandler(program));

    EXPECT_EQ(ToolOutput("xdg-mime query default x-scheme-handler/ftp"), "harborline-ftp.desktop");
    // gio takes an entry as the default only when its command parses into a
    // program that exists.
    EXPECT_NE(ToolOutput("gio mime x-scheme-handler/ftp").find("harborline-ftp.desktop"), std::string::npos);
    ::unsetenv("XDG_DATA_DIRS");
}

TEST_F(AppFoldersTest, ShellExtensionRegistersOnlyWhileItsClassIsMissing) {
    EXPECT_EQ(RegisterShellExtension(GetProgramFolder()), ShellExtensionRegistration::NothingToRegister);
    // A run that finds nothing to register must not leave the class key behind, because its
    // presence alone would make later calls report AlreadyRegistered.
    EXPECT_FALSE(KeyExists(win::HKEY_CLASSES_ROOT, kShellExtensionClassKey));

    // A present but incomplete registration is left as it is.
    ASSERT_EQ(RegWriteString(win::HKEY_CLASSES_ROOT, kShellExtensionClassKey, "", "partial"), win::ERROR_SUCCESS);
    EXPECT_EQ(RegisterShellExtension(GetProgramFolder()), ShellExtensionRegistration::AlreadyRegistered);
    EXPECT_EQ(RegReadExpandString(win::HKEY_CLASSES_ROOT, kShellExtensionClassKey, ""), "partial");
    EXPECT_FALSE(KeyExists(win::HKEY_CLASSES_ROOT,
                           (std::string(kShellExtensionClassKey) + "\\InProcServer32").c_str()));
}

} // namespace
