// Candidate lists per 8 x 8 x 8 cell: an entry whose smallest distance to
// the cell is larger than some entry's largest distance to it can never be
// nearest inside the cell, so it cannot tie either; the candidates keep
// their palette order, so the first minimum among them is the first overall.
#include "shared/nearestcolour.h"

#include <algorithm>
#include <limits>

#include "platform/gdi/syscolors.h"

using namespace win;

struct NearestColour::Cell {
    std::vector<std::uint16_t> candidates;
};

NearestColour::NearestColour(const std::vector<PALETTEENTRY>& entries) : m_cells(32768) {
    for (const PALETTEENTRY& e : entries) {
        m_red.push_back(e.peRed);
        m_green.push_back(e.peGreen);
        m_blue.push_back(e.peBlue);
    }
}

NearestColour::NearestColour(const std::vector<RGBQUAD>& entries) : m_cells(32768) {
    for (const RGBQUAD& e : entries) {
        m_red.push_back(e.rgbRed);
        m_green.push_back(e.rgbGreen);
        m_blue.push_back(e.rgbBlue);
    }
}

NearestColour::~NearestColour() = default;

const NearestColour::Cell& NearestColour::CellOf(int cell) {
    std::unique_ptr<Cell>& slot = m_cells[static_cast<std::size_t>(cell)];
    if (slot)
        return *slot;
    slot = std::make_unique<Cell>();
    const int lo[3] = {(cell >> 10) << 3, ((cell >> 5) & 31) << 3, (cell & 31) << 3};
    const std::vector<std::uint8_t>* axes[3] = {&m_red, &m_green, &m_blue};
    const std::size_t n = m_red.size();
    std::vector<long> nearest(n), farthest(n);
    long bound = std::numeric_limits<long>::max();
    for (std::size_t i = 0; i < n; ++i) {
        long dn = 0, df = 0;
        for (int a = 0; a < 3; ++a) {
            int v = (*axes[a])[i], l = lo[a], h = lo[a] + 7;
            int near = v < l ? l - v : v > h ? v - h : 0;
            int far = std::max(std::abs(v - l), std::abs(v - h));
            dn += long(near) * near;
            df += long(far) * far;
        }
        nearest[i] = dn;
        farthest[i] = df;
        bound = std::min(bound, df);
    }
    for (std::size_t i = 0; i < n; ++i)
        if (nearest[i] <= bound)
            slot->candidates.push_back(static_cast<std::uint16_t>(i));
    return *slot;
}

int NearestColour::operator()(int red, int green, int blue) {
    if (m_red.empty())
        return 0;
    const Cell& cell = CellOf(((red >> 3) << 10) | ((green >> 3) << 5) | (blue >> 3));
    int best = 0;
    long bestDistance = std::numeric_limits<long>::max();
    for (std::uint16_t i : cell.candidates) {
        long dr = m_red[i] - red, dg = m_green[i] - green, db = m_blue[i] - blue;
        long d = dr * dr + dg * dg + db * db;
        if (d < bestDistance) {
            bestDistance = d;
            best = i;
        }
    }
    return best;
}

int NearestColour::operator()(COLORREF colour) {
    return (*this)(GetRValue(colour), GetGValue(colour), GetBValue(colour));
}
