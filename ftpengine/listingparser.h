// The directory-listing parser: turns the bytes a server sends for LIST into
// FileEntry records. It recognises the layout line by line (Unix long
// listings, DOS/IIS, EPLF, VMS, number-first layouts, MVS data sets and
// members, owner-first, size-second, MVS/BS-2000) without being told which
// one the server uses.
//
// Model: one parser per listing, owned by the data connection and used only
// on its engine thread. AddData takes over each received buffer and parses
// the complete lines at once; ParseListing parses the rest and hands out a
// FileEntry chain the caller owns. Pure code over bytes: no Qt, no logging.
// Names stay the server's bytes (they are sent back in commands as they
// came); a name that could not serve as one path component (empty, or with
// '/', '\' or NUL) is dropped and counted in DroppedNames(), so the caller
// can log the listing once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <deque>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "ftpengine/ftprecords.h"

// ServerFlags bits.
inline constexpr std::uint32_t kListingVmsSeen = 0x1;   // set by the parser after a VMS line
inline constexpr std::uint32_t kListingServerMvs = 0x10; // SYST answered "MVS"
inline constexpr std::uint32_t kListingServerBs2000 = 0x20;

// True when the bytes form complete UTF-8 sequences (lead bytes of up to six
// bytes, no overlong forms, no sequence cut at the end).
bool IsValidUtf8(const char* data, std::size_t length);

struct ListingDate {
    std::int32_t Year = 0;
    std::int32_t Month = 0;
    std::int32_t Day = 0;
    std::int32_t Hour = 0;
    std::int32_t Minute = 0;
    bool HasTime = false;
    bool HasDate = false;
};

struct ListingEntry {
    std::string Name;
    std::string LowerName;
    std::string Permissions;
    std::string OwnerGroup;
    std::int64_t Size = 0;
    bool IsDir = false;
    bool IsLink = false;
    ListingDate Date;
    std::int64_t ListedAt = 0; // seconds since 1970
    std::string LinkTarget;
};

class FtpListingParser {
public:
    // utf8Seen belongs to the control connection and may be null; while it
    // is non-zero names are taken as UTF-8, and the first listed name that
    // is not valid UTF-8 clears it.
    FtpListingParser(std::uint32_t serverFlags, std::int32_t utf8Names, std::int32_t* utf8Seen);
    ~FtpListingParser();
    FtpListingParser(const FtpListingParser&) = delete;
    FtpListingParser& operator=(const FtpListingParser&) = delete;

    // Dates without a year are placed relative to this time (seconds since
    // 1970, read in local time): the time LIST was sent. Until set, the time
    // the parser was made.
    void SetReferenceTime(std::int64_t when);

    // Takes over a buffer of received bytes (allocated with new[]) and parses
    // every complete line now available. length 0 is allowed.
    void AddData(std::unique_ptr<char[]> buffer, std::size_t length);

    // Parses what is left, including a last line without a line end.
    void Finish();

    // Finish, then hands the entries over as a FileEntry chain with the two
    // tags (Entries() is empty afterwards); count (when given) receives
    // their number. No entries gives null and 0.
    FileEntry* ParseListing(int* count, std::int32_t tag1, std::int32_t tag2);

    // The parsed entries in listing order, until ParseListing takes them.
    const std::deque<ListingEntry>& Entries() const { return m_entries; }
    // Entries dropped because their name cannot be a path component.
    std::size_t DroppedNames() const { return m_droppedNames; }
    std::uint32_t ServerFlags() const { return m_serverFlags; }
    std::int32_t Utf8Names() const { return m_utf8Names; }

    // ---- Token routines shared by the layouts. A token is a run of bytes
    // other than space, tab and NUL.

