// A second registry user for the tests: a separate process that reads and
// writes the same hive files through the registry functions, so that tests
// see what another program really finds on disk. With --die-before-rename
// it ends the process at the moment a finished temporary hive would be
// renamed over the old one, as a crash while saving would.
//
//   regtool [--die-before-rename] set  <root> <key> <name> <type> <hex data>
//   regtool                       get  <root> <key> <name>   -> "<type> <hex data>"
//   regtool                       dump <root> <key>          -> "v <hex name> <type> <hex data>" per value,
//                                                               "k <hex name>" per sub-key, in order
//   regtool                       fill <root> <key> <prefix> <count>   values <prefix><i> = REG_DWORD i
//   regtool                       delete <root> <key>        the key with its branch
// <root> is user, machine or classes. Exit status 0, or 1 with the error code on stderr.
#include <dlfcn.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/base/registry.h"

namespace {

bool g_dieBeforeRename = false;

std::string Hex(const void* data, std::size_t size) {
    static const char kHex[] = "0123456789abcdef";
    std::string out;
    const unsigned char* bytes = static_cast<const unsigned char*>(data);
    for (std::size_t i = 0; i < size; ++i) {
        out += kHex[bytes[i] >> 4];
        out += kHex[bytes[i] & 15];
    }
    return out.empty() ? "-" : out;
}

std::string Unhex(const std::string& text) {
    std::string out;
    if (text == "-")
        return out;
    for (std::size_t i = 0; i + 1 < text.size(); i += 2)
        out += static_cast<char>(std::stoi(text.substr(i, 2), nullptr, 16));
    return out;
}

win::HKEY Root(const std::string& name) {
    if (name == "user")
        return win::HKEY_CURRENT_USER;
    if (name == "machine")
        return win::HKEY_LOCAL_MACHINE;
    return win::HKEY_CLASSES_ROOT;
}

int Fail(const char* what, win::LONG error) {
    std::fprintf(stderr, "%s: %ld\n", what, static_cast<long>(error));
    return 1;
}

int Run(std::vector<std::string> args) {
    if (args.size() < 3)
        return Fail("usage", win::ERROR_INVALID_PARAMETER);
    const std::string& command = args[0];
    win::HKEY root = Root(args[1]);
    if (command == "delete" && args.size() == 3) {
        win::LONG error = win::RegDeleteTree(root, args[2].c_str());
        return error ? Fail("delete", error) : 0;
    }
    win::HKEY key = nullptr;
    win::LONG error = command == "get" || command == "dump"
                          ? win::RegOpenKeyEx(root, args[2].c_str(), 0, win::KEY_READ, &key)
                          : win::RegCreateKeyEx(root, args[2].c_str(), 0, nullptr, 0, win::KEY_ALL_ACCESS, nullptr,
                                                &key, nullptr);
    if (error)
        return Fail("open", error);
    if (command == "set" && args.size() == 6) {
        std::string data = Unhex(args[5]);
        error = win::RegSetValueEx(key, args[3].c_str(), 0, static_cast<win::DWORD>(std::stoul(args[4])),
                                   reinterpret_cast<const win::BYTE*>(data.data()),
                                   static_cast<win::DWORD>(data.size()));
        return error ? Fail("set", error) : 0;
    }
    if (command == "get" && args.size() == 4) {
        win::DWORD type = 0;
        win::DWORD size = 0;
        error = win::RegQueryValueEx(key, args[3].c_str(), nullptr, &type, nullptr, &size);
        if (error)
            return Fail("get", error);
        std::string data(size, '\0');
        error = win::RegQueryValueEx(key, args[3].c_str(), nullptr, &type, reinterpret_cast<win::BYTE*>(data.data()),
                                     &size);
        if (error)
            return Fail("get", error);
        std::printf("%u %s\n", static_cast<unsigned>(type), Hex(data.data(), size).c_str());
        return 0;
    }
    if (command == "dump" && args.size() == 3) {
        for (win::DWORD i = 0;; ++i) {
            char name[4096];
            win::DWORD cch = sizeof name;
            win::DWORD type = 0;
            std::vector<win::BYTE> data(65536);
            win::DWORD size = static_cast<win::DWORD>(data.size());
            error = win::RegEnumValue(key, i, name, &cch, nullptr, &type, data.data(), &size);
            if (error == win::ERROR_NO_MORE_ITEMS)
                break;
            if (error)
                return Fail("enum value", error);
            std::printf("v %s %u %s\n", Hex(name, cch).c_str(), static_cast<unsigned>(type),
                        Hex(data.data(), size).c_str());
        }
        for (win::DWORD i = 0;; ++i) {
            char name[4096];
            win::DWORD cch = sizeof name;
            error = win::RegEnumKeyEx(key, i, name, &cch, nullptr, nullptr, nullptr, nullptr);
            if (error == win::ERROR_NO_MORE_ITEMS)
                break;
            if (error)
                return Fail("enum key", error);
            std::printf("k %s\n", Hex(name, cch).c_str());
        }
        return 0;
    }
    if (command == "fill" && args.size() == 5) {
        int count = std::stoi(args[4]);
        for (int i = 0; i < count; ++i) {
            win::DWORD value = static_cast<win::DWORD>(i);
            std::string name = args[3] + std::to_string(i);
            error = win::RegSetValueEx(key, name.c_str(), 0, win::REG_DWORD, reinterpret_cast<const win::BYTE*>(&value),
                                       sizeof value);
            if (error)
                return Fail("fill", error);
        }
        return 0;
    }
    return Fail("usage", win::ERROR_INVALID_PARAMETER);
}

} // namespace

// Stands in front of the C library's rename for the whole process, including
// the registry inside the shared base library.
extern "C" __attribute__((visibility("default"))) int rename(const char* from, const char* to) noexcept {
    if (g_dieBeforeRename)
        ::_exit(86);
    using RenameFunction = int (*)(const char*, const char*);
    static RenameFunction real = reinterpret_cast<RenameFunction>(::dlsym(RTLD_NEXT, "rename"));
    return real(from, to);
}

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    if (!args.empty() && args[0] == "--die-before-rename") {
        g_dieBeforeRename = true;
        args.erase(args.begin());
    }
    return Run(std::move(args));
}
