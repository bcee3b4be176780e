#include "tests/support/mutation.h"

#include <algorithm>
#include <random>

namespace hrbl::testing {

void ForEachMutation(const std::vector<std::uint8_t>& good, const std::function<void(const Mutation&)>& use, int flips,
                     std::uint32_t seed) {
    const std::size_t n = good.size();
    // At most 512 truncations, always including the short ones where headers end.
    std::size_t step = std::max<std::size_t>(1, n / 512);
    for (std::size_t length = 0; length < n; length += (length < 256 ? 1 : step)) {
        Mutation m{"truncated to " + std::to_string(length), {good.begin(), good.begin() + static_cast<std::ptrdiff_t>(length)}};
        use(m);
    }
    if (n == 0)
        return;
    std::mt19937 random(seed);
    for (int i = 0; i < flips; ++i) {
        Mutation m{"", good};
        int count = 1 + static_cast<int>(random() % 4);
        for (int k = 0; k < count; ++k) {
            // Headers hold most of what a reader trusts: half the flips land in the first 128 bytes.
            std::size_t at = (random() % 2) ? random() % std::min<std::size_t>(n, 128) : random() % n;
            int bit = static_cast<int>(random() % 8);
            m.bytes[at] = static_cast<std::uint8_t>(m.bytes[at] ^ (1u << bit));
            m.what += (m.what.empty() ? "" : ", ") + std::string("bit ") + std::to_string(bit) + " of byte " + std::to_string(at) + " flipped";
        }
        use(m);
    }
}

} // namespace hrbl::testing
