/*
 * Loads the overlay objects of an image project from an archive, keeps them sorted by layer and
 * paints them into a picture. Loading a list creates each sprite, lets it read its own record and
 * inserts it by layer. DrawInto first clips the sprite to the wanted area. A picture is then
 * pasted straight from its own image, while a text or metafile is rendered on a memory bitmap that
 * already holds the target's pixels and pasted from there. Sprites in a list are freed by
 * DeleteAll, not by the list's end.
 */
#include "viewers/sprite.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "core/app.h"
#include "filemanager/viewoptions.h"
#include "platform/base/memory.h"
#include "platform/base/winapp.h"
#include "platform/gdi/bitmap.h"
#include "platform/gdi/dc.h"
#include "platform/gdi/fonts.h"
#include "platform/gdi/objects.h"
#include "shared/dibhelpers.h"
#include "shared/viewercontext.h"
#include "viewers/imagerect.h"

using namespace win;

namespace viewers {

namespace {

constexpr std::int64_t kMaxSpriteSide = 32767;

int ProfileInt(const char* key, int fallback) {
    CWinApp* app = AfxGetApp();
    return app ? static_cast<int>(app->GetProfileInt("image", key, fallback)) : fallback;
}

} // namespace

// Mode, opacity and, in mode 1, the colour come from the saved settings, so the argument then
// survives only in FillColor. Load overwrites all three from the record.
CSprite::CSprite(COLORREF colour)
    : FillColor(colour), UndoLimit(g_optViewUndoLevel), TransparencyMode(ProfileInt("transparency", 0)),
      Opacity(ProfileInt("opacity", 100)), Color(colour) {
    if (TransparencyMode == 1)
        Color = static_cast<COLORREF>(ProfileInt("color", 0));
}

// The sprite owns its picture, metafile and mask. It does not leave its list by itself, so take it
// out before deleting it.
CSprite::~CSprite() {
    delete Picture;
    delete Metafile;
    SetMask(nullptr);
}

void CSprite::SetOwner(CDocument* document) {
    OwnerDocument = document;
    if (Picture)
        Picture->OwnerDocument = document;
}

// Takes ownership of the mask. Passing the present mask again keeps it; null drops it.
void CSprite::SetMask(CPolyWorkingArea* mask) {
    if (Mask && Mask != mask) {
        Mask->Reset();
        delete Mask;
    }
    Mask = mask;
}

// Makes this a picture sprite (Kind 1) as large as its picture: corner (10, 20) with a 300 by 200
// picture gives Rect 10, 20, 310, 220. A null corner means the origin.
void CSprite::PlaceInView(const POINT* corner) {
    if (!Picture)
        return;
    const int left = corner ? corner->x : 0, top = corner ? corner->y : 0;
    Rect = RECT{left, top, left + Picture->Width, top + Picture->Height};
    Picture->Sprite = this;
    Kind = 1;
}

void CSprite::ChangePicturePalette(HPALETTE palette) {
    if (!Picture)
        return;
    Picture->ChangePalette(palette);
    PlaceInView(nullptr);
}

void CSprite::DrawInto(CDibImage* target, const RECT& rect, HPALETTE palette) const {
    RECT r;
    if (!target || !IntersectRects(&r, Rect, rect))
        return;
    // Where the common area starts inside the sprite: with Rect at (100, 50) and the area at (150,
    // 60) this is (50, 10).
    const int sx = r.left - Rect.left, sy = r.top - Rect.top;
    const int w = r.right - r.left, h = r.bottom - r.top;
    if (Picture && Picture->Dib) {
        // -1 means no transparent colour. Mode 2 takes the picture's pixel (0, 0), or none when it
        // cannot be read; other modes except 0 take Color.
        long transparent = -1;
        if (TransparencyMode == 2) {
            DWORD v = 0;
            transparent = Picture->GetPixel(0, 0, &v) ? long(v) : -1;
        } else if (TransparencyMode != 0) {
            transparent = long(Color);
        }
        Picture->PasteInto(target, r.left, r.top, w, h, sx, sy, transparent, Opacity, Mask);
        return;
    }
    HGLOBAL rendered = nullptr;
    if (Kind == 2 && !Text.empty())
        rendered = RenderTextSprite(*this, target, -1, palette);
    else if (Kind == 3 && Metafile)
        rendered = RenderMetafileSprite(*this, target, -1, palette);
    if (!rendered)
        return;
    // The rendering already contains the target's pixels around the drawing, so it is pasted
    // without a transparent colour and at 100; only the mask still applies.
    CDibImage drawn;
    drawn.SetDIB(rendered);
    drawn.PasteInto(target, r.left, r.top, w, h, sx, sy, -1, 100, Mask);
}

// The reads follow the record's order and cannot be rearranged. Needs a fresh sprite, since
// Picture and Metafile are assigned without freeing earlier ones.
bool CSprite::Load(CArchiveReader& archive) {
    Kind = archive.ReadI32();
    if (Kind == 1) {
        const int cls = archive.ReadClassTag({kDibImageClass});
        if (cls == -2)
            return false;
        if (cls == 0) {
            Picture = new CDibImage;
            Picture->Load(archive);
            Picture->Sprite = this;
        }
    } else if (Kind == 2) {
        TextX = archive.ReadI32();
        TextY = archive.ReadI32();
        archive.Read(&Font, sizeof Font);
        Font.lfFaceName[sizeof Font.lfFaceName - 1] = 0;
        const std::uint32_t length = archive.ReadU32();
        // Checked before the allocation, so a damaged length cannot ask for more memory than the
        // archive has bytes left.
        if (length > archive.Remaining())
            return archive.Fail(), false;
        Text.assign(length, '\0');
        archive.Read(Text.data(), length);
        // The text ends at its first zero, as its terminator would.
        Text.resize(std::strlen(Text.c_str()));
    } else if (Kind == 3) {
        const int cls = archive.ReadClassTag({kMetaFileClass});
        if (cls == -2)
            return false;
        if (cls == 0) {
            Metafile = new CMetaFile;
            Metafile->Load(archive);
        }
    }
    Rect.left = archive.ReadI32();
    Rect.top = archive.ReadI32();
    Rect.right = archive.ReadI32();
    Rect.bottom = archive.ReadI32();
    // A sprite larger than any picture is damage; its mask's region would
    // take a row record for every line.
    const std::int64_t width = std::int64_t(Rect.right) - Rect.left, height = std::int64_t(Rect.bottom) - Rect.top;
    if (width < 0 || height < 0 || width > kMaxSpriteSide || height > kMaxSpriteSide)
        return archive.Fail(), false;
    const std::uint32_t count = archive.ReadU32();
    // A point takes two 32-bit values, 8 bytes, so 80 remaining bytes allow at most 10 points.
    if (count > archive.Remaining() / 8)
        return archive.Fail(), false;
    std::vector<POINT> points(count);
    for (POINT& p : points) {
        p.x = archive.ReadI32();
        p.y = archive.ReadI32();
    }
    Layer = archive.ReadI32();
    SpareA = archive.ReadI32();
    TransparencyMode = archive.ReadI32();
    Opacity = archive.ReadI32();
    Alignment = archive.ReadI32();
    SpareB = archive.ReadI32();
    Color = archive.ReadU32();
    Outline = archive.ReadI32();
    Shadow = archive.ReadI32();
    ShadowColor = archive.ReadU32();
    if (archive.Failed())
        return false;
    // The mask is built on a rectangle starting at 0, 0, not at the sprite's place. Without points
    // Mask stays null.
    if (count) {
        const RECT local{0, 0, Rect.right - Rect.left, Rect.bottom - Rect.top};
        SetMask(new CPolyWorkingArea(points, local, local, FALSE));
    }
    return true;
}

// Inserts before the first sprite of the same or a higher layer, so the newest of a layer comes
// first: 50 added to 10, 50, 90 lands between 10 and the old 50. Returns 0 for null or a
// duplicate.
int CSpriteList::Add(CSprite* sprite) {
    if (!sprite || std::find(m_items.begin(), m_items.end(), sprite) != m_items.end())
        return 0;
    sprite->Notify = this;
    sprite->SetOwner(OwnerDocument);
    auto at = std::find_if(m_items.begin(), m_items.end(), [&](CSprite* s) { return s->GetLayer() >= sprite->GetLayer(); });
    m_items.insert(at, sprite);
    return 1;
}

CSprite* CSpriteList::Remove(CSprite* sprite) {
    auto at = std::find(m_items.begin(), m_items.end(), sprite);
    if (at == m_items.end())
        return nullptr;
    m_items.erase(at);
    return sprite;
}

// Layer counts only on insertion, so a changed layer takes effect here. A sprite outside the list
// is not added.
void CSpriteList::Reorder(CSprite* sprite) {
    if (Remove(sprite))
        Add(sprite);
}

void CSpriteList::DeleteAll() {
    while (!m_items.empty()) {
        CSprite* s = m_items.front();
        m_items.pop_front();
        delete s;
    }
}

// A tag of -1 uses up one of the count but adds nothing. After a failure the sprites read before
// it stay in the list.
bool CSpriteList::Load(CArchiveReader& archive) {
    const std::uint32_t count = archive.ReadU32();
    for (std::uint32_t i = 0; i < count && !archive.Failed(); ++i) {
        const int cls = archive.ReadClassTag({kSpriteClass});
        if (cls == -1)
            continue;
        if (cls != 0)
            return false;
        auto* sprite = new CSprite(0);
        if (!sprite->Load(archive)) {
            delete sprite;
            return false;
        }
        Add(sprite);
    }
    return !archive.Failed();
}

// ---- renderings

namespace {

// The memory bitmap a rendering draws on, prepared as the sprite's ground.
struct Canvas {
    HDC dc = nullptr;
    HBITMAP bitmap = nullptr;
    HGDIOBJ old = nullptr;
    int width = 0, height = 0;