    // Skips blanks from pos; false when no token is left. With toEnd the
    // token is the whole rest of the line. pos ends after the token.
    static bool GetNextToken(std::string_view line, std::size_t& pos, bool toEnd, std::string_view& token);
    // Every byte a decimal digit (an empty text is not numeric).
    static bool IsNumeric(std::string_view text);
    // The leading decimal digits as an unsigned value (0 when there are none);
    // more digits than fit give the largest value.
    static std::uint64_t ParseDecimal64(std::string_view text);
    // A parsed size as an entry's size: what does not fit stays at the
    // largest size. The entry has no mark for an unknown size, and a negative
    // one would pass for a resume offset.
    static std::int64_t SizeValue(std::uint64_t value);
    // value * factor, stopping at the largest value.
    static std::uint64_t MultiplySize(std::uint64_t value, std::uint64_t factor);
    // A parsed number as a date field, capped at 999,999 so that calendar
    // arithmetic on it cannot overflow.
    static int DateValue(std::uint64_t value) { return value > 999999 ? 999999 : static_cast<int>(value); }
    // A plain number, or digits with an optional point and one unit letter
    // K, M, G or T (powers of 1024): "1.5K" is 1536.
    static bool ParseSize(std::string_view text, std::int64_t& size);
    // hour:minute[:seconds] with an optional AM/PM letter.
    static bool ParseTime(std::string_view text, ListingDate& date);
    // Three parts separated by '-', '.' or '/': year first, day first or
    // month first, with month names.
    static bool ParseDate(std::string_view text, ListingDate& date);
    // The month number of a month text (any case, cp1252/cp1251 keys), or 0.
    static int LookupMonth(std::string_view text);

private:
    struct Chunk {
        std::unique_ptr<char[]> Data;
        std::size_t Length = 0;
    };
    enum class LineResult { Line, Incomplete, End };

    LineResult GetLine(bool final, std::string_view& line);
    void ParseLines(bool final);
    void HandleLine(std::string_view line);
    // line as received, trailing blanks included: only the Unix layout
    // keeps them (in the name).
    bool ParseLine(std::string_view line);
    static std::string_view TrimEnd(std::string_view line);
    void InsertEntry();
    void ResetEntry();
    int InferYear(int month, int day) const;
    void CheckUtf8(const std::string& text);
    bool ReferenceLocal(std::tm& out) const;

    // One function per layout; each fills m_entry and answers whether it
    // accepted the line.
    bool ParseUnixLine(std::string_view line);
    // padded: the date ended the fields without a time (an ISO date), so
    // the name follows a column's padding rather than one blank.
    bool ParseUnixDate(std::string_view line, std::size_t& pos, std::string_view dateToken, bool& padded);
    bool TakeUnixName(std::string_view line, std::size_t pos, bool padded);
    bool ParseDosLine(std::string_view line);
    bool ParseEplfLine(std::string_view line);
    bool ParseVmsLine(std::string_view line);
    bool ParseVmsDateAndRest(std::string_view line, std::size_t pos);
    bool ParseNumberFirstLine(std::string_view line);
    bool ParseMvsDataSetLine(std::string_view line);
    bool ParseMvsOfflineLine(std::string_view line, std::string_view first, std::string_view second,
                             std::size_t pos);
    bool ParseMvsMemberLine(std::string_view line);
    bool ParseOwnerFirstLine(std::string_view line);
    bool ParseSizeSecondLine(std::string_view line);
    bool ParseBs2000Line(std::string_view line);

    std::uint32_t m_serverFlags;
    std::int32_t m_utf8Names;
    std::int32_t* m_utf8Seen;
    std::int64_t m_referenceTime;
    int m_refYear = 0;
    int m_refMonth = 0;
    int m_refDay = 0;

    std::vector<Chunk> m_chunks; // m_chunks[m_chunkIndex] holds the read position
    std::size_t m_chunkIndex = 0;
    std::size_t m_offset = 0;
    // Where the search for the end of an incomplete line stopped.
    bool m_scanValid = false;
    std::size_t m_scanStartChunk = 0;
    std::size_t m_scanStartOffset = 0;
    std::size_t m_scanChunk = 0;
    std::size_t m_scanOffset = 0;
    std::string m_lineBuffer; // a line that spans chunks
    std::string m_pendingLine;
    std::string m_joinBuffer;

    ListingEntry m_entry;
    std::int64_t m_listedAt = 0;
    std::deque<ListingEntry> m_entries;  // a deque: no copying as a long listing grows
    std::deque<std::int64_t> m_versions; // VMS versions, parallel to m_entries
    std::unordered_map<std::string, std::size_t> m_vmsIndex; // Name -> index in m_entries
    std::size_t m_droppedNames = 0;
};
