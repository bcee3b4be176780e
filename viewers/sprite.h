// Overlay objects of image projects: a picture, a text or a metafile laid
// over the document's picture at a position, with an optional polygonal
// mask, a transparency rule and an opacity. They come only from project
// files, are drawn once into the composition and then flattened.
//
// Threads: the user-interface thread's.
#pragma once

#include <cstdint>
#include <list>
#include <memory>
#include <string>

#include "platform/base/archive.h"
#include "platform/base/types.h"
#include "platform/gdi/gditypes.h"
#include "viewers/dibimage.h"
#include "viewers/metafileobject.h"
#include "viewers/workingarea.h"

namespace viewers {

inline constexpr win::ArchiveClass kSpriteClass{"CSprite", 0};
inline constexpr win::ArchiveClass kSpriteListClass{"CSpriteList", 0};

class CSpriteList;

class CSprite {
public:
    explicit CSprite(win::COLORREF colour = 0);
    ~CSprite();
    CSprite(const CSprite&) = delete;
    CSprite& operator=(const CSprite&) = delete;

    void SetOwner(win::CDocument* document);
    void SetMask(CPolyWorkingArea* mask);
    int GetLeft() const { return Rect.left; }
    int GetTop() const { return Rect.top; }
    int GetLayer() const { return Layer; }
    // The sprite's picture at (left, top): a view's corner or the origin.
    void PlaceInView(const win::POINT* viewCorner);
    void ChangePicturePalette(win::HPALETTE palette);
    // The part of the sprite inside `rect` into `target`; `palette` is that
    // of the composition the renderings are made for.
    void DrawInto(CDibImage* target, const win::RECT& rect, win::HPALETTE palette) const;

    // The sprite's own record inside its object record; false when damaged.
    bool Load(win::CArchiveReader& archive);

    win::RECT Rect{0, 0, 0, 0};
    win::COLORREF FillColor = 0;
    win::CDocument* OwnerDocument = nullptr;
    int UndoLimit = 0;
    int Kind = 0;
    int TransparencyMode = 0;
    CDibImage* Picture = nullptr;
    int Layer = 50;
    int SpareA = 0;
    int Opacity = 100;
    std::string Text;
    win::LOGFONTA Font{};
    win::COLORREF Color = 0;
    int Alignment = 0;
    int SpareB = 0;
    int TextX = 0;
    int TextY = 0;
    CPolyWorkingArea* Mask = nullptr;
    CMetaFile* Metafile = nullptr;
    win::BOOL Outline = win::FALSE;
    win::BOOL Shadow = win::FALSE;
    win::COLORREF ShadowColor = 0;
    CSpriteList* Notify = nullptr;
};

// Sorted by layer, lowest first; the head is drawn last, on top.
class CSpriteList {
public:
    ~CSpriteList() = default; // sprites still in the list are not deleted here
    int Add(CSprite* sprite);
    CSprite* Remove(CSprite* sprite);
    void Reorder(CSprite* sprite);
    void DeleteAll();
    // The list record: a count and that many "CSprite" object records.
    bool Load(win::CArchiveReader& archive);

    const std::list<CSprite*>& Items() const { return m_items; }
    win::CDocument* OwnerDocument = nullptr;

private:
    std::list<CSprite*> m_items;
};

// A text or metafile sprite drawn over `background` (its part under the
// sprite), or over a hatch (fill -1) or a colour when there is none; the
// result is a packed DIB made with `palette`, or null.
win::HGLOBAL RenderTextSprite(const CSprite& sprite, const CDibImage* background, long fill, win::HPALETTE palette);
win::HGLOBAL RenderMetafileSprite(const CSprite& sprite, const CDibImage* background, long fill,
                                  win::HPALETTE palette);

} // namespace viewers
