// Message maps: what a target (a window or a thread) does with each message
// number, and how the payload of that number is freed when the target is
// gone. Numbers are per target: the same number may carry a heap record to
// one target and a plain value to another.
//
// A map is a static object of its class (built once, never destroyed while
// messages can still be posted), chained to the map of the base class. The
// queue reads a map from any thread when a message is posted, to record the
// freer in the queue entry; handlers run only on the target's own thread.
#pragma once

#include <algorithm>
#include <initializer_list>
#include <span>
#include <type_traits>
#include <vector>

#include "platform/base/export.h"
#include "platform/base/types.h"

namespace win {

class CCmdTarget;

// Frees what a message carries (a pointer in wParam, lParam or both). Called
// on whichever thread drops the message.
using PayloadFreer = void (*)(WPARAM wParam, LPARAM lParam);

// Maps are function-level statics read by every thread until the process
// ends, so they are never destroyed: their destructors are trivial and
// their entries are never freed (a thread still posting while the program
// exits must not meet a destroyed map).
class HRBL_BASE_API MessageMap {
public:
    explicit MessageMap(const MessageMap* base) : m_base(base) {}
    MessageMap(const MessageMap&) = delete;
    MessageMap& operator=(const MessageMap&) = delete;

    // The freer this map (or a base map) declares for the number, or null
    // when its payload is not owned by the receiver.
    PayloadFreer FindFreer(UINT message) const;
    // Runs the entry for the number: its handler, or, for an entry that only
    // declares a freer, frees the payload (the target drops the message).
    // False when no map in the chain has an entry.
    bool Dispatch(CCmdTarget* target, UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result) const;
    const MessageMap* Base() const { return m_base; }

protected:
    // This map's own entry for the number: false when there is none.
    virtual bool OwnFreer(UINT message, PayloadFreer* freer) const = 0;
    virtual bool OwnDispatch(CCmdTarget* target, UINT message, WPARAM wParam, LPARAM lParam,
                             LRESULT* result) const = 0;

protected:
    ~MessageMap() = default;

private:
    const MessageMap* m_base;
};

// The map of class T: entries of (number, member handler, freer). A handler
// takes over the payload; a null handler with a freer drops and frees.
template <class T>
class MessageMapOf final : public MessageMap {
public:
    using Handler = LRESULT (T::*)(WPARAM, LPARAM);
    struct Entry {
        UINT message;
        Handler handler;
        PayloadFreer freer = nullptr;
    };

    MessageMapOf(std::initializer_list<Entry> entries, const MessageMap* base = nullptr)
        : MessageMap(base), m_entries(Copy(entries)), m_count(entries.size()) {
        static_assert(std::is_base_of_v<CCmdTarget, T>, "a message map belongs to a CCmdTarget class");
        static_assert(std::is_trivially_destructible_v<MessageMapOf>, "a map must outlive the threads");
    }

protected:
    bool OwnFreer(UINT message, PayloadFreer* freer) const override {
        for (const Entry& entry : Entries()) {
            if (entry.message == message) {
                *freer = entry.freer;
                return true;
            }
        }
        return false;
    }
    bool OwnDispatch(CCmdTarget* target, UINT message, WPARAM wParam, LPARAM lParam,
                     LRESULT* result) const override {
        for (const Entry& entry : Entries()) {
            if (entry.message != message)
                continue;
            if (entry.handler)
                *result = (static_cast<T*>(target)->*entry.handler)(wParam, lParam);
            else {
                if (entry.freer)
                    entry.freer(wParam, lParam);
                *result = 0;
            }
            return true;
        }
        return false;
    }

private:
    static const Entry* Copy(std::initializer_list<Entry> entries) {
        Entry* copy = new Entry[entries.size()];
        std::copy(entries.begin(), entries.end(), copy);
        return copy;
    }
    std::span<const Entry> Entries() const { return {m_entries, m_count}; }

    const Entry* m_entries; // never freed, see MessageMap
    std::size_t m_count;
};

// Base of everything that has a message map: windows and threads.
class HRBL_BASE_API CCmdTarget {
public:
    CCmdTarget() = default;
    virtual ~CCmdTarget();
    CCmdTarget(const CCmdTarget&) = delete;
    CCmdTarget& operator=(const CCmdTarget&) = delete;

    // The class's static map, or null. Read once when the target gets its
    // window handle or its thread, so it must not change afterwards.
    virtual const MessageMap* GetMessageMap() const;
    // Runs the map on a message: false when the map has no entry for it.
    bool OnMappedMessage(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result);
};

} // namespace win
