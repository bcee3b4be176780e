/*
 * Keeps an enhanced metafile together with its 22 header bytes, stores and loads the pair through
 * an archive, and plays it into a rectangle. Draw gets its target from PlayRect, which derives a
 * natural size from the header and lets FitMetaFileRect place it. The object owns its handle:
 * Attach, which Load also uses, deletes the previous one and the destructor the last.
 */
#include "viewers/metafileobject.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

#include "platform/gdi/metafile.h"

using namespace win;

namespace viewers {

void FitMetaFileRect(RECT* r, int w, int h, int placement) {
    if (placement >= 1 && placement <= 9) {
        // Placements run row by row: 6 gives row 5 / 3 = 1 and column 5 % 3 = 2, the middle of the
        // right edge.
        const int row = (placement - 1) / 3, column = (placement - 1) % 3;
        RECT out = *r;
        if (row == 0) {
            out.bottom = out.top + h;
        } else if (row == 1) {
            out.top = (r->top + r->bottom - h) / 2;
            out.bottom = out.top + h;
        } else {
            out.top = r->bottom - h;
        }
        if (column == 0) {
            out.right = out.left + w;
        } else if (column == 1) {
            out.left = (r->left + r->right - w) / 2;
            out.right = out.left + w;
        } else {
            out.left = r->right - w;
        }
        // Cuts the result to the caller's rectangle: a width of 300 centred in 0 to 100 gives -100
        // to 200, which becomes 0 to 100.
        r->left = std::max(out.left, r->left);
        r->top = std::max(out.top, r->top);
        r->right = std::min(out.right, r->right);
        r->bottom = std::min(out.bottom, r->bottom);
        return;
    }
    if (placement == 10)
        return;
    if (placement == 11) {
        if (w <= 0 || h <= 0)
            return;
        const long long W = r->right - r->left, H = r->bottom - r->top;
        // Compares the aspect ratios by cross-multiplying, in 64 bits against overflow. A 100 x
        // 200 picture in a 400 x 400 rectangle is the narrower one: the width becomes 100 * 400 /
        // 200 = 200, from 100 to 300.
        if (static_cast<long long>(w) * H < static_cast<long long>(h) * W) {
            const long long width = w * H / h;
            r->left = static_cast<LONG>((r->left + r->right - width) / 2);
            r->right = static_cast<LONG>(r->left + width);
        } else {
            const long long height = h * W / w;
            r->top = static_cast<LONG>((r->top + r->bottom - height) / 2);
            r->bottom = static_cast<LONG>(r->top + height);
        }
    }
    // Any other placement only clips the rectangle to itself.
}

CMetaFile::CMetaFile() { std::memset(m_header, 0, sizeof m_header); }

CMetaFile::~CMetaFile() {
    if (m_metafile)
        DeleteEnhMetaFile(m_metafile);
}

void CMetaFile::Attach(HENHMETAFILE metafile) {
    if (m_metafile)
        DeleteEnhMetaFile(m_metafile);
    m_metafile = metafile;
}

void CMetaFile::Store(CArchiveWriter& archive) const {
    archive.Write(m_header, sizeof m_header);
    // The call without a buffer only asks for the size; the second one copies the bits.
    const UINT size = m_metafile ? GetEnhMetaFileBits(m_metafile, 0, nullptr) : 0;
    std::vector<BYTE> bits;
    if (size) {
        bits.resize(size);
        if (GetEnhMetaFileBits(m_metafile, size, bits.data()) != size)
            bits.clear();
    }
    // A failed copy has emptied the vector, so the size written always matches the bytes that
    // follow.
    archive.WriteU32(static_cast<std::uint32_t>(bits.size()));
    archive.Write(bits.data(), bits.size());
}

void CMetaFile::Load(CArchiveReader& archive) {
    archive.Read(m_header, sizeof m_header);
    const std::uint32_t size = archive.ReadU32();
    if (!size || archive.Failed())
        return;
    // Tested before the vector is made, so a damaged size cannot ask for gigabytes.
    if (size > archive.Remaining()) {
        archive.Skip(size);
        return;
    }
    std::vector<BYTE> bits(size);
    archive.Read(bits.data(), size);
    Attach(SetEnhMetaFileBits(size, bits.data()));
}

namespace {
int Signed16(const std::uint8_t* p) { return static_cast<std::int16_t>(p[0] | p[1] << 8); }
} // namespace

RECT CMetaFile::PlayRect(const RECT& rect, int placement) const {
    const int left = Signed16(m_header + 6), top = Signed16(m_header + 8);
    const int right = Signed16(m_header + 10), bottom = Signed16(m_header + 12);
    const int units = m_header[14] | m_header[15] << 8;
    int width = 0, height = 0;
    // Zero units would divide by zero, so the frame's plain extent serves instead. With 1440 units
    // a frame 2880 wide gives 2880 * 254 / 1440 = 508.
    if (units) {
        width = (right - left) * 254 / units;
        height = (bottom - top) * 254 / units;
    } else if (right && bottom) {
        width = right - left;
        height = bottom - top;
    }
    RECT r = rect;
    // A frame of no width or height gives no natural size: the rectangle is used.
    if (width != 0 && height != 0)
        FitMetaFileRect(&r, width, height, placement);
    return r;
}

void CMetaFile::Draw(HDC dc, const RECT& rect, int placement) const {
    if (!m_metafile)
        return;
    const RECT r = PlayRect(rect, placement);
    PlayEnhMetaFile(dc, m_metafile, &r);
}

} // namespace viewers
