// The editor's registry functions over a fresh registry per test: typed
// reads that fail rather than truncate, recursive deletes, enumeration in
// the key's order.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "editors/text/registrykey.h"

using namespace editors;

namespace {

// Each test works below this one key under HKEY_CURRENT_USER, so the names and counts it checks
// are relative to it.
constexpr char kTestKey[] = "Software\\Orvane\\Harborline\\registry key test";

// Opens the test key before each test and closes the handle afterwards. TearDown does not delete
// the key, so the exact subkey counts below rely on each test starting with an empty registry.
class RegistryKey : public ::testing::Test {
protected:
    void SetUp() override {
        m_key = CreateRegKey(win::HKEY_CURRENT_USER, kTestKey, win::KEY_ALL_ACCESS);
        // A fatal failure here makes gtest skip the test body, so no test runs with a null key.
        ASSERT_NE(m_key, nullptr);
    }
    void TearDown() override { CloseRegKey(m_key); }
    win::HKEY m_key = nullptr;
};

} // namespace

TEST_F(RegistryKey, TypedReadsFailOnTheWrongTypeOrSizeAndLeaveTheBuffer) {
    ASSERT_TRUE(SetRegDWORD(m_key, nullptr, "Number", 42));
    // 299 characters plus the NUL take 300 bytes: too many for the 256-byte buffer, an exact fit
    // for the 300-byte one further down.
    ASSERT_TRUE(SetRegString(m_key, "Sub", "Text", std::string(299, 'x').c_str()));
    const std::vector<win::BYTE> bytes = {1, 2, 3, 4, 5};
    ASSERT_TRUE(SetRegBinary(m_key, "Sub", "Bytes", bytes.data(), 5));

    // The marker text shows that none of the four failures (wrong type, too small a buffer,
    // missing value, missing key) writes to the buffer.
    char buffer[256] = "untouched";
    EXPECT_FALSE(QueryRegString(m_key, nullptr, "Number", buffer, sizeof buffer));
    EXPECT_FALSE(QueryRegString(m_key, "Sub", "Text", buffer, sizeof buffer)); // 300 bytes with the NUL
    EXPECT_FALSE(QueryRegString(m_key, "Sub", "Missing", buffer, sizeof buffer));
    EXPECT_FALSE(QueryRegString(m_key, "No such key", "Text", buffer, sizeof buffer));
    EXPECT_STREQ(buffer, "untouched");
    char big[300];
    EXPECT_TRUE(QueryRegString(m_key, "Sub", "Text", big, sizeof big));
    EXPECT_EQ(std::string(big), std::string(299, 'x'));

    // 7 is a marker: the failed read of a binary value must leave it, and the good read then
    // replaces it with 42.
    win::DWORD number = 7;
    EXPECT_FALSE(QueryRegDWORD(m_key, "Sub", "Bytes", number));
    EXPECT_EQ(number, 7u);
    EXPECT_TRUE(QueryRegDWORD(m_key, nullptr, "Number", number));
    EXPECT_EQ(number, 42u);

    // Five stored bytes do not fit in four, and no partial copy is made. A buffer larger than the
    // value is accepted.
    win::BYTE four[4] = {9, 9, 9, 9};
    EXPECT_FALSE(QueryRegBinary(m_key, "Sub", "Bytes", four, sizeof four));
    EXPECT_EQ(four[0], 9);
    win::BYTE eight[8] = {};
    EXPECT_TRUE(QueryRegBinary(m_key, "Sub", "Bytes", eight, sizeof eight));
    EXPECT_EQ(eight[4], 5);

    // A string stored without its NUL still reads terminated, and needs room for it.
    ASSERT_EQ(win::RegSetValueEx(m_key, "Bare", 0, win::REG_SZ, reinterpret_cast<const win::BYTE*>("abcd"), 4),
              win::ERROR_SUCCESS);
    char four_chars[4] = {'z', 'z', 'z', 'z'};
    EXPECT_FALSE(QueryRegString(m_key, nullptr, "Bare", four_chars, sizeof four_chars));
    char five[5];
    EXPECT_TRUE(QueryRegString(m_key, nullptr, "Bare", five, sizeof five));
    EXPECT_STREQ(five, "abcd");

    // The same object takes three reads in a row, so the checks also show that nothing stays
    // behind: the five bytes are gone once the number is read.
    RegistryValue value;
    ASSERT_TRUE(QueryRegValue(m_key, "Sub", "Bytes", value));
    EXPECT_EQ(value.type, win::REG_BINARY);
    EXPECT_EQ(value.size, 5u);
    std::string text;
    EXPECT_FALSE(RegValueToString(value, text));
    ASSERT_TRUE(QueryRegValue(m_key, nullptr, "Number", value));
    EXPECT_EQ(value.type, win::REG_DWORD);
    EXPECT_EQ(value.number, 42u);
    EXPECT_TRUE(value.bytes.empty());
    // Types other than the six are refused and leave the value empty.
    ASSERT_EQ(win::RegSetValueEx(m_key, "Qword", 0, 11, bytes.data(), 5), win::ERROR_SUCCESS);
    EXPECT_FALSE(QueryRegValue(m_key, nullptr, "Qword", value));
    EXPECT_EQ(value.type, win::REG_NONE);
}

