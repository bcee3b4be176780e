/*
 * Turns a dBASE table into text lines. ListDbfTable reads header, field descriptors and records in
 * file order through one FILE and writes to a ListingWriter; its refusals come before the first
 * line is written. DisplayDBF lets it write into a vector first, creates the list box once the
 * table is accepted, copies the lines there and hands the measured extent to EndListing.
 */
#include "lumen/dbfviewer.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "lumen/frame.h"
#include "lumen/lumen32.h"
#include "platform/base/localtime.h"
#include "platform/base/messages.h"
#include "platform/ui/listbox.h"
#include "platform/ui/windowdc.h"

using namespace win;

namespace lumen {
namespace {

constexpr int kMaxFields = 255;

struct DbfField {
    char name[12];
    char type;
    int length;
    int decimals;
};

struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};

// The top byte is widened to unsigned before its shift: 128 or more shifted by 24 does not fit in
// an int.
std::uint32_t Le32(const std::uint8_t* p) {
    return p[0] | (p[1] << 8) | (p[2] << 16) | (std::uint32_t(p[3]) << 24);
}

} // namespace

int ListDbfTable(const char* path, ListingWriter& out, int* extent) {
    std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path, "rb"));
    if (!file)
        return 0;
    std::uint8_t header[32];
    if (std::fread(header, 1, sizeof header, file.get()) != sizeof header)
        return 0;
    const std::uint8_t version = header[0];
    if (version != 0x03 && version != 0x83 && version != 0x8B && version != 0xF5)
        return 0;
    const std::uint32_t records = Le32(header + 4);
    const int recordLength = header[10] | (header[11] << 8);
    // Descriptors until their lengths fill the record (or would pass it:
    // a damaged table must not make values reach beyond the record).
    std::vector<DbfField> fields;
    int used = 0;
    // One byte of a record is its deletion mark, so the field lengths have to fill recordLength -
    // 1: with 31-byte records the loop ends once `used` reaches 30. The field limit ends it when
    // descriptors of length 0 leave `used` standing still.
    while (used < recordLength - 1 && static_cast<int>(fields.size()) < kMaxFields) {
        std::uint8_t d[32];
        if (std::fread(d, 1, sizeof d, file.get()) != sizeof d)
            return 0;
        DbfField f{};
        std::memcpy(f.name, d, 11);
        f.name[11] = '\0';
        f.type = static_cast<char>(d[11]);
        f.length = d[16];
        f.decimals = d[17];
        fields.push_back(f);
        used += f.length;
    }
    if (std::fgetc(file.get()) != 0x0D)
        return 0;

    // A value line has a tab, eleven name characters and a blank before the value, 13 characters,
    // and one is added to spare: a field of 60 gives 74.
    int widest = 40;
    for (const DbfField& f : fields)
        widest = std::max(widest, f.length + 14);
    if (extent)
        *extent = widest;
    out.Addf(GetResString(614), static_cast<unsigned long>(records));
    out.Addf(GetResString(615), recordLength);
    SYSTEMTIME date{};
    // The header's year byte counts from 1900, so 99 is 1999 and 124 is 2024.
    date.wYear = static_cast<WORD>(1900 + header[1]);
    date.wMonth = header[2];
    date.wDay = header[3];
    std::string shown = FormatLocalDate(&date, DATE_SHORTDATE | LOCALE_NOUSEROVERRIDE_FLAG);
    if (shown.size() > 40)
        shown.resize(40);
    out.Addf(GetResString(616), shown.c_str());
    out.Add(GetResString(617));
    int number = 1;
    for (const DbfField& f : fields)
        out.Addf(GetResString(618), number++, f.name, f.type, f.length, f.decimals);

    if (recordLength <= 0)
        return 1;
    std::vector<char> record;
    try {
        record.resize(static_cast<std::size_t>(recordLength));
    } catch (const std::bad_alloc&) {
        ShowErrorMessage(483);
        return 1;
    }
    for (std::uint32_t r = 1; r <= records; ++r) {
        // The header's record count is an upper limit: the first short read ends the listing, and
        // the table still counts as shown.
        if (std::fread(record.data(), 1, record.size(), file.get()) != record.size())
            break;
        out.Addf(GetResString(619), static_cast<int>(r));
        // A first byte other than a blank marks a deleted record; its number is listed, its values
        // are not.
        if (record[0] != ' ')
            continue;
        // The record has at least its mark byte here, and no step takes more than what is left, so
        // `at` stays within the record and the subtraction below cannot wrap.
        std::size_t at = 1;
        for (const DbfField& f : fields) {
            std::string line = "\t";
            for (int i = 0; i < 11; ++i)
                line += f.name[i] ? f.name[i] : ' ';
            line += ' ';
            // Clipped to the record, whatever the descriptors claim.
            const std::size_t n = std::min<std::size_t>(static_cast<std::size_t>(f.length), record.size() - at);
            line.append(record.data() + at, n);
            at += n;
            out.Add(line);
        }
    }
    return 1;
}

int DisplayDBF(HWND preview, const char* path) {
    if (!path)
        return 0;
    // The table is read before the list box replaces what the pane shows.
    std::vector<std::string> lines;
    ListingWriter text(&lines);
    int extent = 40;
    if (!ListDbfTable(path, text, &extent))
        return 0;
    HWND list = CreateViewerListBox(preview);
    if (!list)
        return 0;
    BeginListing(list, false);
    int stops[4] = {20, 40, 60, 80};
    SendMessage(list, LB_SETTABSTOPS, 4, reinterpret_cast<LPARAM>(stops));
    ListingWriter out(list);
    for (const std::string& line : lines)
        out.Add(line);
    EndListing(list, extent);
    return 1;
}

} // namespace lumen
