// Image lists: a set of live lists under one lock refuses stale handles.
#include "platform/gdi/imagelist.h"

#include <algorithm>
#include <mutex>
#include <unordered_set>
#include <vector>

#include <QPainter>

namespace win {

// cx and cy are at least 1, since ImageList_Create refuses smaller sizes. AddImages relies on
// this: its loop steps by cx and would not end with a step of 0.
struct IMAGELIST_ {
    int cx = 0;
    int cy = 0;
    std::vector<QImage> images;
    // Indexed by overlay number; slot 0 stays unused. -1 means none set, and as an image index it
    // is refused by ImageList_GetImage.
    int overlays[16] = {-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1};
};

namespace {

// Allocated once and not freed, so the lock can still be used by code that runs during static
// destruction.
std::mutex& TableLock() {
    static auto* lock = new std::mutex;
    return *lock;
}

std::unordered_set<HIMAGELIST>& Live() {
    static auto* live = new std::unordered_set<HIMAGELIST>;
    return *live;
}

// The pointer is looked up, not followed, so a stale handle can be tested. The lock is released on
// return and does not keep the list alive afterwards.
bool IsLive(HIMAGELIST list) {
    std::lock_guard guard(TableLock());
    return list && Live().count(list) != 0;
}

int AddImages(HIMAGELIST list, const QImage& bitmap, const QRgb* maskColour) {
    if (!IsLive(list) || bitmap.isNull())
        return -1;
    QImage source = bitmap.convertToFormat(QImage::Format_ARGB32);
    int first = static_cast<int>(list->images.size());
    // A bitmap 50 wide with cx 16 is cut at x = 0, 16 and 32; the last 2 columns are dropped.
    for (int x = 0; x + list->cx <= source.width(); x += list->cx) {
        // QImage::copy fills the part outside the source with zero pixels, so a bitmap lower than
        // cy is padded with transparency.
        QImage image = source.copy(x, 0, list->cx, list->cy);
        if (maskColour) {
            for (int y = 0; y < image.height(); ++y) {
                auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
                for (int i = 0; i < image.width(); ++i)
                    if ((line[i] & 0xFFFFFF) == (*maskColour & 0xFFFFFF))
                        line[i] = 0;
            }
        }
        list->images.push_back(image);
    }
    return static_cast<int>(list->images.size()) > first ? first : -1;
}

} // namespace

HIMAGELIST ImageList_Create(int cx, int cy, UINT /*flags*/, int initial, int /*grow*/) {
    if (cx < 1 || cy < 1)
        return nullptr;
    auto* list = new IMAGELIST_;
    list->cx = cx;
    list->cy = cy;
    // A negative count would become a huge std::size_t, hence the floor of 0.
    list->images.reserve(static_cast<std::size_t>(std::max(initial, 0)));
    std::lock_guard guard(TableLock());
    Live().insert(list);
    return list;
}

BOOL ImageList_Destroy(HIMAGELIST list) {
    {
        // Erasing under the lock decides who deletes: of two calls for the same list, one gets a
        // count of 1 and the other returns FALSE.
        std::lock_guard guard(TableLock());
        if (!list || Live().erase(list) == 0)
            return FALSE;
    }
    delete list;
    return TRUE;
}

BOOL ImageList_IsList(HIMAGELIST list) {
    return IsLive(list) ? TRUE : FALSE;
}

int ImageList_Add(HIMAGELIST list, const QImage& bitmap) {
    return AddImages(list, bitmap, nullptr);
}

int ImageList_AddMasked(HIMAGELIST list, const QImage& bitmap, COLORREF mask) {
    // COLORREF keeps red in the low byte, QRgb keeps blue there: 0x00FF8000 becomes 0xFF0080FF.
    // AddImages ignores the alpha that qRgb sets.
    QRgb colour = qRgb(static_cast<int>(mask & 0xFF), static_cast<int>((mask >> 8) & 0xFF),
                  static_cast<int>((mask >> 16) & 0xFF));
    return AddImages(list, bitmap, &colour);
}

int ImageList_GetImageCount(HIMAGELIST list) {
    return IsLive(list) ? static_cast<int>(list->images.size()) : 0;
}

BOOL ImageList_GetIconSize(HIMAGELIST list, int* cx, int* cy) {
    if (!IsLive(list))
        return FALSE;
    if (cx)
        *cx = list->cx;
    if (cy)
        *cy = list->cy;
    return TRUE;
}

QImage ImageList_GetImage(HIMAGELIST list, int index) {
    if (!IsLive(list) || index < 0 || index >= static_cast<int>(list->images.size()))
        return {};
    return list->images[static_cast<std::size_t>(index)];
}

BOOL ImageList_SetOverlayImage(HIMAGELIST list, int image, int overlay) {
    if (!IsLive(list) || overlay < 1 || overlay > 15 || image < 0 ||
        image >= static_cast<int>(list->images.size()))
        return FALSE;
    list->overlays[overlay] = image;
    return TRUE;
}

int ImageList_GetOverlayImage(HIMAGELIST list, int overlay) {
    if (!IsLive(list) || overlay < 1 || overlay > 15)
        return -1;
    return list->overlays[overlay];
}

BOOL ImageList_Draw(HIMAGELIST list, int index, QPainter* painter, int x, int y, UINT style) {
    QImage image = ImageList_GetImage(list, index);
    if (image.isNull() || !painter)
        return FALSE;
    painter->drawImage(x, y, image);
    int overlay = static_cast<int>((style & ILD_OVERLAYMASK) >> 8);
    if (overlay != 0) {
        // An unset overlay gives index -1 and so a null image; the base image stays drawn and the
        // result is TRUE.
        QImage mark = ImageList_GetImage(list, ImageList_GetOverlayImage(list, overlay));
        if (!mark.isNull())
            painter->drawImage(x, y, mark);
    }
    return TRUE;
}

} // namespace win
