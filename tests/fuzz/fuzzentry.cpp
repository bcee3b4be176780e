/*
 * Gives the fuzz entries their common ground: a table of entry functions by family name, a
 * temporary folder for input and settings, an offscreen Qt application, and a viewer context for
 * the library. Constructing an Entry registers its function, and FindEntry returns it by name. The
 * input file, the preview record and the library's current context are shared by the whole
 * process, so LibraryContext objects must not overlap.
 */
#include "tests/fuzz/fuzzentry.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <sys/stat.h>
#include <unistd.h>

#include <QApplication>
#include <QWidget>

#include "lumen/lumen32.h"
#include "lumen/packeddib.h"
#include "platform/base/memory.h"
#include "platform/base/modal.h"
#include "platform/gdi/bitmap.h"
#include "platform/gdi/dc.h"
#include "platform/gdi/objects.h"
#include "platform/ui/ui.h"
#include "platform/ui/windowdc.h"
#include "platform/ui/wnd.h"
#include "shared/previewdata.h"

// fontconfig, under Qt's font database, keeps its caches until the process
// ends; they are not ours to free.
extern "C" __attribute__((visibility("default"))) const char* __lsan_default_suppressions() {
    // LeakSanitizer drops leaks whose stack passes through this library; others are still
    // reported.
    return "leak:libfontconfig.so\n";
}

namespace hrbl::fuzz {

namespace {

// Runs at exit, where a folder that cannot be removed is ignored instead of throwing.
void RemoveRunFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(RunFolder(), ignored);
}

// A static inside the function exists as soon as the first Entry needs it, even during static
// initialisation, when the order across source files is not fixed.
std::map<std::string, EntryFunction>& Registry() {
    static std::map<std::string, EntryFunction> entries;
    return entries;
}

} // namespace

const std::string& RunFolder() {
    static const std::string folder = [] {
        std::string base = std::filesystem::temp_directory_path().string() + "/hrbl-fuzz-XXXXXX";
        // Replaces the X characters in place, so base then holds the real folder name.
        if (!::mkdtemp(base.data())) {
            std::perror("mkdtemp");
            std::abort();
        }
        // Points the home and XDG folders here, so code that follows them stays out of the user's
        // own files.
        for (auto [variable, name] : {std::pair{"HOME", "home"}, {"XDG_CONFIG_HOME", "config"},
                                      {"XDG_DATA_HOME", "data"}, {"XDG_CACHE_HOME", "cache"},
                                      {"XDG_RUNTIME_DIR", "runtime"}}) {
            const std::string path = base + "/" + name;
            std::filesystem::create_directories(path);
            ::chmod(path.c_str(), 0700);
            ::setenv(variable, path.c_str(), 1);
        }
        return base;
    }();
    // Registered after the folder string is built, so it runs before that string is destroyed and
    // can still read the name.
    static const bool removed = std::atexit(RemoveRunFolder) == 0;
    (void)removed;
    return folder;
}

const std::string& InputFile(const std::uint8_t* data, std::size_t size, const char* extension) {
    // Shared by all calls: the next one overwrites both the file and this string, so an earlier
    // c_str() must not be kept across it.
    static std::string path;
    path = RunFolder() + "/input" + extension;
    std::FILE* f = std::fopen(path.c_str(), "wb");
    // Empty input skips the write and leaves an empty file.
    if (!f || (size && std::fwrite(data, 1, size, f) != size)) {
        std::perror(path.c_str());
        std::abort();
    }
    std::fclose(f);
    return path;
}

void EnsureGui() {
    if (QApplication::instance())
        return;
    // Sets the environment, which must happen before Qt starts and reads it.
    RunFolder();
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    // Static because QApplication refers to argc and argv for as long as it lives.
    static int argc = 1;
    static char name[] = "hrbl_fuzz";
    static char* argv[] = {name, nullptr};
    win::InitGuiThread(argc, argv);
    // A reader's message box is answered with Cancel at once.
    win::modal_testing::SetStrict(true, [](const win::ModalRequest&) {});
}

LibraryContext::LibraryContext() {
    EnsureGui();
    win::modal_testing::Reset();
    // Set again after the reset, as EnsureGui does this only on its first call.
    win::modal_testing::SetStrict(true, [](const win::ModalRequest&) {});
    m_context.LogPixelsX = 96;
    m_context.LogPixelsY = 96;
    m_context.PaletteSize = 256;
    m_context.PaletteWork = m_palette;
    lumen::State().context = &m_context;
}

LibraryContext::~LibraryContext() {
    ReleaseImage();
    if (m_context.PathBuffer)
        win::GlobalFree(m_context.PathBuffer);
    lumen::State().context = nullptr;
}

void LibraryContext::ReleaseImage() {
    if (m_context.CurrentBitmap)
        win::DeleteObject(m_context.CurrentBitmap);
    if (m_context.CurrentDib)
        lumen::FreeDib(m_context.CurrentDib);
    if (m_context.CurrentPalette)
        win::DeleteObject(m_context.CurrentPalette);
    // Cleared so that a second call, such as the destructor's, does not free the same handles
    // twice.
    m_context.CurrentBitmap = nullptr;
    m_context.CurrentDib = nullptr;
    m_context.CurrentPalette = nullptr;
}

void SetPreviewArea(ViewerContext& context, int w, int h) {
    context.PreviewOriginX = 0;
    context.PreviewOriginY = 0;
    context.PreviewWidth = w;
    context.PreviewHeight = h;
}

win::HWND PreviewWindow() {
    EnsureGui();
    static PreviewData record{};
    static win::CWnd* window = [] {
        auto* made = new win::CWnd;
        made->Attach(new QWidget, win::WindowKind::TopLevel);
        win::SetWindowLongPtrA(made->m_hWnd, win::GWLP_USERDATA, reinterpret_cast<win::LONG_PTR>(&record));
        return made;
    }();
    // The window and the record's address stay the same between calls; only the contents start
    // afresh.
    record = PreviewData{};
    return window->m_hWnd;
}

void OnBitmap(int w, int h, const std::function<void(win::HDC dc)>& draw) {
    win::HDC dc = win::CreateCompatibleDC(nullptr);
    win::HBITMAP bitmap = win::CreateCompatibleBitmap(dc, w, h);
    win::HGDIOBJ old = win::SelectObject(dc, bitmap);
    draw(dc);
    // A bitmap should not be deleted while selected into a context, so the old one goes back
    // first.
    win::SelectObject(dc, old);
    win::DeleteDC(dc);
    win::DeleteObject(bitmap);
}

Entry::Entry(const char* family, EntryFunction function) {
    Registry()[family] = function;
}

EntryFunction FindEntry(const std::string& family) {
    auto it = Registry().find(family);
    // An unknown family gives null, which the caller has to check.
    return it == Registry().end() ? nullptr : it->second;
}

std::vector<std::string> Families() {
    std::vector<std::string> names;
    for (const auto& [name, function] : Registry())
        names.push_back(name);
    return names;
}

} // namespace hrbl::fuzz
