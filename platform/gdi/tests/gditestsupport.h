// Helpers of the drawing tests: a Qt application for fonts (96 dpi,
// offscreen), memory DCs on fresh bitmaps, and golden images.
#pragma once

#include <cstdlib>
#include <string>

#include <QGuiApplication>
#include <QImage>

#include <gtest/gtest.h>

#include "platform/gdi/gdi.h"

namespace hrbl::gditest {

inline void EnsureGuiApp() {
    if (QGuiApplication::instance())
        return;
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    static int argc = 1;
    static char name[] = "platform_gdi_tests";
    static char* argv[] = {name, nullptr};
    new QGuiApplication(argc, argv); // lives until the process ends
}

// A memory DC with a white 32-bit bitmap of the size selected into it.
class Canvas {
public:
    Canvas(int width, int height) {
        EnsureGuiApp();
        m_dc = win::CreateCompatibleDC(nullptr);
        m_bitmap = win::CreateCompatibleBitmap(m_dc, width, height);
        m_old = win::SelectObject(m_dc, m_bitmap);
        win::PatBlt(m_dc, 0, 0, width, height, win::WHITENESS);
    }
    ~Canvas() {
        win::SelectObject(m_dc, m_old);
        win::DeleteDC(m_dc);
        win::DeleteObject(m_bitmap);
    }
    Canvas(const Canvas&) = delete;
    Canvas& operator=(const Canvas&) = delete;
    win::HDC dc() const { return m_dc; }
    win::HBITMAP bitmap() const { return m_bitmap; }
    QImage Image() const { return win::gdi::BitmapImage(m_bitmap); }

private:
    win::HDC m_dc = nullptr;
    win::HBITMAP m_bitmap = nullptr;
    win::HGDIOBJ m_old = nullptr;
};

// Compares with golden/<name>.png; HRBL_UPDATE_GOLDEN=1 writes it instead.
// A mismatch leaves the picture drawn in the build folder for a look.
inline ::testing::AssertionResult MatchesGolden(const QImage& image, const std::string& name) {
    std::string path = std::string(HRBL_GDI_GOLDEN_DIR) + "/" + name + ".png";
    QImage actual = image.convertToFormat(QImage::Format_RGB32);
    if (std::getenv("HRBL_UPDATE_GOLDEN")) {
        actual.save(QString::fromStdString(path));
        return ::testing::AssertionSuccess();
    }
    QImage golden(QString::fromStdString(path));
    if (golden.isNull())
        return ::testing::AssertionFailure() << "no golden image " << path;
    golden = golden.convertToFormat(QImage::Format_RGB32);
    if (golden.size() != actual.size())
        return ::testing::AssertionFailure() << name << ": size differs";
    int differ = 0;
    for (int y = 0; y < golden.height(); ++y)
        for (int x = 0; x < golden.width(); ++x)
            differ += (golden.pixel(x, y) & 0xFFFFFF) != (actual.pixel(x, y) & 0xFFFFFF);
    if (differ == 0)
        return ::testing::AssertionSuccess();
    std::string out = std::string(HRBL_GDI_ACTUAL_DIR) + "/" + name + ".actual.png";
    actual.save(QString::fromStdString(out));
    return ::testing::AssertionFailure() << name << ": " << differ << " pixels differ (drawn: " << out << ")";
}

} // namespace hrbl::gditest
