// Numbers that come from files, turned into the types the code computes
// with: a value a file can say but the type cannot hold is held to the
// type's range (NaN to 0), never left to an undefined conversion.
#pragma once

#include <cmath>
#include <cstdint>
#include <limits>

namespace hrbl {

template <typename Int>
inline Int SaturatedCast(double value) {
    if (std::isnan(value))
        return 0;
    constexpr double low = double(std::numeric_limits<Int>::min());
    // A 64-bit top rounds up to 2^63 as a double: the >= below holds it back.
    constexpr double high = double(std::numeric_limits<Int>::max());
    if (value <= low)
        return std::numeric_limits<Int>::min();
    if (value >= high)
        return std::numeric_limits<Int>::max();
    return static_cast<Int>(value);
}

inline int SaturatedInt(double value) {
    return SaturatedCast<int>(value);
}

} // namespace hrbl
