// Mark lists: the tag file read, and written back and read again.
#include <cstdio>

#include "filemanager/taglists.h"
#include "tests/fuzz/fuzzentry.h"

HRBL_FUZZ_ENTRY(marklist) {
    const std::string path = hrbl::fuzz::InputFile(data, size, ".ini");
    CTagList list("Tag");
    list.Load(path);
    const std::string again = hrbl::fuzz::RunFolder() + "/saved.ini";
    if (list.Save(again)) {
        CTagList saved("Tag");
        saved.Load(again);
    }
    std::remove(again.c_str());
}
