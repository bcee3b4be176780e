// Image lists: rows of equal-sized images, each with its transparency,
// drawn by index. A handle is a live list until ImageList_Destroy; other
// handles are refused. Images are kept as ARGB QImages, so lists work on
// any thread; drawing goes through a QPainter of the caller.
//
// Threads: any; the table of live lists has its own lock, a list itself is
// used by one thread at a time.
#pragma once

#include <QImage>

#include "platform/base/types.h"

#ifndef HRBL_GDI_API
#define HRBL_GDI_API __attribute__((visibility("default")))
#endif

class QPainter;

namespace win {

struct IMAGELIST_;
using HIMAGELIST = IMAGELIST_*;

constexpr UINT ILC_MASK = 0x0001;
constexpr UINT ILC_COLORDDB = 0x00FE;
constexpr UINT ILD_NORMAL = 0x0000;
constexpr UINT ILD_TRANSPARENT = 0x0001;
// Overlay numbers 1 to 15 in the draw style; each names an image of the list.
constexpr UINT ILD_OVERLAYMASK = 0x0F00;
constexpr UINT INDEXTOOVERLAYMASK(UINT overlay) { return overlay << 8; }

// Null for a size below 1.
HRBL_GDI_API HIMAGELIST ImageList_Create(int cx, int cy, UINT flags, int initial, int grow);
HRBL_GDI_API BOOL ImageList_Destroy(HIMAGELIST list);
HRBL_GDI_API BOOL ImageList_IsList(HIMAGELIST list);
// Cuts the bitmap into images of the list's width (a narrower rest is
// dropped) and adds them; the index of the first, -1 on failure.
HRBL_GDI_API int ImageList_Add(HIMAGELIST list, const QImage& bitmap);
// As ImageList_Add, pixels of the mask colour (0x00BBGGRR) becoming transparent.
HRBL_GDI_API int ImageList_AddMasked(HIMAGELIST list, const QImage& bitmap, COLORREF mask);
HRBL_GDI_API int ImageList_GetImageCount(HIMAGELIST list);
HRBL_GDI_API BOOL ImageList_GetIconSize(HIMAGELIST list, int* cx, int* cy);
// The image, or a null image for a bad index.
HRBL_GDI_API QImage ImageList_GetImage(HIMAGELIST list, int index);
// Makes image the overlay with number overlay (1 to 15); FALSE for a bad
// list, image or number.
HRBL_GDI_API BOOL ImageList_SetOverlayImage(HIMAGELIST list, int image, int overlay);
// The image of an overlay number, -1 when none is set.
HRBL_GDI_API int ImageList_GetOverlayImage(HIMAGELIST list, int overlay);
// Draws image index with its top left at x, y, and over it the overlay the
// style names (INDEXTOOVERLAYMASK); FALSE for a bad list or index.
HRBL_GDI_API BOOL ImageList_Draw(HIMAGELIST list, int index, QPainter* painter, int x, int y, UINT style);

} // namespace win