TEST_F(RegistryKey, DeletingAKeyWithoutANameRemovesItsWholeTree) {
    // Creating the deepest path also creates the keys above it, so Tree has nested subkeys, a
    // sibling branch and a value of its own to remove.
    ASSERT_TRUE(SetRegDWORD(m_key, "Tree\\A\\Deep\\Deeper", "v", 1));
    ASSERT_TRUE(SetRegDWORD(m_key, "Tree\\B", "v", 2));
    ASSERT_TRUE(SetRegDWORD(m_key, "Tree", "v", 3));
    ASSERT_TRUE(SetRegDWORD(m_key, "Beside", "v", 4));
    EXPECT_TRUE(DeleteRegKeyOrValue(m_key, "Tree", nullptr));
    EXPECT_EQ(OpenRegKey(m_key, "Tree", kRegReadAccess), nullptr);
    win::DWORD subkeys = 9, values = 9;
    EXPECT_TRUE(QueryRegKeyInfo(m_key, nullptr, subkeys, values));
    // Only direct children count, and Beside is the one left.
    EXPECT_EQ(subkeys, 1u);
    EXPECT_FALSE(QueryRegKeyInfo(m_key, "Tree", subkeys, values));
    // The count was 1 from the query before, so a failed query sets it to zero rather than leaving
    // it.
    EXPECT_EQ(subkeys, 0u);
    EXPECT_EQ(values, 0u);

    // With a name only that value goes.
    ASSERT_TRUE(SetRegDWORD(m_key, "Beside", "w", 5));
    EXPECT_TRUE(DeleteRegKeyOrValue(m_key, "Beside", "v"));
    EXPECT_FALSE(DeleteRegKeyOrValue(m_key, "Beside", "v"));
    EXPECT_TRUE(QueryRegKeyInfo(m_key, "Beside", subkeys, values));
    EXPECT_EQ(values, 1u);

    // Beside now has a nested subtree, so removing the subkeys must descend; m_key itself stays
    // open and usable.
    ASSERT_TRUE(SetRegDWORD(m_key, "Beside\\X\\Y", "v", 1));
    EXPECT_TRUE(RemoveAllSubkeys(m_key));
    EXPECT_TRUE(QueryRegKeyInfo(m_key, nullptr, subkeys, values));
    EXPECT_EQ(subkeys, 0u);
}

TEST_F(RegistryKey, EnumerationGivesEveryValueOnceInTheKeysOrder) {
    CRegistryKey key;
    ASSERT_TRUE(key.Create(m_key, "Enum", win::KEY_ALL_ACCESS));
    std::string name;
    RegistryValue value;
    EXPECT_FALSE(key.EnumFirstValue(name, value));
    // The names are not in alphabetical order, so a sorted enumeration would fail, and a short
    // name follows the long one, which would expose leftover characters.
    const std::vector<std::string> names = {"zeta", "alpha", "a much longer value name than the others", "mid"};
    for (const std::string& n : names)
        ASSERT_TRUE(key.SetString(n.c_str(), ("text of " + n).c_str()));
    std::vector<std::string> seen;
    for (bool more = key.EnumFirstValue(name, value); more; more = key.EnumNextValue(name, value)) {
        std::string text;
        ASSERT_TRUE(RegValueToString(value, text));
        EXPECT_EQ(text, "text of " + name);
        seen.push_back(name);
    }
    key.EndEnumValues();
    // Comparing whole lists checks order, omissions and duplicates at once.
    EXPECT_EQ(seen, names);
    key.Close();
    EXPECT_EQ(key.GetKey(), nullptr);
}
