// Code-page conversion: every pair of sets against the table, the cases
// whose outcome the lowest-position rule decides, and iconv as the second
// reader of each set's letters.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "editors/text/charset.h"

using namespace editors;

namespace {

// The table's own answer, found the slow way.
unsigned char Expected(int source, int destination, unsigned char byte, bool lettersOnly) {
    if (byte < 0x80)
        return byte;
    const int considered = lettersOnly ? kCharsetLetters : kCharsetPositions;
    for (int p = 0; p < considered; ++p)
        if (CharsetDecodeByte(source, p) == byte)
            return CharsetEncodeByte(destination, p);
    return byte;
}

std::string AllBytes() {
    std::string bytes;
    for (int b = 1; b < 256; ++b)
        bytes.push_back(static_cast<char>(b));
    return bytes;
}

int CharsetIndex(const char* name) {
    for (int i = 0; i < kCharsetCount; ++i)
        if (std::strcmp(CharsetName(i), name) == 0)
            return i;
    return -1;
}

} // namespace

TEST(Charset, EveryPairConvertsAsTheTableSaysAndKeepsTheLength) {
    const std::string all = AllBytes();
    for (bool lettersOnly : {false, true}) {
        for (int s = 0; s < kCharsetCount; ++s) {
            for (int d = 0; d < kCharsetCount; ++d) {
                std::string text = all;
                ASSERT_EQ(ConvertCharset(text.data(), s, d, lettersOnly), 0);
                ASSERT_EQ(text.size(), all.size());
                for (std::size_t i = 0; i < all.size(); ++i)
                    ASSERT_EQ(static_cast<unsigned char>(text[i]),
                              Expected(s, d, static_cast<unsigned char>(all[i]), lettersOnly))
                        << CharsetName(s) << " -> " << CharsetName(d) << " byte " << i + 1;
            }
        }
    }
}

TEST(Charset, LettersRoundTripBetweenSetsThatBothHaveThem) {
    // A letter goes there and back when both sets write it with a byte of
    // their own that no lower position shares.
    auto ownByte = [](int set, int p) {
        const unsigned char b = CharsetDecodeByte(set, p);
        return b >= 0x80 && CharsetEncodeByte(set, p) == b && Expected(set, set, b, false) == b &&
               [&] {
                   for (int q = 0; q < p; ++q)
                       if (CharsetDecodeByte(set, q) == b)
                           return false;
                   return true;
               }();
    };
    int checked = 0;
    for (int s = 0; s < kCharsetCount; ++s)
        for (int d = 0; d < kCharsetCount; ++d)
            for (int p = 0; p < kCharsetLetters; ++p) {
                if (!ownByte(s, p) || !ownByte(d, p))
                    continue;
                char text[2] = {static_cast<char>(CharsetDecodeByte(s, p)), 0};
                ConvertCharset(text, s, d, false);
                ConvertCharset(text, d, s, false);
                EXPECT_EQ(static_cast<unsigned char>(text[0]), CharsetDecodeByte(s, p))
                    << CharsetName(s) << " <-> " << CharsetName(d) << " position " << p;
                ++checked;
            }
    EXPECT_GT(checked, 2000);
}

TEST(Charset, NamedCases) {
    struct Case {
        const char* from;
        const char* to;
        std::string in;
        std::string out;
    };
    const std::vector<Case> cases = {
        // Small c with caron.
        {"CP1250", "KEYBCS2", "\xE8", "\x87"},
        {"CP1250", "MACCE", "\xE8", "\x8B"},
        {"CP1250", "ISO-8859-1", "\xE8", "c"},
        // Into ASCII: letters lose their accents, the signs become blanks.
        {"CP1250", "ASCII", "\xC1\xC8\x8A\xE1\xE8\x9A\xDF\xA7\xA0\xB0\xD7\xF7", "ACSacssS    "},
        // ASCII writes no byte of its own; 0x80 is not in CP1250's row.
        {"ASCII", "CP1250", "\xE8\x80\xC1", "\xE8\x80\xC1"},
        {"CP1250", "CP852", "\x80 abc", "\x80 abc"},
        // Bytes a row holds twice decode as their first position.
        {"IBM852", "CP1250", "\xF5", "\xA7"},
        {"ISO-8859-2", "CP1250", "\xD8\xBE", "\xD8\x9E"},
        {"KEYBCS2", "CP1250", "\x9E", "\xD8"},
        // NUL bytes are text like any other.
        {"CP852", "CP1250", std::string("\x9F\0\x9F", 3), std::string("\xE8\0\xE8", 3)},
    };
    for (const Case& c : cases) {
        std::string text = c.in;
        ASSERT_EQ(ConvertCharset(text.data(), text.size(), CharsetIndex(c.from), CharsetIndex(c.to), false), 0);
        EXPECT_EQ(text, c.out) << c.from << " -> " << c.to;
    }
}

