// What the viewer library copies, read by another program on a real X
// clipboard (xclip on a private Xvfb): images as bitmap files and PNG
// images, metafiles, text; and a bitmap file another program offers comes
// back as a packed DIB.
#include <string>
#include <vector>

#include <QApplication>
#include <QClipboard>
#include <QElapsedTimer>
#include <QProcess>
#include <gtest/gtest.h>

#include "lumen/clipservices.h"
#include "lumen/imageload.h"
#include "lumen/lumen32.h"
#include "lumen/packeddib.h"
#include "platform/base/clipboard.h"
#include "platform/base/memory.h"
#include "platform/gdi/clipboardquery.h"
#include "shared/viewercontext.h"
#include "tests/support/imagefixtures.h"
#include "tests/support/xsuite.h"
#include "tests/support/testenv.h"
#include "tests/support/testfiles.h"

using hrbl::testing::Picture;
using hrbl::testing::Quote;
using hrbl::testing::TestPath;

namespace {

using hrbl::testing::Fixture;

class ImageClipboardX : public hrbl::testing::PrivateXSuite {
protected:
    static void SetUpTestSuite() {
        StartX("640x480x24", "imageclipboard");
    }
    static void TearDownTestSuite() { StopX(); }
    void SetUp() override {
        RequireX({"xclip"});
        if (Stopped())
            return;
        context.PaletteSize = 256;
        context.PaletteWork = palette;
        lumen::State().context = &context;
    }
    void TearDown() override { lumen::State().context = nullptr; }

    void Clip(std::uint16_t code, const std::string& path) {
        context.FileType = code;
        lumen::MyClipFile(path.c_str());
    }
    // xclip -o for one type, served by our event loop meanwhile.
    static QByteArray XclipRead(const char* type) {
        QProcess xclip;
        xclip.start("xclip", {"-o", "-selection", "clipboard", "-t", type});
        QElapsedTimer clock;
        clock.start();
        while (xclip.state() != QProcess::NotRunning && clock.elapsed() < 10000) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
            xclip.waitForFinished(10);
        }
        return xclip.readAllStandardOutput();
    }
    static Picture Decoded(const QByteArray& bytes, const std::string& name) {
        const std::string path = TestPath(name);
        hrbl::testing::WriteFile(path, bytes.toStdString());
        return hrbl::testing::ParsePnm(
            hrbl::testing::CommandOutput("convert " + Quote(path) + " -depth 8 ppm:- 2>/dev/null"));
    }
    Picture Source(std::uint16_t code, const std::string& path) {
        context.FileType = code;
        lumen::CreateImageFromFile(path.c_str());
        Picture p = hrbl::testing::PictureOf(context.CurrentDib);
        lumen::FreeDib(context.CurrentDib);
        context.CurrentDib = nullptr;
        return p;
    }
    ViewerContext context{};
    alignas(8) std::uint8_t palette[1032]{};
};

TEST_F(ImageClipboardX, CopiesReadInAnotherProgram) {
    for (const char* file : {"images/d8.bmp", "images/d24.bmp"}) {
        const Picture expected = Source(201, Fixture(file));
        Clip(201, Fixture(file));
        EXPECT_EQ(Decoded(XclipRead("image/bmp"), "x.bmp"), expected) << file;
    }
    Clip(2, Fixture("icons/pointer.cur"));
    const Picture cursor = Decoded(XclipRead("image/png"), "x.png");
    EXPECT_EQ(cursor.width, 32);
    EXPECT_EQ(cursor.at(6, 4), 0x000000u);
    Clip(22, Fixture("metafiles/inkscape-harbour.emf"));
    EXPECT_EQ(XclipRead("image/emf").mid(40, 4), QByteArray(" EMF"));
    Clip(21, Fixture("metafiles/inkscape-harbour.wmf"));
    const QByteArray wmf = XclipRead("image/wmf");
    const std::string wmfPath = TestPath("x.wmf");
    hrbl::testing::WriteFile(wmfPath, wmf.toStdString());
    EXPECT_EQ(hrbl::testing::RunCommand("wmf2svg -o " + Quote(wmfPath + ".svg") + " " + Quote(wmfPath) +
                                        " >/dev/null 2>&1"), 0);
    const std::string text = TestPath("t.txt");
    hrbl::testing::WriteFile(text, std::string("a\0b", 3));
    Clip(557, text);
    EXPECT_EQ(XclipRead("text/plain"), QByteArray("a b"));
}

TEST_F(ImageClipboardX, ABitmapFileOfferedElsewhereIsADib) {
    QProcess xclip;
    xclip.start("xclip", {"-quiet", "-i", "-selection", "clipboard", "-t", "image/bmp", Fixture("images/d24.bmp").c_str()});
    ASSERT_TRUE(xclip.waitForStarted(5000));
    QElapsedTimer clock;
    clock.start();
    while (QGuiApplication::clipboard()->ownsClipboard() || !win::IsClipboardFormatAvailable(win::CF_DIB)) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        ASSERT_LT(clock.elapsed(), 5000);
    }
    ASSERT_TRUE(win::OpenClipboard(nullptr));
    auto dib = static_cast<win::HGLOBAL>(win::GetClipboardData(win::CF_DIB));
    ASSERT_NE(dib, nullptr);
    EXPECT_EQ(hrbl::testing::PictureOf(dib), Source(201, Fixture("images/d24.bmp")));
    win::CloseClipboard();
    xclip.kill();
    xclip.waitForFinished(5000);
}

} // namespace
