// CIniFile: the form it writes comes back byte for byte, other input is read
// by the file rules, large files survive, and entries the file cannot hold
// are refused instead of corrupting it.
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>
#include <sys/stat.h>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "core/inifile.h"
#include "tests/support/testenv.h"

namespace {

using hrbl::testing::TestPath;

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

void WriteFile(const std::string& path, const std::string& data) {
    std::ofstream(path, std::ios::binary) << data;
}

using Pairs = std::vector<std::pair<std::string, std::string>>;
using Layout = std::vector<std::pair<std::string, Pairs>>;

Layout LayoutOf(const CIniFile& ini) {
    Layout out;
    for (const auto& s : ini.Sections()) {
        Pairs pairs;
        for (std::size_t i = 0; i < s.m_keys.size(); ++i)
            pairs.emplace_back(s.m_keys[i], s.m_values[i]);
        out.emplace_back(s.m_name, pairs);
    }
    return out;
}

TEST(IniFile, NewFileHasSectionsInFirstUseOrderAndRoundTripsByteForByte) {
    std::string path = TestPath("task.dat");
    WriteFile(path, "old content that CreateFile must drop\r\n");
    {
        CIniFile ini;
        ini.SetPath(path);
        ini.SetPath(""); // an empty path keeps the old one
        ini.CreateFile();
        EXPECT_EQ(ReadFile(path), "");
        ini.AddValue("Site Info", "Fullname", "My Site");
        ini.AddValue("Upload", "Overwrite", "1");
        ini.AddValue("site info", "Host", "ftp.example.com");
        EXPECT_TRUE(ini.IsModified());
    }
    const std::string written = "[Site Info]\r\nFullname=My Site\r\nHost=ftp.example.com\r\n"
                                "\r\n[Upload]\r\nOverwrite=1\r\n";
    ASSERT_EQ(ReadFile(path), written);

    {
        CIniFile ini;
        EXPECT_EQ(ini.Load(path), static_cast<int>(std::strlen("Site Info") + 1 + std::strlen("Upload") + 1));
        EXPECT_FALSE(ini.IsModified());
        EXPECT_EQ(ini.GetValue("SITE INFO", "fullname"), "My Site");
        EXPECT_EQ(ini.WriteBack(), win::TRUE);
    }
    EXPECT_EQ(ReadFile(path), written);

    {
        CIniFile ini;
        ini.Load(path);
        ini.AddValue("Upload", "Resume", "0");
        ini.AddValue("Download", "Folder", "/home/u/in");
    }
    EXPECT_EQ(ReadFile(path), "[Site Info]\r\nFullname=My Site\r\nHost=ftp.example.com\r\n"
                              "\r\n[Upload]\r\nOverwrite=1\r\nResume=0\r\n"
                              "\r\n[Download]\r\nFolder=/home/u/in\r\n");
}

TEST(IniFile, ReadsOtherInputByTheFileRules) {
    struct Case {
        const char* name;
        std::string text;
        Layout expected;
        int count;
    };
    const Case cases[] = {
        {"line ends", "[A]\r\nx=1\n[B]\ry=2\r\n\r\n", {{"A", {{"x", "1"}}}, {"B", {{"y", "2"}}}}, 4},
        {"blanks around names and the first '='",
         "  [ Site Info ]  \n\tkey = value  \nempty=\n a = b = c\n",
         {{"Site Info", {{"key", "value"}, {"empty", ""}, {"a", "b = c"}}}},
         10},
        {"lines without '=', comments and empty lines",
         "[S]\nabc\n; x=1\n\n  ;y=2\nz=3\n#k=v\n",
         {{"S", {{"z", "3"}, {"#k", "v"}}}},
         2},
        {"duplicate keys load in order", "[S]\nName=y\nname=x\n", {{"S", {{"Name", "y"}, {"name", "x"}}}}, 2},
        {"a repeated section: the first counts",
         "[A]\nx=1\n[B]\n[a]\nx=2\ny=3\n",
         {{"A", {{"x", "1"}}}, {"B", {}}},
         4},
        {"lines before the first section and odd headers",
         "orphan=1\n[]\nlost=1\n[broken\n[T]x]\nk=v\n",
         {{"T]x", {{"k", "v"}}}},
         4},
        {"a NUL ends a line", std::string("[S]\nk=ab\0cd=1\nm=2\n", 18), {{"S", {{"k", "ab"}, {"cd", "1"}, {"m", "2"}}}}, 2},
        {"no sections", "key=value\n; nothing else\n", {{"", {}}}, 0},
        {"empty file", "", {{"", {}}}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string path = TestPath("in.ini");
        WriteFile(path, c.text);
        CIniFile ini;
        EXPECT_EQ(ini.Load(path), c.count);
        EXPECT_EQ(LayoutOf(ini), c.expected);
    }
}

TEST(IniFile, LookupsIgnoreCase) {
    std::string path = TestPath("case.ini");
    WriteFile(path, "[Site Info]\nHost=h\n[Übersicht]\nGröße=9\n");
    CIniFile ini;
    ini.Load(path);
    EXPECT_EQ(ini.FindSection("SITE INFO"), 0);
    EXPECT_EQ(ini.FindSection("site info"), 0);
    EXPECT_EQ(ini.FindSection("Site"), -1);
    EXPECT_TRUE(ini.HasKey("SITE info", "HOST"));
    EXPECT_EQ(ini.FindSection("übersicht"), 1);
    EXPECT_EQ(ini.GetValue("ÜBERSICHT", "GRÖßE"), "9");
    EXPECT_THROW(ini.FindKey(2, "x"), CInvalidArgException);
    EXPECT_THROW(ini.FindKey(-1, "x"), CInvalidArgException);
}

TEST(IniFile, MissingValueIsALoneNul) {
    std::string path = TestPath("m.ini");
    WriteFile(path, "[S]\nk=v\n");
    CIniFile ini;
    ini.Load(path);
    for (auto [section, key] : {std::pair{"S", "absent"}, std::pair{"Absent", "k"}}) {
        std::string value = ini.GetValue(section, key);
        EXPECT_EQ(value.size(), 1u);
        EXPECT_STREQ(value.c_str(), "");
        EXPECT_EQ(std::atoi(value.c_str()), 0);
        EXPECT_FALSE(ini.HasKey(section, key));
    }
    // Copied into another file, it is the empty value.
    ini.AddValue("S", "copy", ini.GetValue("S", "absent"));
    EXPECT_EQ(ini.WriteBack(), win::TRUE);
    EXPECT_EQ(ReadFile(path), "[S]\nk=v\ncopy=\n");
}

TEST(IniFile, AddingAnExistingKeyKeepsBothAndTheFirstWins) {
    std::string path = TestPath("dup.ini");
    WriteFile(path, "[S]\r\nName=y\r\n");
    {
        CIniFile ini;
        ini.Load(path);
        ini.AddValue("S", "Name", "x");
        EXPECT_EQ(ini.GetValue("S", "Name"), "y");
    }
    EXPECT_EQ(ReadFile(path), "[S]\r\nName=y\r\nName=x\r\n");
    CIniFile again;
    again.Load(path);
    EXPECT_EQ(again.GetValue("s", "NAME"), "y");
}

TEST(IniFile, ReadingOnlyLeavesTheFileAlone) {
    std::string path = TestPath("ro.ini");
    WriteFile(path, "[S]\nk = v\n");
    struct stat before {};
    ASSERT_EQ(::stat(path.c_str(), &before), 0);
    {
        CIniFile ini;
        ini.Load(path);
        EXPECT_TRUE(ini.HasKey("S", "k"));
        EXPECT_EQ(ini.GetValue("S", "k"), "v");
    }
    struct stat after {};
    ASSERT_EQ(::stat(path.c_str(), &after), 0);
    EXPECT_EQ(before.st_ino, after.st_ino);
    EXPECT_EQ(before.st_mtim.tv_nsec, after.st_mtim.tv_nsec);
    EXPECT_EQ(ReadFile(path), "[S]\nk = v\n");
}

TEST(IniFile, WritingASectionKeepsTheRestOfTheFile) {
    // An object that was not loaded (the scheduler's save) and one that was:
    // only the sections in memory change; comments, foreign lines, other
    // sections and the file's LF line ends stay.
    const std::string original = "; made by hand\n"
                                 "[Scheduler Info]\nVersion = 2000\n; keep me\nCount=1\n\n\n"
                                 "[Script0]\nName=old\nstale=1\n\n"
                                 "[Other]\nfree text\n";
    std::string path = TestPath("sched.ini");
    WriteFile(path, original);
    ::chmod(path.c_str(), 0640);
    struct stat before {};
    ::stat(path.c_str(), &before);
    {
        CIniFile ini;
        ini.SetPath(path);
        ini.AddValue("script0", "Name", "new");
        ini.AddValue("Script1", "Name", "added");
    }
    EXPECT_EQ(ReadFile(path), "; made by hand\n"
                              "[Scheduler Info]\nVersion = 2000\n; keep me\nCount=1\n\n\n"
                              "[Script0]\nName=new\n\n"
                              "[Other]\nfree text\n"
                              "\n[Script1]\nName=added\n");
    struct stat after {};
    ::stat(path.c_str(), &after);
    EXPECT_NE(before.st_ino, after.st_ino); // replaced by rename, not rewritten in place
    EXPECT_EQ(after.st_mode & 07777, 0640u);

    CIniFile ini;
    EXPECT_GT(ini.Load(path), 0);
    EXPECT_EQ(ini.GetValue("Scheduler Info", "Version"), "2000");
    ini.AddValue("Scheduler Info", "Count", "2");
    EXPECT_EQ(ini.WriteBack(), win::TRUE);
    EXPECT_EQ(ReadFile(path), "; made by hand\n"
                              "[Scheduler Info]\nVersion=2000\nCount=1\nCount=2\n\n\n"
                              "[Script0]\nName=new\n\n"
                              "[Other]\n\n[Script1]\nName=added\n");
}

TEST(IniFile, LoadingNothingThenAddingWritesOnlyTheNewSection) {
    std::string path = TestPath("new.ini");
    {
        CIniFile ini;
        EXPECT_EQ(ini.Load(path), 0);
        ASSERT_EQ(ini.Sections().size(), 1u);
        EXPECT_EQ(ini.Sections()[0].m_name, "");
        EXPECT_FALSE(ini.HasKey("", "x"));
        EXPECT_EQ(ini.WriteBack(), win::FALSE); // nothing to write, no file made
        EXPECT_NE(::access(path.c_str(), F_OK), 0);
        ini.AddValue("Queue", "ID", "7");
    }
    EXPECT_EQ(ReadFile(path), "[Queue]\r\nID=7\r\n");
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(IniFile, LargeFilesSurviveALoadSaveRoundTrip) {
    // Far beyond 8,192 bytes both for the list of section names and for one
    // section's lines.
    std::string path = TestPath("large.ini");
    const int sections = 600, keys = 3000;
    std::size_t nameList = 0;
    {
        CIniFile ini;
        ini.SetPath(path);
        ini.CreateFile();
        for (int k = 0; k < keys; ++k)
            ini.AddValue("Big", "Key" + std::to_string(k), std::string(40, 'a' + k % 26));
        nameList += 4;
        for (int s = 0; s < sections; ++s) {
            std::string name = "Script with a long section name " + std::to_string(s);
            ini.AddValue(name, "LastRun", std::to_string(s));
            nameList += name.size() + 1;
        }
    }
    const std::string written = ReadFile(path);
    ASSERT_GT(written.size(), 150000u);

    {
        CIniFile ini;
        EXPECT_EQ(ini.Load(path), static_cast<int>(nameList));
        ASSERT_EQ(ini.Sections().size(), static_cast<std::size_t>(sections + 1));
        EXPECT_EQ(ini.Sections()[0].m_keys.size(), static_cast<std::size_t>(keys));
        EXPECT_EQ(ini.GetValue("big", "Key2999"), std::string(40, 'a' + 2999 % 26));
        EXPECT_EQ(ini.GetValue("Script with a long section name 599", "LastRun"), "599");
        EXPECT_EQ(ini.WriteBack(), win::TRUE);
    }
    EXPECT_EQ(ReadFile(path), written);
}

TEST(IniFile, EntriesTheFileCannotHoldAreRefused) {
    struct Case {
        const char* section;
        const char* key;
        const char* value;
        const char* reason;
    };
    const Case cases[] = {
        {"S", "Folder", "/home/u/a\nb", "line break"},
        {"S", "Folder", "x\r[Other]\rk=evil", "line break"},
        {"S", "a=b", "c", "'='"},
        {"S", "[Other]", "1", "header"},
        {"S", ";k", "1", "comment"},
        {"S\nT", "k", "1", "line break"},
        {"", "k", "1", "without a name"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reason);
        std::string path = TestPath("refuse.ini");
        WriteFile(path, "[Keep]\r\nk=v\r\n");
        CIniFile ini;
        ini.Load(path);
        ini.AddValue("Keep", "fine", "1");
        ini.AddValue(c.section, c.key, c.value);
        EXPECT_EQ(ini.WriteBack(), win::FALSE);
        EXPECT_NE(ini.LastError().find(c.reason), std::string::npos) << ini.LastError();
        EXPECT_NE(ini.LastError().find(path), std::string::npos);
        EXPECT_FALSE(ini.IsModified());
        EXPECT_EQ(ReadFile(path), "[Keep]\r\nk=v\r\n");
    }
}

TEST(IniFile, DamagedFilesLoadAndWriteWithoutHarm) {
    const std::string good = "; tasks\r\n[Site Info]\r\nFullname=My Site\r\nHost = h\r\n\r\n"
                             "[Upload]\r\nOverwrite=1\r\nFolder=/a=b\r\n\r\n[Queue]\r\nID=7\r\n";
    std::mt19937 random(1147);
    std::vector<std::string> damaged;
    for (std::size_t n = 0; n < good.size(); ++n)
        damaged.push_back(good.substr(0, n));
    for (int i = 0; i < 300; ++i) {
        std::string flipped = good;
        flipped[random() % flipped.size()] ^= static_cast<char>(1 << (random() % 8));
        damaged.push_back(flipped);
    }
    std::string path = TestPath("damaged.ini");
    for (const std::string& data : damaged) {
        WriteFile(path, data);
        CIniFile ini;
        ini.Load(path);
        for (const auto& section : ini.Sections())
            ASSERT_EQ(section.m_keys.size(), section.m_values.size());
        ini.AddValue("Queue", "Extra", "1");
        // Whatever was read can be written, and loads again with the added key.
        ASSERT_EQ(ini.WriteBack(), win::TRUE) << ini.LastError();
        CIniFile again;
        again.Load(path);
        EXPECT_EQ(again.GetValue("Queue", "Extra"), "1");
    }
}

TEST(IniFile, CreateFileThatCannotBeOpenedThrows) {
    CIniFile ini;
    std::string path = TestPath("no such folder/task.dat");
    ini.SetPath(path);
    try {
        ini.CreateFile();
        FAIL() << "no exception";
    } catch (const CFileException& e) {
        EXPECT_EQ(e.m_cause, CFileException::accessDenied);
        EXPECT_EQ(e.m_lOsError, -1);
        EXPECT_EQ(e.m_strFileName, path);
    }
    EXPECT_EQ(ini.GetPath(), path);
    EXPECT_FALSE(ini.IsModified());
}

} // namespace
