// Program files: the DOS, NE and PE listings, the NE resources' own
// listings, the PE resource directory walked whole, and the icon groups.
#include "lumen/exeinfo.h"
#include "lumen/exeviewer.h"
#include "lumen/icons.h"
#include "lumen/listing.h"
#include "lumen/resource16.h"
#include "platform/base/memory.h"
#include "platform/gdi/icon.h"
#include "tests/fuzz/fuzzentry.h"
#include "viewers/resourcefile.h"

namespace {

// Being volatile, it keeps the compiler from dropping the reads in Touch, whose values nothing
// else uses.
volatile unsigned g_sink = 0;

// Hands the bytes of each resource to all six listers whatever its type says, so each lister also
// meets data meant for another.
void ListNeResources(const lumen::ExeInfo& info, const std::uint8_t* data, std::size_t size,
                     lumen::ListingWriter& out) {
    for (const lumen::NeResourceType& type : info.resourceTypes)
        for (const lumen::NeResourceEntry& e : type.entries) {
            // Offset and length are stored in units of two to the power of the shift: 0x10 with a
            // shift of 4 is byte 0x100. Widening first keeps the high bits.
            const std::uint64_t at = std::uint64_t(e.offset) << info.resourceShift;
            const std::uint64_t length = std::uint64_t(e.length) << info.resourceShift;
            if (at >= size)
                continue;
            // Cuts a length that runs past the input: 0x200 bytes claimed 0x80 before the end
            // become 0x80.
            const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(length, size - at));
            const std::uint8_t* p = data + at;
            lumen::ListNameTable(p, n, out);
            lumen::ListIconGroup(p, n, out);
            lumen::ListCursorGroup(p, n, out);
            lumen::ListAccelerators(p, n, out);
            // The top bit marks a numeric ID in NE files, so 0x8007 is passed as 7.
            lumen::ListStringTable(p, n, e.id & 0x7FFF, out);
            lumen::ListFontDirectory(p, n, out);
        }
}

// Reads the first and last byte of the data; an entry of size zero has no last byte and is
// skipped.
void Touch(const ResourceEntry& entry) {
    if (entry.IsNamed())
        entry.Name();
    // The sanitizers check that the whole resource lies in the mapping.
    if (const std::uint8_t* bytes = entry.Data(); bytes && entry.Size())
        g_sink = g_sink + bytes[0] + bytes[entry.Size() - 1];
}

// The PE resource directory as the resource viewer walks it: the types it
// shows, each type's entries, and lookups by number and name.
void WalkResources(const ResourceDirectory& root) {
    // NextEntry takes the previous entry, null for the first, and the old one is freed only after
    // the call. The loop ends with null, so the next directory again starts at its first entry.
    std::unique_ptr<ResourceEntry> entry;
    while ((entry = root.NextEntry(entry.get())))
        Touch(*entry);
    for (std::uint16_t type = 1; type <= 24; ++type) {
        std::unique_ptr<ResourceDirectory> names = root.SubdirectoryById(type);
        if (!names)
            continue;
        while ((entry = names->NextEntry(entry.get())))
            Touch(*entry);
        // The results are dropped; the search through the directory is what is exercised.
        names->FindById(1);
        names->FindByName("HARBOUR");
    }
}

} // namespace

HRBL_FUZZ_ENTRY(program) {
    hrbl::fuzz::LibraryContext context;
    const char* path = hrbl::fuzz::InputFile(data, size).c_str();
    std::vector<std::string> lines;
    lumen::ListingWriter out(&lines);
    lumen::ExeInfo* info = lumen::ParseExecutable(path);
    // The parser's result may be something other than a usable record, so it is tested before
    // being dereferenced, yet released either way.
    if (lumen::IsExeInfo(info)) {
        lumen::ListExecutable(*info, context->ExeIsPE != 0, out);
        ListNeResources(*info, data, size, out);
    }
    lumen::FreeExeInfoMemory(info);
    lumen::IsValidExe(path);
    ResourceFile resources;
    resources.Open(path);
    if (resources.HasResources())
        WalkResources(resources.Root());
    // Entries read from the mapped file, so the walk has to finish before this.
    resources.Close();
    for (const std::string& group : lumen::ProgramIconGroupNames(path))
        if (std::optional<lumen::IconList> icons = lumen::ProgramIconGroup(path, group))
            for (const lumen::IconImageEntry& image : icons->images)
                if (win::HICON icon = lumen::IconHandleOf(image))
                    win::DestroyIcon(icon);
    if (win::HGLOBAL dib = lumen::ProgramIconToDib(path))
        win::GlobalFree(dib);
}
