// The library's exported symbols: the entry points by name and the ordinal
// table the program binds.
#include "lumen/exports.h"

#include "lumen/exeinfo.h"
#include "lumen/exeviewer.h"
#include "lumen/lumen32.h"
#include "lumen/resource16.h"
#include "shared/viewercontext.h"

#define LUMEN_EXPORT extern "C" __attribute__((visibility("default")))

LUMEN_EXPORT std::intptr_t LUMEN32Init(win::HGLOBAL context) {
    return lumen::Init(context);
}

LUMEN_EXPORT int DisplayExe(win::HWND preview) {
    return lumen::DisplayExe(preview);
}

LUMEN_EXPORT lumen::ExeInfo* FreeExeInfoMemory(lumen::ExeInfo* info) {
    return lumen::FreeExeInfoMemory(info);
}

LUMEN_EXPORT int DisplayResource(win::HWND owner, lumen::ExeInfo* info, lumen::NeResourceType* type,
                                 lumen::NeResourceEntry* entry) {
    return lumen::DisplayResource(owner, info, type, entry);
}

LUMEN_EXPORT int IsValidExe(const char* path) {
    return lumen::IsValidExe(path);
}

// Not an ordinal: lets a test see the record through the library's eyes.
LUMEN_EXPORT ViewerContext* Lumen32ContextPointer() {
    return lumen::State().context;
}

LUMEN_EXPORT const lumen::ExportTable* Lumen32ExportTable() {
    static const lumen::ExportTable table = [] {
        lumen::ExportTable t{};
        t.version = lumen::kExportTableVersion;
        t.count = lumen::kOrdinalCount;
        t.entries[15] = reinterpret_cast<lumen::ExportFn>(&DisplayExe);
        t.entries[25] = reinterpret_cast<lumen::ExportFn>(&LUMEN32Init);
        t.entries[28] = reinterpret_cast<lumen::ExportFn>(&FreeExeInfoMemory);
        t.entries[29] = reinterpret_cast<lumen::ExportFn>(&DisplayResource);
        t.entries[69] = reinterpret_cast<lumen::ExportFn>(&IsValidExe);
        return t;
    }();
    return &table;
}
