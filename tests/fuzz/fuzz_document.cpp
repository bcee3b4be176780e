// Word-processor and compound documents: the type detection, the text the
// preview takes, the conversion to a text file, and the compound file's
// streams read directly.
#include <cstdio>

#include "lumen/worddocuments.h"
#include "platform/base/compoundfile.h"
#include "platform/base/memory.h"
#include "tests/fuzz/fuzzentry.h"

HRBL_FUZZ_ENTRY(document) {
    hrbl::fuzz::LibraryContext context;
    const char* path = hrbl::fuzz::InputFile(data, size, ".doc").c_str();
    std::uint16_t code = 0;
    lumen::DetectTextFileType(path, &code);
    if (win::HGLOBAL text = lumen::GetDOC(hrbl::fuzz::PreviewWindow(), path)) {
        win::GlobalUnlock(text);
        win::GlobalFree(text);
    }
    const std::string converted = hrbl::fuzz::RunFolder() + "/converted.txt";
    for (std::uint16_t type : {code, lumen::kWordDocument}) {
        if (!type)
            continue;
        context->FileType = type;
        lumen::DocumentToTextFile(path, converted.c_str());
        std::remove(converted.c_str());
    }
    win::CompoundFile file;
    if (file.OpenBytes(std::vector<std::uint8_t>(data, data + size)))
        for (const auto& names : {std::vector<std::u16string>{u"WordDocument"}, {u"1Table"}, {u"0Table"},
                                  {u"Workbook"}, {u"CONTENTS"}, {u"MN0"}}) {
            std::vector<std::uint8_t> out;
            file.ReadStream(file.FindStream(names), out);
        }
}
