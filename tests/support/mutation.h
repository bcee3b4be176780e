// Damaged copies of a good input, for every reader's robustness test: each
// truncation (all of them for small inputs, an even spread for large ones)
// and a fixed series of random bit flips, the same on every run.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace hrbl::testing {

struct Mutation {
    std::string what; // "truncated to 17" or "bit 5 of byte 40 flipped"
    std::vector<std::uint8_t> bytes;
};

// Calls `use` for every damaged copy; `flips` copies with 1 to 4 flipped bits.
void ForEachMutation(const std::vector<std::uint8_t>& good, const std::function<void(const Mutation&)>& use,
                     int flips = 300, std::uint32_t seed = 1);

} // namespace hrbl::testing
