// One fuzz entry per reader family, and what the entries share. An entry is
// written once with HRBL_FUZZ_ENTRY and built two ways: with HRBL_LIBFUZZER
// it is a libFuzzer target's LLVMFuzzerTestOneInput (the clang fuzz build);
// without, it registers itself by its family's name in the replay program of
// the test build, which feeds it seeds and reproducers from files.
//
// Readers that take a path get the input as a file in the run's private
// folder; the library's readers get a fresh context record per input. Qt
// runs offscreen on the one thread the entries run on.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/gdi/gditypes.h"
#include "shared/viewercontext.h"

namespace hrbl::fuzz {

using EntryFunction = void (*)(const std::uint8_t* data, std::size_t size);

// The run's private folder (made once, removed at exit); HOME and the XDG
// folders point into it, so no reader touches the user's files.
const std::string& RunFolder();

// The input written as <run folder>/input<extension>; the path stays valid
// until the next call.
const std::string& InputFile(const std::uint8_t* data, std::size_t size, const char* extension = "");

// The GUI thread (offscreen), started once.
void EnsureGui();

// The library's context record for one input: a palette work area and a
// 96-dpi screen; what a reader left as the current image is freed after it.
class LibraryContext {
public:
    LibraryContext();
    ~LibraryContext();
    LibraryContext(const LibraryContext&) = delete;
    LibraryContext& operator=(const LibraryContext&) = delete;
    ViewerContext& operator*() { return m_context; }
    ViewerContext* operator->() { return &m_context; }
    // Frees the current image and palette, as the program does between files.
    void ReleaseImage();

private:
    ViewerContext m_context{};
    alignas(8) std::uint8_t m_palette[4 + 256 * 4]{};
};

// The preview area the drawing renderers fit into: w x h at (0, 0).
void SetPreviewArea(ViewerContext& context, int w, int h);

// A hidden preview window whose user data is a PreviewData record, emptied
// for each call, as the preview panes give the text readers.
win::HWND PreviewWindow();

// Runs `draw` on a memory DC holding a w x h bitmap.
void OnBitmap(int w, int h, const std::function<void(win::HDC dc)>& draw);

// The registry of the replay program: family name to entry.
struct Entry {
    Entry(const char* family, EntryFunction function);
};
EntryFunction FindEntry(const std::string& family);
std::vector<std::string> Families();

} // namespace hrbl::fuzz

#ifdef HRBL_LIBFUZZER
#define HRBL_FUZZ_ENTRY(family)                                                                                     \
    static void FuzzOne(const std::uint8_t* data, std::size_t size);                                                \
    extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {                             \
        FuzzOne(data, size);                                                                                        \
        return 0;                                                                                                   \
    }                                                                                                               \
    static void FuzzOne(const std::uint8_t* data, std::size_t size)
#else
#define HRBL_FUZZ_ENTRY(family)                                                                                     \
    static void FuzzOne(const std::uint8_t* data, std::size_t size);                                                \
    static const hrbl::fuzz::Entry kRegistered(#family, FuzzOne);                                                   \
    static void FuzzOne(const std::uint8_t* data, std::size_t size)
#endif
