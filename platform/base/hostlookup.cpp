// Name lookups off the caller's thread: each request runs on a short-lived
// thread of its own and posts its result to the caller's window.
//
// Model: a request is pending in one process-wide table until its thread
// takes it out, under the table's lock, to write the result into the
// caller's buffer or result pointer. Cancelling takes it out first, so
// after a successful cancel the thread only frees what it found.
#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <vector>

#include <arpa/inet.h>

#include "platform/base/messages.h"
#include "platform/base/winsock.h"

namespace win {
namespace {

// Runs blocking address lookups on detached threads and announces each result by a window message.
// Both entry points copy what they need from their arguments and give Start a closure; Start
// enters a Request in the table and launches the thread under its id. Once the resolver returns,
// the closure erases that id under the lock. If the id was still there, the closure delivers the
// result and posts the message; if WSACancelAsyncRequest erased it first, nothing is delivered.
// That erase alone settles which side wins.
struct Request {
    HWND hwnd;
    UINT message;
    char* buffer = nullptr;
    int bufferLength = 0;
    ADDRINFOA** result = nullptr;
};

struct Lookups {
    std::mutex lock;
    std::unordered_map<std::uintptr_t, std::shared_ptr<Request>> pending;
    // Ids start at 1, so a handle made from one differs from the null that stands for failure.
    std::uintptr_t next = 1;
};

Lookups& Table() {
    // Allocated once and not deleted: detached threads may still use the table while the process
    // runs its static destructors.
    static Lookups* lookups = new Lookups;
    return *lookups;
}

// The request is entered before its thread exists; a thread that finished first would find no
// entry and take itself for cancelled. If no thread can be made, the entry is taken back and the
// caller gets null with WSAENOBUFS.
template <class Work>
HANDLE Start(std::shared_ptr<Request> request, Work work) {
    Lookups& table = Table();
    std::uintptr_t id;
    {
        std::lock_guard<std::mutex> lock(table.lock);
        id = table.next++;
        table.pending[id] = request;
    }
    try {
        std::thread([id, work = std::move(work)]() mutable { work(id); }).detach();
    } catch (const std::system_error&) {
        std::lock_guard<std::mutex> lock(table.lock);
        table.pending.erase(id);
        WSASetLastError(WSAENOBUFS);
        return nullptr;
    }
    return reinterpret_cast<HANDLE>(id);
}

// The reply packs the length into 16 bits, so it is capped: 70000 is reported as 65535, where
// plain truncation would give 4464.
void Post(const Request& request, std::uintptr_t id, unsigned length, int error) {
    PostMessage(request.hwnd, request.message, static_cast<WPARAM>(id),
                WSAMAKEASYNCREPLY(std::min(length, 0xFFFFu), static_cast<unsigned>(error)));
}

// The HOSTENT image: the record, the address pointers, an empty alias list,
// the addresses, the name.
std::size_t HostSize(std::size_t addresses, std::size_t nameLength) {
    // For two addresses and a two-letter name, with 8-byte pointers, this is sizeof(HOSTENT) + 24
    // + 8 + 8 + 3: the address list has room for its closing null and the name for its terminator.
    return sizeof(HOSTENT) + (addresses + 1) * sizeof(char*) + sizeof(char*) + addresses * sizeof(in_addr) +
           nameLength + 1;
}

// The buffer must hold HostSize bytes and be aligned for HOSTENT, both checked before the call.
// Pointers come before raw bytes to stay aligned, and they all point into the buffer itself, so a
// plain copy of the image elsewhere would still refer to this one.
void BuildHost(char* buffer, const std::vector<in_addr>& addresses, const std::string& name) {
    auto* host = reinterpret_cast<HOSTENT*>(buffer);
    auto** list = reinterpret_cast<char**>(buffer + sizeof(HOSTENT));
    char** aliases = list + addresses.size() + 1;
    char* bytes = reinterpret_cast<char*>(aliases + 1);
    char* text = bytes + addresses.size() * sizeof(in_addr);
    for (std::size_t i = 0; i < addresses.size(); ++i) {
        std::memcpy(bytes + i * sizeof(in_addr), &addresses[i], sizeof(in_addr));
        list[i] = bytes + i * sizeof(in_addr);
    }
    list[addresses.size()] = nullptr;
    aliases[0] = nullptr;
    std::memcpy(text, name.c_str(), name.size() + 1);
    host->h_name = text;
    host->h_aliases = aliases;
    host->h_addrtype = AF_INET;
    host->h_length = sizeof(in_addr);
    host->h_addr_list = list;
}

} // namespace

HANDLE WSAAsyncGetHostByName(HWND hwnd, UINT message, const char* name, char* buf, int buflen) {
    if (!name || !buf || buflen < 0 || reinterpret_cast<std::uintptr_t>(buf) % alignof(HOSTENT)) {
        WSASetLastError(WSAEFAULT);
        return nullptr;
    }
    auto request = std::make_shared<Request>(Request{hwnd, message, buf, buflen, nullptr});
    return Start(request, [request, host = std::string(name)](std::uintptr_t id) {
        ADDRINFOA hints{};
        hints.ai_family = AF_INET;
        // Naming one socket type keeps getaddrinfo from listing each address once per type.
        hints.ai_socktype = SOCK_STREAM;
        hints.ai_flags = AI_CANONNAME;
        ADDRINFOA* list = nullptr;
        int error = WSAErrorFromAddrInfo(::getaddrinfo(host.c_str(), nullptr, &hints, &list));
        std::vector<in_addr> addresses;
        std::string canonical = host;
        if (!error) {
            if (list->ai_canonname)
                canonical = list->ai_canonname;
            for (ADDRINFOA* entry = list; entry; entry = entry->ai_next) {
                in_addr address = reinterpret_cast<SOCKADDR_IN*>(entry->ai_addr)->sin_addr;
                bool seen = std::any_of(addresses.begin(), addresses.end(),
                                        [&](const in_addr& other) { return other.s_addr == address.s_addr; });
                if (!seen)
                    addresses.push_back(address);
            }
            ::freeaddrinfo(list);
            if (addresses.empty())
                error = WSANO_DATA;
        }
        std::size_t needed = HostSize(addresses.size(), canonical.size());
        {
            Lookups& table = Table();
            std::lock_guard<std::mutex> lock(table.lock);
            if (!table.pending.erase(id))
                return; // cancelled
            if (!error) {
                if (needed > static_cast<std::size_t>(request->bufferLength))
                    error = WSAENOBUFS;
                else
                    BuildHost(request->buffer, addresses, canonical);
            }
        }
        // WSAENOBUFS still carries the needed size, so the caller can retry with a larger buffer;
        // other errors carry 0.
        Post(*request, id, error && error != WSAENOBUFS ? 0u : static_cast<unsigned>(needed), error);
    });
}

HANDLE WSAAsyncGetAddrInfo(HWND hwnd, UINT message, const char* node, const char* service, const ADDRINFOA* hints,
                           ADDRINFOA** result, GetAddrInfoProc resolve, FreeAddrInfoProc release) {
    if (!result || (!node && !service)) {
        WSASetLastError(WSAEFAULT);
        return nullptr;
    }
    *result = nullptr;
    // The two are replaced together, since a list must be freed by the partner of the function
    // that made it.
    if (!resolve || !release) {
        resolve = getaddrinfo;
        release = freeaddrinfo;
    }
    std::optional<ADDRINFOA> wanted;
    if (hints) {
        // Only these fields of hints mean anything; the rest must be empty.
        ADDRINFOA copy{};
        copy.ai_flags = hints->ai_flags;
        copy.ai_family = hints->ai_family;
        copy.ai_socktype = hints->ai_socktype;
        copy.ai_protocol = hints->ai_protocol;
        wanted = copy;
    }
    auto text = [](const char* value) { return value ? std::optional<std::string>(value) : std::nullopt; };
    auto request = std::make_shared<Request>(Request{hwnd, message, nullptr, 0, result});
    return Start(request, [request, host = text(node), port = text(service), wanted, resolve,
                           release](std::uintptr_t id) {
        ADDRINFOA* list = nullptr;
        int error = resolve(host ? host->c_str() : nullptr, port ? port->c_str() : nullptr,
                            wanted ? &*wanted : nullptr, &list);
        {
            Lookups& table = Table();
            std::lock_guard<std::mutex> lock(table.lock);
            if (table.pending.erase(id)) {
                if (!error)
                    *request->result = list;
                // A delivered list now belongs to the caller, so the local pointer is cleared; a
                // cancelled or failed one stays as it is and is released below.
                list = error ? list : nullptr;
            } else {
                error = -1; // cancelled: nothing is posted
            }
        }
        if (list)
            release(list);
        if (error >= 0)
            Post(*request, id, 0, error);
    });
}

int WSACancelAsyncRequest(HANDLE request) {
    auto id = reinterpret_cast<std::uintptr_t>(request);
    Lookups& table = Table();
    std::lock_guard<std::mutex> lock(table.lock);
    if (table.pending.erase(id))
        return 0;
    // Ids below next were handed out once, so a missing one has finished or been cancelled. With
    // next at 5, 3 gives WSAEALREADY, while 0 and 9 give WSAEINVAL.
    WSASetLastError(id && id < table.next ? WSAEALREADY : WSAEINVAL);
    return SOCKET_ERROR;
}

} // namespace win
