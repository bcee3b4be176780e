// A stand-in for the sheet readers: answers every routine with a readable
// sheet of one cell and counts the calls, so that the search, conversion,
// clipboard and printing code can be tried before the readers exist.
#pragma once

#include <cstring>
#include <string>

#include "lumen/sheetservices.h"
#include "platform/base/memory.h"

namespace hrbl::testing {

class SheetDouble : public lumen::SheetServices {
public:
    explicit SheetDouble(std::string cellText) : m_text(std::move(cellText)) {}
    ~SheetDouble() override { lumen::SetSheetServices(nullptr); }

    int calls = 0;
    lumen::SheetFormat lastFormat = lumen::SheetFormat::Lotus123;

    int PreviewFile(lumen::SheetFormat format, win::HWND, const char*) override { return Note(format), 1; }
    int FindPosition(lumen::SheetFormat format, win::HWND, const char*) override { return Note(format), 1; }
    int PrintFile(lumen::SheetFormat format, win::HWND, const char*) override { return Note(format), 0; }
    win::HGLOBAL FileToText(lumen::SheetFormat format, const char*) override { return Note(format), Text(); }
    win::HGLOBAL PreviewText(lumen::SheetFormat format, win::HWND, const char*) override {
        return Note(format), Text();
    }
    win::HGLOBAL FindNext(lumen::SheetFormat format, win::HWND, const char*) override { return Note(format), Text(); }

private:
    void Note(lumen::SheetFormat format) {
        ++calls;
        lastFormat = format;
    }
    win::HGLOBAL Text() const {
        win::HGLOBAL block = win::GlobalAlloc(win::GHND | win::GMEM_SHARE, m_text.size() + 1);
        std::memcpy(win::GlobalLock(block), m_text.c_str(), m_text.size() + 1);
        win::GlobalUnlock(block);
        return block;
    }
    std::string m_text;
};

} // namespace hrbl::testing
