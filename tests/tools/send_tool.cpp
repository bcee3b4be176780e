// hrbl-send: another program that talks to Harborline the way other
// programs do, for the tests.
//   hrbl-send channel NAME TEXT    writes TEXT (with its NUL) to the channel
//   hrbl-send copydata CLASS TEXT  sends TEXT as WM_COPYDATA to the first
//                                  window of the class; prints the answer
// Exit 0 when it was delivered, 1 when not, 2 for a bad command line.
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/base/xqueue.h"
#include "platform/ui/endpoint.h"

int main(int argc, char** argv) {
    if (argc != 4)
        return 2;
    std::string mode = argv[1];
    if (mode == "channel") {
        win::CXQueue channel;
        if (channel.Open(argv[2]) != 0)
            return 1;
        return channel.Write(argv[3], 1000) == 0 ? 0 : 1;
    }
    if (mode == "copydata") {
        win::WindowEndpoint window;
        if (!win::FindWindowEndpoint(argv[2], &window))
            return 1;
        win::BOOL delivered = win::FALSE;
        win::LRESULT answer = win::SendCopyDataText(window, argv[3], &delivered);
        std::printf("%lld\n", static_cast<long long>(answer));
        return delivered ? 0 : 1;
    }
    return 2;
}
