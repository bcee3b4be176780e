// Font objects: handles with a generation, so a deleted handle never names
// a later font.
#include "platform/gdi/fonts.h"

#include <cstdint>
#include <mutex>
#include <vector>

namespace win {
namespace {

struct Slot {
    std::uint32_t generation = 0;
    bool live = false;
    LOGFONTA font{};
};

struct FontTable {
    std::mutex lock;
    std::vector<Slot> slots;
};

FontTable& Table() {
    static FontTable* table = new FontTable; // used until the process ends
    return *table;
}

constexpr std::size_t kMaxFonts = 1 << 16;

HFONT MakeHandle(std::size_t index, std::uint32_t generation) {
    auto value = (static_cast<std::uintptr_t>(generation) << 16) | (index + 1);
    return reinterpret_cast<HFONT>(value);
}

Slot* Find(FontTable& t, HFONT font) {
    auto value = reinterpret_cast<std::uintptr_t>(font);
    std::size_t index = (value & 0xFFFF);
    if (index == 0 || index > t.slots.size())
        return nullptr;
    Slot& slot = t.slots[index - 1];
    if (!slot.live || slot.generation != static_cast<std::uint32_t>(value >> 16))
        return nullptr;
    return &slot;
}

} // namespace

HFONT CreateFontIndirectA(const LOGFONTA* font) {
    if (!font)
        return nullptr;
    FontTable& t = Table();
    std::lock_guard guard(t.lock);
    std::size_t index = 0;
    while (index < t.slots.size() && t.slots[index].live)
        ++index;
    if (index == t.slots.size()) {
        if (t.slots.size() >= kMaxFonts - 1)
            return nullptr;
        t.slots.emplace_back();
    }
    Slot& slot = t.slots[index];
    slot.live = true;
    slot.generation = (slot.generation + 1) & 0xFFFFFF;
    slot.font = *font;
    return MakeHandle(index, slot.generation);
}

BOOL DeleteObject(HFONT font) {
    FontTable& t = Table();
    std::lock_guard guard(t.lock);
    Slot* slot = Find(t, font);
    if (!slot)
        return FALSE;
    slot->live = false;
    return TRUE;
}

BOOL GetFontRecord(HFONT font, LOGFONTA* out) {
    FontTable& t = Table();
    std::lock_guard guard(t.lock);
    Slot* slot = Find(t, font);
    if (!slot || !out)
        return FALSE;
    *out = slot->font;
    return TRUE;
}

std::size_t LiveFontCount() {
    FontTable& t = Table();
    std::lock_guard guard(t.lock);
    std::size_t n = 0;
    for (const Slot& s : t.slots)
        n += s.live ? 1 : 0;
    return n;
}

} // namespace win
