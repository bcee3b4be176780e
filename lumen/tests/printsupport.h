// What the printing, metafile and icon tests share: the GUI thread, a
// context record whose Print Setup names a numbered PDF printer in a fresh
// folder, and poppler's answers read back as text.
#pragma once

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>
#include <sys/stat.h>

#include <QApplication>

#include "lumen/lumen32.h"
#include "platform/base/memory.h"
#include "platform/base/modal.h"
#include "platform/base/printrecords.h"
#include "platform/ui/ui.h"
#include "shared/viewercontext.h"
#include "lumen/tests/ensuregui.h"
#include "tests/support/testenv.h"

namespace lumentest {

// The standard output of a shell command.
inline std::string Capture(const std::string& command) {
    std::string out;
    if (FILE* p = ::popen(command.c_str(), "r")) {
        char buffer[4096];
        std::size_t n;
        while ((n = std::fread(buffer, 1, sizeof buffer, p)) > 0)
            out.append(buffer, n);
        ::pclose(p);
    }
    return out;
}

inline bool Exists(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0;
}

// A DEVNAMES block: driver, device and port after the 8-byte offsets.
inline win::HGLOBAL MakeDevNames(const std::string& driver, const std::string& device, const std::string& port) {
    const std::size_t size = 8 + driver.size() + 1 + device.size() + 1 + port.size() + 1;
    win::HGLOBAL block = win::GlobalAlloc(win::GMEM_MOVEABLE | win::GMEM_ZEROINIT, size);
    auto* p = static_cast<char*>(win::GlobalLock(block));
    win::DEVNAMES names{8, static_cast<std::uint16_t>(9 + driver.size()),
                        static_cast<std::uint16_t>(10 + driver.size() + device.size()), 0};
    std::memcpy(p, &names, sizeof names);
    std::memcpy(p + names.wDriverOffset, driver.c_str(), driver.size() + 1);
    std::memcpy(p + names.wDeviceOffset, device.c_str(), device.size() + 1);
    std::memcpy(p + names.wOutputOffset, port.c_str(), port.size() + 1);
    win::GlobalUnlock(block);
    return block;
}

// The library's context with Print Setup on "PDF:<folder>/job": document n
// of a job goes to <folder>/job-<n>.pdf.
struct PrintContext {
    explicit PrintContext(const std::string& name, const win::DEVMODEA* mode = nullptr) {
        EnsureGui();
        folder = hrbl::testing::TestPath("print-" + name, true);
        prefix = folder + "/job";
        context.Copies = 1;
        context.PrintTab = 8;
        context.DevNames = MakeDevNames("PDF", "PDF:" + prefix, "FILE:");
        if (mode) {
            context.DevMode = win::GlobalAlloc(win::GMEM_MOVEABLE, sizeof *mode);
            std::memcpy(win::GlobalLock(context.DevMode), mode, sizeof *mode);
            win::GlobalUnlock(context.DevMode);
        }
        lumen::State().context = &context;
    }
    ~PrintContext() {
        win::GlobalFree(context.DevNames);
        if (context.DevMode)
            win::GlobalFree(context.DevMode);
        lumen::State().context = nullptr;
    }
    std::string Document(int n) const { return prefix + "-" + std::to_string(n) + ".pdf"; }
    ViewerContext context{};
    std::string folder;
    std::string prefix;
};

inline std::string PdfText(const std::string& pdf, int page = 0) {
    std::string range = page ? " -f " + std::to_string(page) + " -l " + std::to_string(page) : "";
    return Capture("pdftotext -layout" + range + " " + hrbl::testing::Quote(pdf) + " - 2>/dev/null");
}

inline std::string PdfInfo(const std::string& pdf, const std::string& key) {
    std::string all = Capture("pdfinfo " + hrbl::testing::Quote(pdf) + " 2>/dev/null");
    std::size_t at = all.find(key + ":");
    if (at == std::string::npos)
        return {};
    std::size_t start = all.find_first_not_of(' ', at + key.size() + 1);
    return all.substr(start, all.find('\n', start) - start);
}

// Answers the next `count` message boxes with OK and reads their texts.
struct ExpectBoxes {
    explicit ExpectBoxes(int count) {
        win::modal_testing::Reset();
        for (int i = 0; i < count; ++i)
            win::modal_testing::Script(win::ModalKind::MessageBox, "", win::ModalAnswer{win::IDOK, {}});
    }
    ~ExpectBoxes() { win::modal_testing::Reset(); }
    std::vector<std::string> Texts() const {
        std::vector<std::string> texts;
        for (const win::ModalRequest& r : win::modal_testing::Seen())
            if (r.kind == win::ModalKind::MessageBox)
                texts.push_back(r.text);
        return texts;
    }
};

} // namespace lumentest
