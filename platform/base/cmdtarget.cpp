// Message-map lookup along the chain of base maps.
#include "platform/base/cmdtarget.h"

namespace win {


PayloadFreer MessageMap::FindFreer(UINT message) const {
    for (const MessageMap* map = this; map; map = map->m_base) {
        PayloadFreer freer = nullptr;
        // An entry without a freer still ends the search, so a derived map's entry hides any freer
        // its base maps declare for the same number.
        if (map->OwnFreer(message, &freer))
            return freer;
    }
    return nullptr;
}

bool MessageMap::Dispatch(CCmdTarget* target, UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result) const {
    for (const MessageMap* map = this; map; map = map->m_base) {
        if (map->OwnDispatch(target, message, wParam, lParam, result))
            return true;
    }
    return false;
}

CCmdTarget::~CCmdTarget() = default;

const MessageMap* CCmdTarget::GetMessageMap() const {
    return nullptr;
}

bool CCmdTarget::OnMappedMessage(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result) {
    const MessageMap* map = GetMessageMap();
    LRESULT ignored = 0;
    // OwnDispatch writes through the result pointer without testing it, so a caller that passes
    // null gets a local to absorb the value.
    return map && map->Dispatch(this, message, wParam, lParam, result ? result : &ignored);
}

} // namespace win
