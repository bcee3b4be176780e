// Profile tests: where the application object's profile lives in the
// registry and how values of the wrong type or size read as the default.
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/base/registry.h"
#include "platform/base/winapp.h"

namespace win {
namespace {

// Gives each test an application object whose sections lie in Software\Orvane\Harborline under the
// current user. Raw, Stored and SectionExists reach the same keys through the registry calls, past
// CWinApp, so the stored form is checked apart from the code that reads and writes it.
class Profile : public ::testing::Test {
protected:
    Profile() : m_app(nullptr) {
        m_app.SetRegistryKey("Orvane");
        m_app.m_pszProfileName = "Harborline";
    }

    // Writes a raw value into a section of the profile, the way another program might.
    void Raw(const char* section, const char* entry, DWORD type, const std::string& data) {
        HKEY key = nullptr;
        std::string path = std::string("Software\\Orvane\\Harborline\\") + section;
        // A failed ASSERT leaves just this helper: the test goes on with the failure recorded.
        ASSERT_EQ(RegCreateKeyEx(HKEY_CURRENT_USER, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                                 nullptr),
                  ERROR_SUCCESS);
        // The size is exactly that of the data, so a closing NUL is stored when the caller put one
        // in and is otherwise missing.
        ASSERT_EQ(RegSetValueEx(key, entry, 0, type, reinterpret_cast<const BYTE*>(data.data()),
                                static_cast<DWORD>(data.size())),
                  ERROR_SUCCESS);
        RegCloseKey(key);
    }

