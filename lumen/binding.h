// The program's side of liblumen32.so: loads the library beside the program
// and binds its exports by ordinal.
#pragma once

#include <string>

#include "lumen/exports.h"

namespace lumen {

class Library {
public:
    // Loads the library (once per process) and checks its table's version.
    static bool Load(std::string* error = nullptr);
    static bool IsLoaded();
    static ExportFn Raw(unsigned ordinal);

    template <unsigned N>
    static typename Ordinal<N>::Type Get() {
        return reinterpret_cast<typename Ordinal<N>::Type>(Raw(N));
    }

    // Where the library is looked for: beside the program's lib folder,
    // then the loader's search path.
    static std::string LibraryPath();
    // A named symbol that is not in the ordinal table (diagnostics, tests).
    static void* Symbol(const char* name);
};

} // namespace lumen
