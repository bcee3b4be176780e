// The 13 character sets as two rows of 66 bytes each (the byte a set writes
// for each repertoire character, and the byte written when converting into
// the set), kept as the hexadecimal rows they are published in and decoded
// at compile time. A conversion builds one 256-byte map for the pair.
#include "editors/text/charset.h"

#include <array>
#include <cstring>
#include <new>

namespace editors {

namespace {

using Row = std::array<unsigned char, kCharsetPositions>;

// Converts text between character sets by way of a shared position number: a source byte is looked
// up in kPositions, and the destination's encode row gives the byte to write at that position. The
// rows and the reverse lookup are constants worked out by the compiler, so conversions share only
// read-only data. The four conversion functions end in the in-place one that takes a length; the
// copying forms run it on a block of their own, and the forms without a length measure the text
// first.
constexpr unsigned char Nibble(char c) {
    return static_cast<unsigned char>(c <= '9' ? c - '0' : c - 'A' + 10);
}

// The parameter is a reference to an array of exactly 133 characters, 132 digits and the NUL, so a
// row with a digit too few or too many does not compile. Digits must be 0-9 or capital A-F,
// because Nibble counts letters from 'A': "C1" gives 12 * 16 + 1 = 193.
constexpr Row Decode(const char (&hex)[2 * kCharsetPositions + 1]) {
    Row row{};
    for (int i = 0; i < kCharsetPositions; ++i)
        row[i] = static_cast<unsigned char>(Nibble(hex[2 * i]) << 4 | Nibble(hex[2 * i + 1]));
    return row;
}

struct Charset {
    const char* name;
    // Zero marks a position for which the set has no byte. Only values from 0x80 up are entered in
    // kPositions, so lower ones never take part in recognising a source byte.
    Row decode;
    // Holds a byte to write even where decode has none: ASCII has 0 for C caron in decode but
    // 0x43, a plain C, here.
    Row encode;
};

// Positions: 0-21 capitals (A acute, C caron, D caron, E acute, E caron,
// I acute, N caron, O acute, R caron, S caron, T caron, U acute, U ring,
// Y acute, Z caron, L caron, R acute, L acute, O circumflex, O diaeresis,
// U diaeresis, A diaeresis), 22-43 the same small, 44-50 sharp s, section,
// & \ " < >, 51-65 trade mark, no-break space, broken bar, copyright,
// registered, degree, plus-minus, pilcrow, middle dot, 1/4, 1/2, 3/4,
// multiplication, O stroke, division.
constexpr Charset kCharsets[kCharsetCount] = {
    {"ASCII",
     Decode("00000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000265C223C3E000000000000000000000000000000"),
     Decode("4143444545494E4F5253545555595A4C524C4F4F55416163646565696E6F7273747575797A6C726C6F6F75617353265C223C3E202020202020202020202020202020")},
    {"CP1250",
     Decode("C1C8CFC9CCCDD2D3D88A8DDAD9DD8EBCC0C5D4D6DCC4E1E8EFE9ECEDF2F3F89A9DFAF9FD9EBEE0E5F4F6FCE4DFA7265C223C3E74A07C6352B02BB607000000D700F7"),
     Decode("C1C8CFC9CCCDD2D3D88A8DDAD9DD8EBCC0C5D4D6DCC4E1E8EFE9ECEDF2F3F89A9DFAF9FD9EBEE0E5F4F6FCE4DFA7265C223C3E99A0A6A9AEB0B1B6B7202020D720F7")},
    {"CP1252",
     Decode("C10000C900CD00D3008A00DA00DD00000000D4D6DCC4E10000E900ED00F3009A00FA00FD00000000F4F6FCE4DFA7265C223C3E74A07C6352B02BB607BCBDBED7D8F7"),
     Decode("C14344C945CD4ED3528A54DA55DD5A4C524CD4D6DCC4E16364E965ED6EF3729A74FA75FD7A6C726CF4F6FCE4DFA7265C223C3E99A0A6A9AEB0B1B6B7BCBDBED7D8F7")},
    {"CP850",
     Decode("B500009000D600E0000000E900ED00000000E2999A8EA000008200A100A2000000A300EC0000000093948184E100265C223C3E0000000000F8F1F5FAACAB009E00F6"),
     Decode("B543449045D64EE0525354E955ED5A4C524CE2999A8EA063648265A16EA2727374A375EC7A6C726C93948184E1F5265C223C3E2020202020F8F1F5FAACAB209E20F6")},
    {"CP852",
     Decode("B5ACD290B7D6D5E0FCE69BE9DEEDA695E891E2999A8EA09FD482D8A1E5A2FDE79CA385ECA796EA9293948184E1F5265C223C3E0000000000F800F5000000009E00F6"),
     Decode("B5ACD290B7D6D5E0FCE69BE9DEEDA695E891E2999A8EA09FD482D8A1E5A2FDE79CA385ECA796EA9293948184E1F5265C223C3E2020202020F820F5202020209E20F6")},
    {"IBM852",
     Decode("B5ABD290B7D6D5E0FDE69BE9DEEDA595E891E2999A8EA09FD482D8A1E5A2FEE79CA385ECA696EA9293948184E1F5265C223C3E0000000000F800F5000000009E00F6"),
     Decode("B5ABD290B7D6D5E0FDE69BE9DEEDA595E891E2999A8EA09FD482D8A1E5A2FEE79CA385ECA696EA9293948184E1F5265C223C3E2020202020F820F5202020209E20F6")},
    {"ISO-8859-1",
     Decode("C10000C900CD00D3000000DA00DD00000000D4D6DCC4E10000E900ED00F3000000FA00FD00000000F4F6FCE4DFA7265C223C3E00A07C6352B02BB607BCBDBED7D8F7"),
     Decode("C14344C945CD4ED3525354DA55DD5A4C524CD4D6DCC4E16364E965ED6EF3727374FA75FD7A6C726CF4F6FCE4DFA7265C223C3E20A0A6A9AEB0B1B6B7BCBDBED7D8F7")},
    {"ISO-8859-2",
     Decode("C1C8CFC9CCCDD2D3D8A9ABDAD9DDAEA5C0C5D4D6DCC4E1E8EFE9ECEDF2F3F8B9BBFAF9FDBEB5E0E5F4F6FCE4DFA7265C223C3E00A07C6352B02BB607BCBDBED7D8F7"),
     Decode("C1C8CFC9CCCDD2D3D8A9ABDAD9DDAEA5C0C5D4D6DCC4E1E8EFE9ECEDF2F3F8B9BBFAF9FDBEB5E0E5F4F6FCE4DFA7265C223C3E20A0A6A9AEB0B1B6B7BCBDBED7D8F7")},
    {"KEYBCS2",
     Decode("8F808590898BA5959E9B8697A69D929CAB8AA7999A8EA087838288A1A4A2A9A89FA39698918CAA8D93948184E1AD265C223C3E0000000000F8F1F5FAAC00009E00F6"),
     Decode("8F808590898BA5959E9B8697A69D929CAB8AA7999A8EA087838288A1A4A2A9A89FA39698918CAA8D93948184E1AD265C223C3E2020202020F8F1F5FAAC20209E20F6")},
    {"KOI8-CS",
     Decode("E1E3E4F7E5E9EEEFF2F3F4F5EAF9FAECE6EBF0EDE8F1C1C3C4D7C5C9CECFD2D3D4D5CAD9DACCC6CBD0CDC8D10000265C223C3E0000000000FE000000000000000000"),
     Decode("E1E3E4F7E5E9EEEFF2F3F4F5EAF9FAECE6EBF0EDE8F1C1C3C4D7C5C9CECFD2D3D4D5CAD9DACCC6CBD0CDC8D17353265C223C3E2020202020FE202020202020202020")},
    {"MAC",
     Decode("E700008300EA00EE000000F2000000000000EF8586808700008E009200970000009C000000000000999A9F8AA7A4265C223C3EAACA0063A8A12B7C0000000000AFD6"),
     Decode("E743448345EA4EEE525354F255595A4C524CEF8586808763648E65926E977273749C75797A6C726C999A9F8AA7A4265C223C3EAACA20A9A8A1B1A62020202020AFD6")},
    {"MACCE",
     Decode("E78991839DEAC5EEDBE1E8F2F1F8EBBBD9BDEF858680878B938E9E92CB97DEE4E99CF3F9ECBCDABE999A9F8AA7A4265C223C3EAACA0063A8A12B7C0000000000AFD6"),
     Decode("E78991839DEAC5EEDBE1E8F2F1F8EBBBD9BDEF858680878B938E9E92CB97DEE4E99CF3F9ECBCDABE999A9F8AA7A4265C223C3EAACA20A9A8A1B1A62020202020AFD6")},
    {"CORK",
     Decode("C18384C985CD8CD3909294DA97DD9A898F88D4D6DCC4E1A3A4E9A5EDACF3B0B2B4FAB7FDBAA9AFA8F4F6FCE40000265C223C3E00000000000000000000000000D800"),
     Decode("C18384C985CD8CD3909294DA97DD9A898F88D4D6DCC4E1A3A4E9A5EDACF3B0B2B4FAB7FDBAA9AFA8F4F6FCE47353265C223C3E20202020202020202020202020D820")},
};

// The lowest repertoire position whose decode byte is `byte` in each set
// (-1: none). Bytes below 128 are never looked up.
using PositionMap = std::array<std::array<signed char, 256>, kCharsetCount>;

// Inverts the decode rows, from byte to position. A signed char is wide enough, since the values
// run from -1 to 65.
constexpr PositionMap MakePositions() {
    PositionMap map{};
    for (int set = 0; set < kCharsetCount; ++set) {
        // The map starts out as zeros, and 0 is a real position (A acute). Without this fill, each
        // byte a set does not use would be converted as that letter.
        map[set].fill(-1);
        // Walking down lets a lower position overwrite a higher one, so the lowest wins if two
        // positions share a byte.
        for (int p = kCharsetPositions - 1; p >= 0; --p)
            if (kCharsets[set].decode[p] >= 0x80)
                map[set][kCharsets[set].decode[p]] = static_cast<signed char>(p);
    }
    return map;
}

constexpr PositionMap kPositions = MakePositions();

} // namespace

// The index is signed, so both ends are tested. The functions below rely on this before they index
// the tables.
bool IsCharsetIndex(int index) {
    return index >= 0 && index < kCharsetCount;
}

const char* CharsetName(int index) {
    return IsCharsetIndex(index) ? kCharsets[index].name : nullptr;
}

// A bad index or position gives 0, which is also what a row holds for a missing character, so the
// caller cannot tell the two apart.
unsigned char CharsetDecodeByte(int index, int position) {
    return IsCharsetIndex(index) && position >= 0 && position < kCharsetPositions ? kCharsets[index].decode[position]
                                                                                  : 0;
}

unsigned char CharsetEncodeByte(int index, int position) {
    return IsCharsetIndex(index) && position >= 0 && position < kCharsetPositions ? kCharsets[index].encode[position]
                                                                                  : 0;
}

// Both indices are checked before the text is touched. A null text is accepted when length is 0,
// because the loop then never runs.
int ConvertCharset(char* text, std::size_t length, int source, int destination, bool lettersOnly) {
    if (!IsCharsetIndex(destination) || !IsCharsetIndex(source))
        return -2;
    // With lettersOnly, positions from 44 up are left alone. The CP1250 section sign 0xA7 is
    // position 45: going to CP850 it becomes 0xF5 normally but stays 0xA7 with lettersOnly.
    const int considered = lettersOnly ? kCharsetLetters : kCharsetPositions;
    unsigned char map[256];
    for (int b = 0; b < 256; ++b) {
        const int p = b >= 0x80 ? kPositions[source][b] : -1;
        // Bytes without a considered position map to themselves. The result can lose information:
        // CP1250 0xC8 is position 1, for which CP1252 writes 0x43, and converting back leaves a
        // plain C.
        map[b] = p >= 0 && p < considered ? kCharsets[destination].encode[p] : static_cast<unsigned char>(b);
    }
    // Plain char may be signed, and a byte from 0x80 up would then be a negative index into map.
    auto* bytes = reinterpret_cast<unsigned char*>(text);
    for (std::size_t i = 0; i < length; ++i)
        bytes[i] = map[bytes[i]];
    return 0;
}

// Null counts as length 0, so the indices are still checked and the answer is 0 or -2.
int ConvertCharset(char* text, int source, int destination, bool lettersOnly) {
    return ConvertCharset(text, text ? std::strlen(text) : 0, source, destination, lettersOnly);
}

int ConvertCharsetCopy(const char* text, std::size_t length, char*& copy, int source, int destination,
                       bool lettersOnly) {
    // Cleared first so that each failing return leaves null. A block the caller's pointer held
    // before is not freed here.
    copy = nullptr;
    char* made = new (std::nothrow) char[length + 1];
    if (!made)
        return -3;
    // The text may be null when length is 0, and memcpy must not be given a null pointer even for
    // zero bytes.
    if (length)
        std::memcpy(made, text, length);
    made[length] = '\0';
    const int result = ConvertCharset(made, length, source, destination, lettersOnly);
    // The indices are checked only now, after the allocation, so the block has to be released
    // here; the caller never sees it.
    if (result != 0) {
        delete[] made;
        return result;
    }
    // From here the caller owns the block.
    copy = made;
    return 0;
}

// A null text gives an allocated empty string, not a null copy.
int ConvertCharsetCopy(const char* text, char*& copy, int source, int destination, bool lettersOnly) {
    return ConvertCharsetCopy(text, text ? std::strlen(text) : 0, copy, source, destination, lettersOnly);
}

} // namespace editors