TEST(Charset, IndicesThatNameNoSetChangeNothing) {
    for (auto [s, d] : {std::pair{1, -1}, {1, 13}, {-1, 1}, {99, 2}}) {
        char text[] = "\xE8\xC1";
        EXPECT_EQ(ConvertCharset(text, s, d, false), -2);
        EXPECT_STREQ(text, "\xE8\xC1");
        char* copy = reinterpret_cast<char*>(1);
        EXPECT_EQ(ConvertCharsetCopy(text, copy, s, d, false), -2);
        EXPECT_EQ(copy, nullptr);
    }
    char* copy = nullptr;
    ASSERT_EQ(ConvertCharsetCopy("\xE8x", copy, CharsetIndex("CP1250"), CharsetIndex("KEYBCS2"), false), 0);
    EXPECT_STREQ(copy, "\x87x");
    delete[] copy;
}

TEST(Charset, IconvReadsEachSetsLettersAsTheTableNamesThem) {
    // The repertoire's letters in UTF-8, positions 0 to 43.
    const char* const letters[kCharsetLetters] = {
        "Á", "Č", "Ď", "É", "Ě", "Í", "Ň", "Ó", "Ř", "Š", "Ť", "Ú", "Ů", "Ý", "Ž", "Ľ", "Ŕ", "Ĺ", "Ô", "Ö", "Ü", "Ä",
        "á", "č", "ď", "é", "ě", "í", "ň", "ó", "ř", "š", "ť", "ú", "ů", "ý", "ž", "ľ", "ŕ", "ĺ", "ô", "ö", "ü", "ä"};
    struct Known {
        const char* set;
        const char* iconvName;
    };
    const Known known[] = {{"CP1250", "CP1250"},         {"CP1252", "CP1252"},         {"CP850", "CP850"},
                           {"CP852", "CP852"},           {"IBM852", "IBM852"},         {"ISO-8859-1", "ISO-8859-1"},
                           {"ISO-8859-2", "ISO-8859-2"}, {"MAC", "MACINTOSH"},         {"MACCE", "MAC-CENTRALEUROPE"}};
    std::vector<std::string> disagreements;
    for (const Known& k : known) {
        const int set = CharsetIndex(k.set);
        for (int p = 0; p < kCharsetLetters; ++p) {
            const unsigned char byte = CharsetDecodeByte(set, p);
            if (byte < 0x80)
                continue;
            char command[128];
            std::snprintf(command, sizeof command, "printf '\\%03o' | iconv -f %s -t UTF-8", byte, k.iconvName);
            FILE* pipe = ::popen(command, "r");
            ASSERT_NE(pipe, nullptr);
            char out[16] = {};
            const std::size_t got = std::fread(out, 1, sizeof out - 1, pipe);
            ASSERT_EQ(::pclose(pipe), 0) << command;
            if (std::string(out, got) != letters[p])
                disagreements.push_back(std::string(k.set) + " " + std::to_string(p));
        }
    }
    // The "IBM852" row differs from iconv's IBM852 (which is CP852) in five
    // letters; the table's row holds.
    EXPECT_EQ(disagreements, (std::vector<std::string>{"IBM852 1", "IBM852 8", "IBM852 14", "IBM852 30", "IBM852 36"}));
}
