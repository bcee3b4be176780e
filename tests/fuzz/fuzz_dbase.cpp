// dBASE tables listed as the preview lists them.
#include "lumen/dbfviewer.h"
#include "lumen/listing.h"
#include "tests/fuzz/fuzzentry.h"

HRBL_FUZZ_ENTRY(dbase) {
    hrbl::fuzz::LibraryContext context;
    std::vector<std::string> lines;
    lumen::ListingWriter out(&lines);
    int extent = 0;
    lumen::ListDbfTable(hrbl::fuzz::InputFile(data, size).c_str(), out, &extent);
}
