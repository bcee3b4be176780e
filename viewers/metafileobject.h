// An enhanced metafile with the 22-byte placeable header that gives its
// picture frame; drawn into a rectangle at one of eleven placements.
// Record: the 22 header bytes, a 32-bit size and that many bytes of the
// metafile (size 0 without one).
//
// Threads: the user-interface thread's.
#pragma once

#include <cstdint>

#include "platform/base/archive.h"
#include "platform/base/types.h"
#include "platform/gdi/gditypes.h"
#include "platform/gdi/metafile.h"

namespace viewers {

inline constexpr win::ArchiveClass kMetaFileClass{"CMetaFile", 1};

// Placements 1-9: natural size at a corner, an edge's middle or the centre,
// clipped to the rectangle; 10 stretched; 11 fitted keeping the aspect.
void FitMetaFileRect(win::RECT* rect, int width, int height, int placement);

class CMetaFile {
public:
    CMetaFile();
    ~CMetaFile();
    CMetaFile(const CMetaFile&) = delete;
    CMetaFile& operator=(const CMetaFile&) = delete;

    void Store(win::CArchiveWriter& archive) const;
    void Load(win::CArchiveReader& archive);
    void Draw(win::HDC dc, const win::RECT& rect, int placement) const;

    // Takes the metafile (the old one is deleted).
    void Attach(win::HENHMETAFILE metafile);
    win::HENHMETAFILE Handle() const { return m_metafile; }
    std::uint8_t* Header() { return m_header; }
    const std::uint8_t* Header() const { return m_header; }
    // The rectangle the metafile would be played into.
    win::RECT PlayRect(const win::RECT& rect, int placement) const;

private:
    win::HENHMETAFILE m_metafile = nullptr;
    std::uint8_t m_header[22];
};

} // namespace viewers
