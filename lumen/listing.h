// The library's text listings (program files, the PE dump, the 16-bit
// resource lists): one line per entry into a list box in the system fixed
// font with tab stops, the horizontal extent set from the longest line.
// A ListingWriter adds the lines and keeps ListMaxLineLength; it writes to
// a list box window or, for callers that only want the text, to a vector.
//
// Threads: the library's caller's (the user-interface thread).
#pragma once

#include <string>
#include <vector>

#include "platform/base/types.h"

namespace lumen {

constexpr int kViewerListBoxId = 10714;

class ListingWriter {
public:
    explicit ListingWriter(win::HWND listBox) : m_hList(listBox) {}
    explicit ListingWriter(std::vector<std::string>* lines) : m_pLines(lines) {}

    void Add(const std::string& line);
    void Addf(const char* format, ...) __attribute__((format(printf, 2, 3)));
    void Empty(int count = 1) {
        for (int i = 0; i < count; ++i)
            Add("");
    }
    void Dashes(int count = 63) { Add(std::string(static_cast<std::size_t>(count), '-')); }
    // Characters of the longest line added.
    int ListMaxLineLength = 0;
    win::HWND ListBox() const { return m_hList; }

private:
    win::HWND m_hList = nullptr;
    std::vector<std::string>* m_pLines = nullptr;
};

// The listing list box, a child filling the preview's client area; stored
// in PreviewData.ChildWindow with PaneState 6. Null when it cannot be made.
win::HWND CreateViewerListBox(win::HWND preview);
// The horizontal extent: characters times the list box font's average width.
void SetListBoxExtent(win::HWND listBox, int characters);
// Redrawing off, emptied, and (with `font`) the system fixed font, before a
// listing; then, after it, the extent, redrawing on and a repaint.
void BeginListing(win::HWND listBox, bool font);
void EndListing(win::HWND listBox, int characters);

} // namespace lumen