    // The raw value behind a section and entry; false when missing.
    bool Stored(const char* section, const char* entry, DWORD& type, std::string& data) {
        HKEY key = nullptr;
        std::string path = std::string("Software\\Orvane\\Harborline\\") + section;
        if (RegOpenKeyEx(HKEY_CURRENT_USER, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS)
            return false;
        // A value of more than 256 bytes does not fit, so the query fails and it is reported as
        // missing.
        char buffer[256];
        DWORD size = sizeof buffer;
        LONG result = RegQueryValueEx(key, entry, nullptr, &type, reinterpret_cast<BYTE*>(buffer), &size);
        RegCloseKey(key);
        // After a failed query size need not be the number of bytes copied, so the text is emptied
        // instead.
        data.assign(buffer, result == ERROR_SUCCESS ? size : 0);
        return result == ERROR_SUCCESS;
    }

    bool SectionExists(const char* section) {
        HKEY key = nullptr;
        std::string path = std::string("Software\\Orvane\\Harborline\\") + section;
        if (RegOpenKeyEx(HKEY_CURRENT_USER, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS)
            return false;
        RegCloseKey(key);
        return true;
    }

    CWinApp m_app;
};

TEST_F(Profile, WritesLandUnderTheProfileKeyWithTheirTypes) {
    EXPECT_TRUE(m_app.WriteProfileInt("Connection", "Retry", 7));
    EXPECT_TRUE(m_app.WriteProfileInt("Connection", "Offset", -2));
    EXPECT_TRUE(m_app.WriteProfileString("Download", "Rename", "%f (%n)"));
    const BYTE margins[16] = {0x08, 0x07, 0, 0, 0xA0, 0x05, 0, 0, 0x08, 0x07, 0, 0, 0xA0, 0x05, 0, 0};
    EXPECT_TRUE(m_app.WriteProfileBinary("APP", "Print Margin", margins, sizeof margins));

    struct Case {
        const char* section;
        const char* entry;
        DWORD type;
        std::string data;
    };
    // The bytes as they must lie in the registry: 7 is 07 00 00 00, low byte first; -2 is its
    // two's complement FE FF FF FF; the 7 characters of "%f (%n)" take 8 bytes with their NUL.
    const Case cases[] = {
        {"Connection", "Retry", REG_DWORD, std::string("\x07\0\0\0", 4)},
        {"Connection", "Offset", REG_DWORD, std::string("\xFE\xFF\xFF\xFF", 4)},
        {"Download", "Rename", REG_SZ, std::string("%f (%n)\0", 8)},
        {"APP", "Print Margin", REG_BINARY, std::string(reinterpret_cast<const char*>(margins), 16)},
    };
    for (const Case& c : cases) {
        DWORD type = 0;
        std::string data;
        ASSERT_TRUE(Stored(c.section, c.entry, type, data)) << c.entry;
        EXPECT_EQ(type, c.type) << c.entry;
        EXPECT_EQ(data, c.data) << c.entry;
    }
    EXPECT_EQ(m_app.GetProfileInt("Connection", "Retry", 0), 7u);
    // GetProfileInt returns an unsigned number, so -2 arrives as 4294967294 and the cast turns it
    // back. The changed case shows that section and entry names ignore it.
    EXPECT_EQ(static_cast<int>(m_app.GetProfileInt("connection", "OFFSET", 0)), -2);
    EXPECT_EQ(m_app.GetProfileString("Download", "Rename", "x"), "%f (%n)");
    std::vector<BYTE> back;
    ASSERT_TRUE(m_app.GetProfileBinary("APP", "Print Margin", back));
    EXPECT_EQ(back, std::vector<BYTE>(margins, margins + 16));
    BYTE* raw = nullptr;
    UINT bytes = 0;
    ASSERT_TRUE(m_app.GetProfileBinary("APP", "Print Margin", &raw, &bytes));
    EXPECT_EQ(bytes, 16u);
    EXPECT_EQ(std::memcmp(raw, margins, 16), 0);
    // This overload hands over an array which the caller must release with delete[]; the vector
    // overload above needs no such step.
    delete[] raw;
}

TEST_F(Profile, WrongTypeOrSizeReadsAsTheDefault) {
    // Each entry has a type, size or ending that at least one of the readers must treat with care;
    // "number" is the well-formed DWORD to compare with.
    Raw("FTP", "text number", REG_SZ, std::string("5\0", 2));
    Raw("FTP", "binary number", REG_BINARY, std::string("\x05\0\0\0", 4));
    Raw("FTP", "short number", REG_DWORD, std::string("\x05\0", 2));
    Raw("FTP", "long number", REG_DWORD, std::string("\x05\0\0\0\0\0\0\0", 8));
    Raw("FTP", "expandable", REG_EXPAND_SZ, std::string("%HOME%\0", 7));
    Raw("FTP", "multi", REG_MULTI_SZ, std::string("a\0b\0\0", 5));
    Raw("FTP", "number", REG_DWORD, std::string("\x05\0\0\0", 4));
    Raw("FTP", "unterminated", REG_SZ, "no NUL");
    Raw("FTP", "inner NUL", REG_SZ, std::string("first\0second\0", 13));

    struct IntCase {
        const char* entry;
        UINT expected;
    };
    // A number must be a REG_DWORD of exactly 4 bytes. "long number" starts with the bytes of a 5,
    // yet its 8 bytes give the default 42 and are not cut down.
    for (IntCase c : {IntCase{"text number", 42}, IntCase{"binary number", 42}, IntCase{"short number", 42},
                      IntCase{"long number", 42}, IntCase{"missing", 42}, IntCase{"number", 5}})
        EXPECT_EQ(m_app.GetProfileInt("FTP", c.entry, 42), c.expected) << c.entry;
    EXPECT_EQ(m_app.GetProfileInt("No Such Section", "number", 3), 3u);

    struct TextCase {
        const char* entry;
        std::string expected;
    };
    // Of these types REG_SZ alone reads as text. It ends at the first NUL, so "first\0second\0"
    // gives "first", and without a NUL all the stored bytes count.
    for (const TextCase& c : {TextCase{"expandable", "dflt"}, TextCase{"multi", "dflt"}, TextCase{"number", "dflt"},
                              TextCase{"missing", "dflt"}, TextCase{"unterminated", "no NUL"},
                              TextCase{"inner NUL", "first"}, TextCase{"text number", "5"}})
        EXPECT_EQ(m_app.GetProfileString("FTP", c.entry, "dflt"), c.expected) << c.entry;
    EXPECT_EQ(m_app.GetProfileString("FTP", "missing"), "") << "no default is the empty text";

    // Filled beforehand, so that the empty vector below shows that a refused read clears it.
    std::vector<BYTE> data{1, 2, 3};
    EXPECT_FALSE(m_app.GetProfileBinary("FTP", "text number", data));
    EXPECT_TRUE(data.empty());
    EXPECT_TRUE(m_app.GetProfileBinary("FTP", "binary number", data));
    EXPECT_EQ(data.size(), 4u);
}

TEST_F(Profile, DeletingEntriesAndSections) {
    ASSERT_TRUE(m_app.WriteProfileString("Site Info", "Proxy Host", "proxy.example"));
    ASSERT_TRUE(m_app.WriteProfileInt("Site Info", "Proxy Port", 2121));
    ASSERT_TRUE(m_app.WriteProfileInt("Views", "Column 0", 155));
    // Puts a key below the section, so that deleting the section has to remove a branch, which a
    // plain RegDeleteKey refuses.
    HKEY below = m_app.GetSectionKey("Site Info\\Below");
    ASSERT_NE(below, nullptr);
    RegCloseKey(below);

    // A null value deletes the one entry and leaves its neighbours; a null entry, further down,
    // deletes the whole section.
    EXPECT_TRUE(m_app.WriteProfileString("Site Info", "Proxy Host", nullptr));
    EXPECT_EQ(m_app.GetProfileString("Site Info", "Proxy Host", "gone"), "gone");
    EXPECT_EQ(m_app.GetProfileInt("Site Info", "Proxy Port", 0), 2121u);
    EXPECT_FALSE(m_app.WriteProfileString("Site Info", "Proxy Host", nullptr)) << "nothing left to delete";

    EXPECT_TRUE(m_app.WriteProfileString("Site Info", nullptr, nullptr)) << "a section with a sub-key goes whole";
    EXPECT_FALSE(SectionExists("Site Info"));
    EXPECT_EQ(m_app.GetProfileInt("Views", "Column 0", 0), 155u);
    EXPECT_FALSE(m_app.WriteProfileString("Site Info", nullptr, nullptr));
}

TEST_F(Profile, ReadsCreateNothing) {
    EXPECT_EQ(m_app.GetProfileInt("Options", "Show Splash Screen", 1), 1u);
    EXPECT_EQ(m_app.GetProfileString("Options", "Name", "x"), "x");
    std::vector<BYTE> data;
    EXPECT_FALSE(m_app.GetProfileBinary("Options", "Blob", data));
    EXPECT_FALSE(SectionExists("Options"));
    HKEY app = nullptr;
    // Even the key above the profile is missing, so neither SetRegistryKey in the fixture nor the
    // three reads made it. This needs a registry that no other test has written to.
    EXPECT_EQ(RegOpenKeyEx(HKEY_CURRENT_USER, "Software\\Orvane", 0, KEY_READ, &app), ERROR_FILE_NOT_FOUND);
}

TEST_F(Profile, RegistryKeyAndProfileName) {
    CWinApp named("Harborline");
    named.SetRegistryKey("Orvane");
    EXPECT_EQ(named.m_pszRegistryKey, "Orvane");
    EXPECT_EQ(named.m_pszProfileName, "Harborline") << "the profile is named after the application";
    HKEY app = named.GetAppRegistryKey();
    ASSERT_NE(app, nullptr);
    HKEY section = named.GetSectionKey("Frame");
    ASSERT_NE(section, nullptr);
    DWORD mdi = 1;
    EXPECT_EQ(RegSetValueEx(section, "MDI", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&mdi), 4), ERROR_SUCCESS);
    EXPECT_EQ(m_app.GetProfileInt("Frame", "MDI", 0), 1u) << "both objects share Software\\Orvane\\Harborline";
    DWORD subKeys = 0;
    // The handle was fetched before "Frame" was made, yet the count includes it: a key handle
    // shows the present state and not that of its opening.
    EXPECT_EQ(RegQueryInfoKey(app, nullptr, nullptr, nullptr, &subKeys, nullptr, nullptr, nullptr, nullptr, nullptr,
                              nullptr, nullptr),
              ERROR_SUCCESS);
    EXPECT_EQ(subKeys, 1u);
    RegCloseKey(section);
    RegCloseKey(app);

    // Without a registry key there is no profile: defaults, and writes fail.
    CWinApp bare("Harborline");
    // A profile name alone does not lead to a key; SetRegistryKey must have been called too.
    EXPECT_EQ(bare.GetAppRegistryKey(), nullptr);
    EXPECT_FALSE(bare.WriteProfileInt("Frame", "MDI", 0));
    // The shared profile holds 1 for this entry, so the 9 shows that the object without a registry
    // key does not reach it.
    EXPECT_EQ(bare.GetProfileInt("Frame", "MDI", 9), 9u);
}

} // namespace
} // namespace win
