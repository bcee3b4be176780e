/*
 * Shows a program file as text lines in a list box of the preview pane. DisplayExe creates the
 * list, parses the file named in the pane's record, stores the result there and lets
 * ListExecutable choose between the PE, NE and DOS listings. The NE and DOS listings only read the
 * ExeInfo tables and write through the ListingWriter; a PE file is read again from its path. The
 * PE choice travels through ExeIsPE in the shared context, so it has to be read after
 * ParseExecutable has set it.
 */
#include "lumen/exeviewer.h"

#include <string>

#include "lumen/lumen32.h"
#include "lumen/pedump.h"
#include "platform/base/messages.h"
#include "platform/ui/windowdc.h"
#include "shared/previewdata.h"
#include "shared/viewercontext.h"

using namespace win;

namespace lumen {
namespace {

// printf's "%#04x" of a sign-extended byte, as the header's signed fields.
int Signed(std::uint8_t b) {
    // 0x05 stays 5 and prints as 0x05, but 0x90 becomes -112 and prints as 0xffffff90.
    return static_cast<std::int8_t>(b);
}

// The first entry of a name table is special: the module's name in the resident table, its
// description in the non-resident one. An empty table gives an empty string.
std::string FirstName(const std::vector<NeName>& names) {
    return names.empty() ? std::string() : names.front().name;
}

} // namespace

// Expects the number without its high bit, which ListResourceTable masks off: type id 0x8003
// arrives as 3 and gives ICON. Numbers without a case, such as 11 and 13, give "unknown". The
// strings are literals, so the pointer stays valid after the call.
const char* NeResourceTypeName(unsigned number) {
    switch (number) {
    case 1: return "CURSOR";
    case 2: return "BITMAP";
    case 3: return "ICON";
    case 4: return "MENU";
    case 5: return "DIALOG";
    case 6: return "STRING";
    case 7: return "FONTDIR";
    case 8: return "FONT";
    case 9: return "ACCELERATOR";
    case 10: return "RCDATA";
    case 12: return "GROUP CURSOR";
    case 14: return "GROUP ICON";
    case 15: return "NAME TABLE";
    default: return "unknown";
    }
}

void ListNeHeader(const ExeInfo& info, ListingWriter& out) {
    const std::uint8_t* h = info.neHeader;
    const std::uint16_t flags = Word(h, 0x0C);
    out.Add("New EXE Header Info");
    out.Dashes();
    // FirstName returns a temporary string; it lives until the whole Addf call ends, so its
    // c_str() may be passed here but must not be stored for later.
    out.Addf((flags & 0x8000) ? "Library:\t\t\t\t%s" : "Module:\t\t\t\t%s", FirstName(info.residentNames).c_str());
    out.Addf("Description:\t\t\t%s", FirstName(info.nonResidentNames).c_str());
    // The first data segment decides and later ones are not looked at: flags 0x0021 give SHARED,
    // 0x0001 gives NONSHARED, and a module with code segments only keeps NONE.
    const char* data = "NONE";
    for (const NeSegment& s : info.segments)
        if (s.flags & 0x0001) {
            data = (s.flags & 0x0020) ? "SHARED" : "NONSHARED";
            break;
        }
    out.Addf("Data:\t\t\t\t%s", data);
    char version[64] = "";
    // The major number is in the higher byte: 0x0A at 0x3E and 0x03 at 0x3F print as 3.10. For
    // other executable types the buffer stays empty, and the line is blank apart from a possible
    // protected-mode note.
    if (h[0x36] == 2)
        std::snprintf(version, sizeof version, "Windows Version:\t\t\t%u.%u", h[0x3F], h[0x3E]);
    std::string line = version;
    if (flags & 0x0008)
        line += " (PMODE ONLY!)";
    out.Add(line);
    out.Empty();
    out.Addf("Signature:\t\t\t%#04x", Word(h, 0x00));
    out.Addf("Linker Version:\t\t\t%#04x", Signed(h[0x02]));
    out.Addf("Linker Revision:\t\t\t%#04x", Signed(h[0x03]));
    // The width of 4 includes the 0X prefix, which printf leaves out for zero: 0x1F prints as
    // 0X1F, 0 as 0000, and larger values simply take more columns.
    out.Addf("Entry Table Offset:\t\t%#04X", Word(h, 0x04));
    out.Addf("Entry Table Length:\t\t%#04X", Word(h, 0x06));
    out.Addf("Checksum:\t\t\t%#08lX", static_cast<unsigned long>(Dword(h, 0x08)));
    out.Addf("Module Flags:\t\t\t%#04X", Word(h, 0x0C));
    out.Addf("DGROUP:\t\t\t\tseg %#04X", Word(h, 0x0E));
    out.Addf("Heap Size:\t\t\t%#04X", Word(h, 0x10));
    out.Addf("Stack Size:\t\t\t%#04X", Word(h, 0x12));
    out.Addf("Inital CS:IP:\t\t\tseg %#04X offset %#04x", Word(h, 0x16), Word(h, 0x14));
    out.Addf("Inital SS:SP:\t\t\tseg %#04X offset %#04x", Word(h, 0x1A), Word(h, 0x18));
    out.Addf("Entries in Segment Table:\t\t%#04X", Word(h, 0x1C));
    out.Addf("Entries in Module Table:\t\t%#04X", Word(h, 0x1E));
    out.Addf("Non-Resident Name Table Size:\t%#04X", Word(h, 0x20));
    out.Addf("Segment Table Offset:\t\t%#04X", Word(h, 0x22));
    out.Addf("Resource Table Offset:\t\t%#04X", Word(h, 0x24));
    out.Addf("Resident Name Table Offset:\t%#04X", Word(h, 0x26));
    out.Addf("Module Table Offset:\t\t%#04X", Word(h, 0x28));
    out.Addf("Imported Name Table Offset:\t%#04X", Word(h, 0x2A));
    out.Addf("Non-Resident Name Table Offset:\t%#08lX", static_cast<unsigned long>(Dword(h, 0x2C)));
    out.Addf("Moveable entries:\t\t\t%#04X", Word(h, 0x30));
    out.Addf("Alignment Shift Count:\t\t%#04X", Word(h, 0x32));
    out.Addf("Resource Segments:\t\t%#04X", Word(h, 0x34));
    out.Addf("Executable Type:\t\t\t%#04X", h[0x36]);
    out.Addf("Additional Flags:\t\t\t%#04X", h[0x37]);
    out.Addf("Fast Load Offset:\t\t\t%#04X", Word(h, 0x38));
    out.Addf("Fast Load Length:\t\t\t%#04X", Word(h, 0x3A));
}

void ListDosHeader(const ExeInfo& info, ListingWriter& out) {
    const std::uint8_t* d = info.dosHeader;
    out.Add("DOS EXE Header Info");
    out.Dashes();
    out.Addf("File Signature:\t\t%#04X", Word(d, 0x00));
    out.Addf("Bytes on last page:\t%#04X", Word(d, 0x02));
    out.Addf("Pages in file:\t\t%#04X", Word(d, 0x04));
    out.Addf("Relocation items:\t\t%#04X", Word(d, 0x06));
    out.Addf("Paragraphs in header:\t%#04X", Word(d, 0x08));
    out.Addf("Extra paragraphs needed:\t%#04X", Word(d, 0x0A));
    out.Addf("Extra paragraphs desired:\t%#04X", Word(d, 0x0C));
    out.Addf("Initial SP value:\t\t%#04X", Word(d, 0x10));
    out.Addf("Checksum:\t\t%#04X", Word(d, 0x12));
    out.Addf("Initial IP Value:\t\t%#04X", Word(d, 0x14));
    out.Addf("Code displacement:\t%#04X", Word(d, 0x16));
    out.Addf("Relocation table offset:\t%#04X", Word(d, 0x18));
    out.Addf("Overlay Number:\t\t%#04X", Word(d, 0x1A));
    // Printed for plain DOS programs too, where Parse does not follow it; there the four bytes
    // need not be an offset at all.
    out.Addf("New EXE Offset:\t\t%#08lX", static_cast<unsigned long>(Dword(d, 0x3C)));
}

// The table is a run of bundles: a count byte, a type byte, then that many records of equal size.
// A count of 0 ends it. Ordinals are not stored but counted along the way from 1, so each bundle
// has to advance the count even when it prints no entries of its own.
void ListEntryTable(const ExeInfo& info, ListingWriter& out) {
    out.Add("Entry Table");
    out.Empty();
    out.Add("Ordinal\tSegment#   Offset   Stack Words   Flags");
    out.Dashes();
    const std::vector<std::uint8_t>& t = info.entryTable;
    std::size_t at = 0;
    int ordinal = 1;
    // The walk stops at the table's end, whatever a bundle claims.
    while (at + 2 <= t.size()) {
        const unsigned count = t[at];
        const unsigned type = t[at + 1];
        if (count == 0)
            break;
        at += 2;
        // Type 0 only skips ordinals and has no records after its two bytes: a count of 2 at
        // ordinal 5 prints 5-6, and the next bundle starts at 7.
        if (type == 0) {
            if (count == 1)
                out.Addf("%d\t                                  Placeholder", ordinal);
            else
                out.Addf("%d-%d\t                                  Placeholders", ordinal,
                         ordinal + static_cast<int>(count) - 1);
            ordinal += static_cast<int>(count);
            continue;
        }
        // Type 0xFF marks moveable entries of 6 bytes: flags, two bytes not shown here, segment
        // number, u16 offset. With any other type the records are 3 bytes, flags and u16 offset,
        // and the type byte itself is the segment number.
        const std::size_t size = type == 0xFF ? 6 : 3;
        for (unsigned i = 0; i < count; ++i, ++ordinal, at += size) {
            if (at + size > t.size())
                return;
            // The low two bits are the exported and shared-data marks and the rest is the stack
            // word count: 0x0D is exported with 0x0D >> 2 = 3 words.
            const std::uint8_t flags = t[at];
            char line[160];
            if (type == 0xFF)
                std::snprintf(line, sizeof line, "%d\t%#04x     %#04x   %#04x        MOVEABLE  ", ordinal, t[at + 3],
                              Word(t.data(), static_cast<unsigned>(at + 4)), flags >> 2);
            else
                std::snprintf(line, sizeof line, "%d\t%#04x     %#04x   %#04x        FIXED     ", ordinal, type,
                              Word(t.data(), static_cast<unsigned>(at + 1)), flags >> 2);
            std::string s = line;
            s += (flags & 0x01) ? "EXPORTED " : "         ";
            if (flags & 0x02)
                s += "SHARED_DATA";
            out.Add(s);
        }
    }
}

void ListSegmentTable(const ExeInfo& info, ListingWriter& out) {
    out.Add("Segment Table");
    out.Empty();
    out.Add("Type   Sector(<<align)  Length   Memory   Flags");
    out.Dashes();
    unsigned shift = Word(info.neHeader, 0x32);
    // A shift count of 0 stands for the default of 9, that is 512-byte sectors: sector 3 then lies
    // at 0x600.
    if (shift == 0)
        shift = 9;
    for (const NeSegment& s : info.segments) {
        char line[160];
        // Shifting a 32-bit value by 32 or more is undefined in C++, and the count comes straight
        // from the file, so such a count shows the sector as 0.
        const unsigned long sector = shift < 32 ? static_cast<unsigned long>(std::uint32_t(s.sector) << shift) : 0;
        std::snprintf(line, sizeof line, "%s   %#08lx       %#04x   %#04x   ", (s.flags & 0x0001) ? "DATA" : "CODE",
                      sector, s.length, s.minAlloc);
        std::string text = line;
        text += (s.flags & 0x0040) ? "PRELOAD " : "        ";
        text += (s.flags & 0x0010) ? "(moveable) " : "           ";
        text += (s.flags & 0x1000) ? "(discardable)" : "             ";
        out.Add(text);
    }
}

void ListResourceTable(const ExeInfo& info, ListingWriter& out) {
    out.Addf("Shift Count: %d", info.resourceShift);
    out.Empty();
    out.Add("[TYPE]\t\tOffset       Length       Flags                  Name");
    out.Dashes(76);
    // The resource table has its own shift count, separate from the one for segments. Offset and
    // length are both scaled by it: 0x0123 with a shift of 4 shows as 0x1230. A count of 32 or
    // more cannot be used for a shift, so the values are then shown unscaled.
    const unsigned shift = info.resourceShift < 32 ? info.resourceShift : 0;
    bool first = true;
    for (const NeResourceType& type : info.resourceTypes) {
        if (!first)
            out.Empty();
        first = false;
        out.Addf("[%s]", (type.typeId & 0x8000) ? NeResourceTypeName(type.typeId & 0x7FFF) : type.name.c_str());
        for (const NeResourceEntry& e : type.entries) {
            char line[160];
            std::snprintf(line, sizeof line, "-->\t\t%#08lX   %#08lX   ",
                          static_cast<unsigned long>(std::uint32_t(e.offset) << shift),
                          static_cast<unsigned long>(std::uint32_t(e.length) << shift));
            // Copied into a string first because the buffer is used again for a numeric id, and
            // because a name can be up to 255 characters, more than the buffer holds.
            std::string text = line;
            text += (e.flags & 0x10) ? "MOVEABLE " : "         ";
            text += (e.flags & 0x20) ? "PURE " : "     ";
            text += (e.flags & 0x40) ? "PRELOAD  " : "         ";
            if (e.id & 0x8000) {
                // The id is printed as stored, high bit included, so resource 1 shows as 0X8001.
                std::snprintf(line, sizeof line, "%#04X", e.id);
                text += line;
            } else {
                text += e.name;
            }
            out.Add(text);
        }
    }
}

// Lists the names of the referenced modules, one for each module reference; their ordinal is 0 and
// is not shown.
void ListImportedNames(const ExeInfo& info, ListingWriter& out) {
    out.Add("Imported Name Table");
    out.Empty();
    out.Add("Name");
    out.Dashes();
    for (const NeName& n : info.moduleReferences)
        out.Add(n.name);
}

namespace {
void ListOrdinalNames(const char* title, const std::vector<NeName>& names, ListingWriter& out) {
    out.Add(title);
    out.Empty();
    out.Add("Ordinal  Name");
    out.Dashes();
    // Starts at 1 because entry 0 is the module name or description that ListNeHeader already
    // prints. A table with one entry or none gives the headings alone.
    for (std::size_t i = 1; i < names.size(); ++i)
        out.Addf("%#04x   %s", names[i].ordinal, names[i].name.c_str());
}
} // namespace

void ListResidentNames(const ExeInfo& info, ListingWriter& out) {
    ListOrdinalNames("Resident Name Table", info.residentNames, out);
}

void ListNonResidentNames(const ExeInfo& info, ListingWriter& out) {
    ListOrdinalNames("Non-Resident Name Table", info.nonResidentNames, out);
}

void ListExecutable(const ExeInfo& info, bool isPe, ListingWriter& out) {
    // Has to be tested first: the parser leaves neHeader zeroed for a PE file, which would
    // otherwise fall through to the DOS listing.
    if (isPe) {
        ListPeFile(info.path, out);
    } else if (Word(info.neHeader, 0) == kNeSignature) {
        void (*const parts[])(const ExeInfo&, ListingWriter&) = {
            ListNeHeader, ListEntryTable, ListSegmentTable, ListResourceTable,
            ListImportedNames, ListResidentNames, ListNonResidentNames};
        bool first = true;
        for (auto part : parts) {
            if (!first)
                out.Empty(2);
            first = false;
            part(info, out);
        }
    } else {
        // Reached by plain DOS programs and also by newer formats that are neither NE nor PE, of
        // which only the DOS header was kept.
        ListDosHeader(info, out);
    }
}

// Returns 1 when the listing was made, and 0 when the window has no pane record, the list could
// not be created or the file could not be parsed.
int DisplayExe(HWND preview) {
    auto* record = reinterpret_cast<PreviewData*>(GetWindowLongPtrA(preview, GWLP_USERDATA));
    if (!record)
        return 0;
    HWND list = CreateViewerListBox(preview);
    if (!list)
        return 0;
    ExeInfo* info = ParseExecutable(record->FilePath);
    // Failures come back as small negative numbers cast to a pointer, so a test for null would let
    // them through to be dereferenced.
    if (!IsExeInfo(info)) {
        DestroyWindow(list);
        record->ChildWindow.Clear();
        record->PaneState = 0;
        record->TypeData.Clear();
        return 0;
    }
    // From here on the pane's record holds the ExeInfo, which must stay allocated while the
    // listing below reads it.
    record->TypeData.Set(PaneHandle::Kind::Block, info);
    // With no context record the flag is unknown, and a PE file is then listed by its DOS header
    // only.
    const bool isPe = State().context && State().context->ExeIsPE;
    ListingWriter out(list);
    BeginListing(list, false);
    ListExecutable(*info, isPe, out);
    EndListing(list, out.ListMaxLineLength);
    return 1;
}

} // namespace lumen