    // The ground is the background under the sprite's Rect or, when there is none or the copy
    // fails, the fill, where -1 stands for a hatch. Finish releases what this makes, so call it
    // once after a success.
    bool Prepare(const CSprite& sprite, const CDibImage* background, long fill) {
        width = sprite.Rect.right - sprite.Rect.left;
        height = sprite.Rect.bottom - sprite.Rect.top;
        if (width <= 0 || height <= 0 || !DibWithinSizeCap(width, height, 32))
            return false;
        dc = CreateCompatibleDC(nullptr);
        if (background && background->Dib) {
            CDibImage under;
            if (background->CopyArea(&under, &sprite.Rect))
                bitmap = under.CreateDDB();
        }
        if (!bitmap) {
            bitmap = CreateBitmap(width, height, 1, 32, nullptr);
            old = SelectObject(dc, bitmap);
            RECT all{0, 0, width, height};
            HBRUSH brush = fill == -1 ? CreateHatchBrush(HS_DIAGCROSS, 0) : CreateSolidBrush(COLORREF(fill));
            FillRect(dc, &all, brush);
            DeleteObject(brush);
        } else {
            old = SelectObject(dc, bitmap);
        }
        return bitmap != nullptr;
    }

    // The bitmap leaves the DC first: GDI does not delete a selected bitmap, and GetDIBits
    // requires it unselected.
    HGLOBAL Finish(HPALETTE palette) {
        SelectObject(dc, old);
        DeleteDC(dc);
        HGLOBAL dib = DDBToDIB(bitmap, palette);
        DeleteObject(bitmap);
        return dib;
    }
};

void DrawLine(HDC dc, int x, int y, const std::string& line, COLORREF colour, bool outline) {
    SetTextColor(dc, colour);
    if (!outline) {
        TextOutA(dc, x, y, line.data(), static_cast<int>(line.size()));
        return;
    }
    // Inside a path TextOutA records the glyph shapes instead of drawing them, so the colour has
    // to come from the pen.
    BeginPath(dc);
    TextOutA(dc, x, y, line.data(), static_cast<int>(line.size()));
    EndPath(dc);
    HPEN pen = CreatePen(PS_SOLID, 1, colour);
    HGDIOBJ oldPen = SelectObject(dc, pen);
    StrokePath(dc);
    SelectObject(dc, oldPen);
    DeleteObject(pen);
}

// The lines of a text: each ends at a carriage return; the next starts
// after it and after a line feed only when one follows. Line feeds are not
// part of a line.
std::vector<std::string> SplitLines(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t at = 0;
    // A return at the end adds no empty line, but two in a row do: "a\r\r\nb" gives "a", "" and
    // "b".
    while (at < text.size()) {
        const std::size_t cr = text.find('\r', at);
        std::string line = text.substr(at, cr == std::string::npos ? std::string::npos : cr - at);
        line.erase(std::remove(line.begin(), line.end(), '\n'), line.end());
        lines.push_back(line);
        if (cr == std::string::npos)
            break;
        at = cr + 1;
        if (at < text.size() && text[at] == '\n')
            ++at;
    }
    return lines;
}

} // namespace

HGLOBAL RenderTextSprite(const CSprite& sprite, const CDibImage* background, long fill, HPALETTE palette) {
    Canvas canvas;
    if (!canvas.Prepare(sprite, background, fill))
        return nullptr;
    HDC dc = canvas.dc;
    HFONT font = CreateFontIndirectA(&sprite.Font);
    HGDIOBJ oldFont = SelectObject(dc, font);
    // An opaque background would paint each line's box over the ground.
    SetBkMode(dc, TRANSPARENT);
    const int escapement = sprite.Font.lfEscapement;
    int x = 0, y = 0;
    if (escapement > 0) {
        // The canvas begins at Rect's corner, so the text's position in the picture is made
        // relative to it.
        x = sprite.TextX - sprite.Rect.left;
        y = sprite.TextY - sprite.Rect.top;
    } else if (sprite.Alignment == 0) {
        SetTextAlign(dc, TA_LEFT);
    } else if (sprite.Alignment == 1) {
        x = canvas.width / 2;
        SetTextAlign(dc, TA_CENTER);
    } else {
        // An italic first letter wider than its upright form moves the right edge inwards: widths
        // 14 and 11 in a canvas of 200 put it at 197.
        int overhang = 0;
        if (sprite.Font.lfItalic && !sprite.Text.empty()) {
            const UINT first = static_cast<unsigned char>(sprite.Text[0]);
            INT italic = 0, upright = 0;
            GetCharWidth32A(dc, first, first, &italic);
            LOGFONTA plain = sprite.Font;
            plain.lfItalic = 0;
            HFONT uprightFont = CreateFontIndirectA(&plain);
            HGDIOBJ was = SelectObject(dc, uprightFont);
            GetCharWidth32A(dc, first, first, &upright);
            SelectObject(dc, was);
            DeleteObject(uprightFont);
            overhang = std::max(0, italic - upright);
        }
        x = canvas.width - overhang;
        SetTextAlign(dc, TA_RIGHT);
    }
    TEXTMETRICA metrics{};
    GetTextMetricsA(dc, &metrics);
    const int lineHeight = metrics.tmHeight + metrics.tmExternalLeading;
    float cosA = 1, sinA = 0;
    if (g_pViewerContext) {
        g_pViewerContext->TextAngleCos = 1;
        g_pViewerContext->TextAngleSin = 0;
    }
    if (escapement) {
        const double a = escapement / 10.0 * 0.017453;
        cosA = static_cast<float>(std::cos(a));
        sinA = static_cast<float>(std::sin(a));
        if (g_pViewerContext) {
            g_pViewerContext->TextAngleCos = cosA;
            g_pViewerContext->TextAngleSin = sinA;
        }
    }
    const std::vector<std::string> lines = SplitLines(sprite.Text);
    // Pass 0 draws the shadow one pixel right and down before the text, which then covers it;
    // without a shadow the loop starts at 1.
    for (int pass = sprite.Shadow ? 0 : 1; pass < 2; ++pass) {
        int lx = x + (pass == 0 ? 1 : 0), ly = y + (pass == 0 ? 1 : 0);
        const COLORREF colour = pass == 0 ? sprite.ShadowColor : sprite.Color;
        for (const std::string& line : lines) {
            DrawLine(dc, lx, ly, line, colour, sprite.Outline != FALSE);
            if (escapement) {
                lx += static_cast<int>(sinA * lineHeight);
                ly += static_cast<int>(cosA * lineHeight);
            } else {
                ly += lineHeight;
            }
        }
    }
    SelectObject(dc, oldFont);
    DeleteObject(font);
    return canvas.Finish(palette);
}

HGLOBAL RenderMetafileSprite(const CSprite& sprite, const CDibImage* background, long fill, HPALETTE palette) {
    if (!sprite.Metafile)
        return nullptr;
    Canvas canvas;
    if (!canvas.Prepare(sprite, background, fill))
        return nullptr;
    sprite.Metafile->Draw(canvas.dc, RECT{0, 0, canvas.width, canvas.height}, 11);
    return canvas.Finish(palette);
}

} // namespace viewers
