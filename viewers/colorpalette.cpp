#include "viewers/colorpalette.h"

#include <cstdio>
#include <map>

#include <QCursor>
#include <QDockWidget>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QMainWindow>
#include <QTimer>
#include <QVBoxLayout>

#include "platform/gdi/palette.h"
#include "viewers/imagedoc.h"
#include "viewers/imageview.h"

using namespace win;

namespace viewers {

namespace {

// The bar of each frame that has one.
std::map<CMDIChildWnd*, CColorPalette*>& Bars() {
    static std::map<CMDIChildWnd*, CColorPalette*> bars;
    return bars;
}

constexpr int kColourField = 1410;
constexpr int kFirstField = 5110; // red, green, blue, index, x, width, y, height
const char* const kDots = "...";

std::string Number(long v) {
    char text[24];
    std::snprintf(text, sizeof text, "%ld", v);
    return text;
}

QLabel* Field(QWidget* parent, int id) {
    auto* label = new QLabel(kDots, parent);
    label->setObjectName(QString("field-%1").arg(id));
    label->setMinimumWidth(label->fontMetrics().horizontalAdvance("#FFFFFF") + 8);
    return label;
}

} // namespace

CColorPalette* CColorPalette::Create(CMDIChildWnd* frame) {
    if (!frame || !frame->Inner())
        return nullptr;
    auto* dock = new QDockWidget("Colors", frame->Inner());
    dock->setObjectName("bar-32942");
    dock->setAllowedAreas(Qt::LeftDockWidgetArea | Qt::RightDockWidgetArea);
    auto* body = new QWidget(dock);
    auto* column = new QVBoxLayout(body);
    auto* colour = new QGroupBox("Color", body);
    auto* colourGrid = new QGridLayout(colour);
    colourGrid->addWidget(Field(colour, kColourField), 0, 0, 1, 2);
    const char* colourLabels[] = {"R", "G", "B", "I"};
    for (int i = 0; i < 4; ++i) {
        colourGrid->addWidget(new QLabel(colourLabels[i], colour), i + 1, 0);
        colourGrid->addWidget(Field(colour, kFirstField + i), i + 1, 1);
    }
    auto* cursor = new QGroupBox("Cursor", body);
    auto* cursorGrid = new QGridLayout(cursor);
    const std::pair<const char*, int> cursorFields[] = {{"X", 5114}, {"Y", 5116}, {"W", 5115}, {"H", 5117}};
    for (int i = 0; i < 4; ++i) {
        cursorGrid->addWidget(new QLabel(cursorFields[i].first, cursor), i, 0);
        cursorGrid->addWidget(Field(cursor, cursorFields[i].second), i, 1);
    }
    column->addWidget(colour);
    column->addWidget(cursor);
    column->addStretch(1);
    dock->setWidget(body);
    frame->Inner()->addDockWidget(Qt::LeftDockWidgetArea, dock);
    auto* bar = new CColorPalette;
    bar->m_pFrame = frame;
    bar->m_pDock = dock;
    if (!bar->Attach(body, WindowKind::MessageOnly)) {
        delete bar;
        return nullptr;
    }
    bar->SetWindowText("Colors");
    bar->m_pTimer = new QTimer(body);
    bar->m_pTimer->setInterval(100);
    QObject::connect(bar->m_pTimer, &QTimer::timeout, body, [bar] { bar->Idle(); });
    bar->m_pTimer->start();
    Bars()[frame] = bar;
    return bar;
}

CColorPalette* CColorPalette::FromHandle(HWND bar) { return dynamic_cast<CColorPalette*>(CWnd::FromHandle(bar)); }

CColorPalette* CColorPalette::OfFrame(CMDIChildWnd* frame) {
    auto it = Bars().find(frame);
    return it == Bars().end() ? nullptr : it->second;
}

CColorPalette::~CColorPalette() {
    for (auto it = Bars().begin(); it != Bars().end(); ++it)
        if (it->second == this) {
            Bars().erase(it);
            break;
        }
}

bool CColorPalette::IsShown() const { return m_pDock && m_pDock->isVisible(); }

void CColorPalette::Show(bool shown) {
    if (m_pDock)
        m_pDock->setVisible(shown);
}

void CColorPalette::Set(int id, const std::string& text) {
    if (!m_pDock)
        return;
    if (auto* label = m_pDock->findChild<QLabel*>(QString("field-%1").arg(id)))
        label->setText(QString::fromStdString(text));
}

std::string CColorPalette::FieldText(int id) const {
    if (!m_pDock)
        return {};
    auto* label = m_pDock->findChild<QLabel*>(QString("field-%1").arg(id));
    return label ? label->text().toStdString() : std::string();
}

void CColorPalette::Idle() {
    if (!IsShown() || !m_pFrame)
        return;
    CImageView* view = nullptr;
    for (HWND h : m_pFrame->Views())
        if ((view = CImageView::FromHandle(h)))
            break;
    if (!view || !view->GetWidget()) {
        RefreshAt(nullptr, nullptr);
        return;
    }
    const QPoint at = view->GetWidget()->mapFromGlobal(QCursor::pos());
    const POINT client{at.x(), at.y()};
    RefreshAt(view, &client);
}

void CColorPalette::RefreshAt(CImageView* view, const POINT* client) {
    std::string texts[8] = {kDots, kDots, kDots, kDots, kDots, kDots, kDots, kDots}; // r g b i x w y h
    if (view) {
        COLORREF colour = 0;
        POINT at{};
        if (client && view->ColourUnder(*client, &colour, &at)) {
            const CDibImage* picture = view->GetDocument() ? &view->GetDocument()->Image : nullptr;
            if (picture && picture->BitCount <= 8 && picture->Palette)
                texts[3] = Number(long(GetNearestPaletteIndex(picture->Palette, colour)));
            static const char digits[] = "0123456789ABCDEF";
            char html[8] = "#";
            const unsigned bytes[3] = {colour & 0xFF, (colour >> 8) & 0xFF, (colour >> 16) & 0xFF};
            for (int i = 0; i < 3; ++i) {
                html[1 + 2 * i] = digits[bytes[i] >> 4];
                html[2 + 2 * i] = digits[bytes[i] & 15];
            }
            html[7] = 0;
            Set(kColourField, html);
            for (int i = 0; i < 3; ++i)
                texts[i] = Number(long(bytes[i]));
            texts[4] = Number(at.x);
            texts[6] = Number(at.y);
        }
        if (const CImageDoc* doc = view->GetDocument(); doc && doc->Image.Area) {
            const RECT r = doc->Image.Area->BoundingRect();
            texts[5] = Number(r.right - r.left);
            texts[7] = Number(r.bottom - r.top);
        }
    }
    for (int i = 0; i < 8; ++i)
        Set(kFirstField + i, texts[i]);
}

LRESULT CColorPalette::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_TRACKINFO_SELRECT) {
        if (const auto* r = reinterpret_cast<const RECT*>(wParam)) {
            const std::string texts[8] = {kDots, kDots, kDots, kDots, Number(r->left), Number(r->right - r->left),
                                          Number(r->top), Number(r->bottom - r->top)};
            for (int i = 0; i < 8; ++i)
                Set(kFirstField + i, texts[i]);
            return 1;
        }
        for (int i = 0; i < 8; ++i)
            Set(kFirstField + i, kDots);
        return 0;
    }
    return CWnd::WindowProc(message, wParam, lParam);
}

} // namespace viewers
