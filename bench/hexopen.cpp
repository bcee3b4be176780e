// Opening a large file in the hex window, to its first painted page, against
// `cat file > /dev/null` in the same run: the file is read once beforehand so
// both read from the page cache; rounds alternate, medians are printed with
// their ratio. The hex document holds the whole file, so this is the cost of
// reading it into one block, plus making the window and painting a page.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>
#include <fcntl.h>
#include <unistd.h>

#include <QApplication>
#include <QWidget>

#include "bench/benchsupport.h"
#include "platform/ui/docview.h"
#include "platform/ui/framewnd.h"
#include "platform/ui/ui.h"
#include "viewers/hexdoc.h"
#include "viewers/hexview.h"

namespace {

using bench::Median;
using bench::NumberOption;
using bench::Option;
using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point since) {
    return std::chrono::duration<double>(Clock::now() - since).count();
}

bool MakeFile(const std::string& path, std::size_t mib) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    std::vector<char> chunk(1 << 20);
    for (std::size_t i = 0; i < chunk.size(); ++i)
        chunk[i] = static_cast<char>((i * 2654435761u) >> 13);
    bool ok = true;
    for (std::size_t i = 0; i < mib && ok; ++i)
        ok = ::write(fd, chunk.data(), chunk.size()) == static_cast<ssize_t>(chunk.size());
    return ::close(fd) == 0 && ok;
}

} // namespace

int main(int argc, char** argv) {
    const std::string folder = Option(argc, argv, "--folder", "/tmp");
    const std::size_t mib = std::size_t(NumberOption(argc, argv, "--size", 1024));
    const int rounds = int(NumberOption(argc, argv, "--rounds", 5));
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    win::InitGuiThread(argc, argv);

    const std::string path = folder + "/hrbl-hexopen.bin";
    if (!MakeFile(path, mib)) {
        std::fprintf(stderr, "cannot write %s\n", path.c_str());
        return 1;
    }
    const std::string cat = "cat '" + path + "' > /dev/null";
    if (std::system(cat.c_str()) != 0)
        return 1;

    win::CMDIFrameWnd frame;
    frame.Create(nullptr, "hexopen");
    win::CMultiDocTemplate::SetMDIFrame(&frame);
    win::CMultiDocTemplate hex(
        800, [] { return new CBriskBHexDoc; }, [] { return new win::CMDIChildWnd; },
        [](win::CDocument* doc, win::CMDIChildWnd* child) {
            return CHexView::Create(child, static_cast<CBriskBHexDoc*>(doc)) ? win::TRUE : win::FALSE;
        });

    std::vector<double> ours, theirs;
    for (int round = 0; round < rounds; ++round) {
        auto start = Clock::now();
        if (std::system(cat.c_str()) != 0)
            return 1;
        theirs.push_back(Seconds(start));

        start = Clock::now();
        win::CDocument* doc = hex.OpenDocumentFile(path.c_str(), win::TRUE);
        CHexView* view = doc ? CHexView::FromHandle(doc->GetFirstView()) : nullptr;
        if (!view) {
            std::fprintf(stderr, "the hex window did not open\n");
            return 1;
        }
        view->GetWidget()->repaint();
        ours.push_back(Seconds(start));
        doc->OnCloseDocument();
        QApplication::processEvents();
    }
    ::unlink(path.c_str());
    const double a = Median(ours), b = Median(theirs);
    std::printf("hex open of %zu MiB to the first painted page: %.3f s; cat > /dev/null: %.3f s; ratio %.2f\n", mib,
                a, b, a / b);
    win::CMultiDocTemplate::SetMDIFrame(nullptr);
    return 0;
}
