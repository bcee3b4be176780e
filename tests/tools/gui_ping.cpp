// How long a program's GUI thread keeps the user waiting, measured from
// outside: pings the window the window manager's way (_NET_WM_PING, which
// the toolkit answers on its GUI thread) one at a time, each as soon as the
// last is answered, and reports the longest wait for an answer.
//   gui-ping WINDOW-ID SECONDS [LABEL]
// Prints "LABEL: N pings, longest M ms, 99th percentile P ms, median D ms";
// exits 1 when the window never answers.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <poll.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double Ms(Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: gui-ping WINDOW-ID SECONDS [LABEL]\n");
        return 2;
    }
    const Window window = Window(std::strtoul(argv[1], nullptr, 0));
    const double seconds = std::atof(argv[2]);
    const std::string label = argc > 3 ? argv[3] : "gui";
    Display* display = XOpenDisplay(nullptr);
    if (!display) {
        std::fprintf(stderr, "gui-ping: no display\n");
        return 2;
    }
    const Window root = DefaultRootWindow(display);
    // Answers go to the root window, for its structure or substructure
    // listeners as the toolkit chooses.
    XSelectInput(display, root, SubstructureNotifyMask | StructureNotifyMask);
    const Atom protocols = XInternAtom(display, "WM_PROTOCOLS", False);
    const Atom ping = XInternAtom(display, "_NET_WM_PING", False);

    std::vector<double> waits;
    const auto end = Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
    unsigned long serial = 1;
    while (Clock::now() < end) {
        XEvent event{};
        event.xclient.type = ClientMessage;
        event.xclient.window = window;
        event.xclient.message_type = protocols;
        event.xclient.format = 32;
        event.xclient.data.l[0] = long(ping);
        event.xclient.data.l[1] = long(serial); // stands in for the time stamp
        event.xclient.data.l[2] = long(window);
        XSendEvent(display, window, False, NoEventMask, &event);
        XFlush(display);
        const auto sent = Clock::now();
        bool answered = false;
        // An unanswered ping past the end counts as a wait that long.
        while (!answered && Clock::now() < end + std::chrono::seconds(30)) {
            while (XPending(display)) {
                XEvent reply;
                XNextEvent(display, &reply);
                if (reply.type == ClientMessage && reply.xclient.message_type == protocols &&
                    Atom(reply.xclient.data.l[0]) == ping && (unsigned long)reply.xclient.data.l[1] == serial)
                    answered = true;
            }
            if (answered)
                break;
            pollfd fd{ConnectionNumber(display), POLLIN, 0};
            ::poll(&fd, 1, 50);
        }
        if (!answered) {
            std::printf("%s: no answer to ping %lu after %.0f ms\n", label.c_str(), serial, Ms(Clock::now() - sent));
            std::fflush(stdout);
            return 1;
        }
        waits.push_back(Ms(Clock::now() - sent));
        ++serial;
    }
    XCloseDisplay(display);
    if (waits.empty())
        return 1;
    std::vector<double> sorted = waits;
    std::sort(sorted.begin(), sorted.end());
    std::printf("%s: %zu pings, longest %.1f ms, 99th percentile %.1f ms, median %.2f ms\n", label.c_str(),
                sorted.size(), sorted.back(), sorted[sorted.size() * 99 / 100], sorted[sorted.size() / 2]);
    std::fflush(stdout);
    return 0;
}
