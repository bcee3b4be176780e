// The library's exported symbols: the entry points by name and the ordinal
// table the program binds.
#include "lumen/exports.h"

#include "lumen/lumen32.h"
#include "shared/viewercontext.h"

#define LUMEN_EXPORT extern "C" __attribute__((visibility("default")))

LUMEN_EXPORT std::intptr_t LUMEN32Init(win::HGLOBAL context) {
    return lumen::Init(context);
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
        t.entries[25] = reinterpret_cast<lumen::ExportFn>(&LUMEN32Init);
        return t;
    }();
    return &table;
}
