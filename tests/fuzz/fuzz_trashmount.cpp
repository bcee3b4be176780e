// Trash info files and mount tables: the same text read as either.
#include "platform/base/mounttable.h"
#include "platform/base/trashfolder.h"
#include "tests/fuzz/fuzzentry.h"

HRBL_FUZZ_ENTRY(trashmount) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    std::string path, date;
    win::ParseTrashInfo(text, path, date);
    win::ParseMountTable(text);
}
