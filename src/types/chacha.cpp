/*
 * Runs the ChaCha rounds over a sixteen-word state and turns the resulting blocks into a
 * repeatable stream of integers. The constructor lays out the state, refill makes a block from it,
 * and next_u32 hands out that block's words, on which the wider draws build. Values depend on the
 * seed and on how many words were drawn before, so a changed draw count shifts what follows.
 */
#include "types/chacha.h"

#include <bit>
#include <cassert>
#include <limits>

namespace qm::types::chacha {
namespace {

constexpr std::array<uint32_t, 4> sigma = {0x61707865, 0x3320646e, 0x79622d32, 0x6b206574};

inline void quarter_round(Block& x, size_t a, size_t b, size_t c, size_t d) {
    x[a] += x[b];
    x[d] = std::rotl(x[d] ^ x[a], 16);
    x[c] += x[d];
    x[b] = std::rotl(x[b] ^ x[c], 12);
    x[a] += x[b];
    x[d] = std::rotl(x[d] ^ x[a], 8);
    x[c] += x[d];
    x[b] = std::rotl(x[b] ^ x[c], 7);
}

}  // namespace

Block block(const Block& input, int rounds) {
    assert(rounds > 0 && rounds % 2 == 0);
    Block x = input;
    // Each pass is two rounds, one down the columns and one along the diagonals, so 12 rounds take
    // six passes.
    for (int i = 0; i < rounds; i += 2) {
        quarter_round(x, 0, 4, 8, 12);
        quarter_round(x, 1, 5, 9, 13);
        quarter_round(x, 2, 6, 10, 14);
        quarter_round(x, 3, 7, 11, 15);
        quarter_round(x, 0, 5, 10, 15);
        quarter_round(x, 1, 6, 11, 12);
        quarter_round(x, 2, 7, 8, 13);
        quarter_round(x, 3, 4, 9, 14);
    }
    for (size_t i = 0; i < 16; ++i) x[i] += input[i];
    return x;
}

Rng::Rng(const std::array<uint8_t, 32>& seed) {
    for (size_t i = 0; i < 4; ++i) state_[i] = sigma[i];
    for (size_t i = 0; i < 8; ++i) {
        state_[4 + i] = uint32_t{seed[4 * i]} | uint32_t{seed[4 * i + 1]} << 8 |
                        uint32_t{seed[4 * i + 2]} << 16 | uint32_t{seed[4 * i + 3]} << 24;
    }
}

void Rng::refill() {
    buffer_ = block(state_, 12);
    // Stepped after use, so the first block has counter 0; when word 12 wraps to 0, word 13 takes
    // the carry.
    if (++state_[12] == 0) ++state_[13];
    index_ = 0;
}

uint32_t Rng::next_u32() {
    if (index_ == 16) refill();
    return buffer_[index_++];
}

uint64_t Rng::next_u64() {
    // Separate statements fix the order, low word first.
    const uint64_t low = next_u32();
    const uint64_t high = next_u32();
    return high << 32 | low;
}

int64_t Rng::uniform(int64_t lo, int64_t hi) {
    assert(lo <= hi);
    const uint64_t span = static_cast<uint64_t>(hi) - static_cast<uint64_t>(lo);
    // Here span + 1 would wrap to 0 and leave nothing to divide by.
    if (span == std::numeric_limits<uint64_t>::max()) return static_cast<int64_t>(next_u64());
    const uint64_t range = span + 1;
    if (range <= std::numeric_limits<uint32_t>::max()) {
        // Accept only draws below the largest multiple of the range, so every value is equally
        // likely.
        const uint32_t r = static_cast<uint32_t>(range);
        // For r = 10, 2^32 leaves 6, so limit is 4294967289 and the six draws above it are
        // rejected.
        const uint32_t limit = std::numeric_limits<uint32_t>::max() -
                               (std::numeric_limits<uint32_t>::max() % r + 1) % r;
        uint32_t draw = next_u32();
        while (draw > limit) draw = next_u32();
        return static_cast<int64_t>(static_cast<uint64_t>(lo) + draw % r);
    }
    const uint64_t limit = std::numeric_limits<uint64_t>::max() -
                           (std::numeric_limits<uint64_t>::max() % range + 1) % range;
    uint64_t draw = next_u64();
    while (draw > limit) draw = next_u64();
    return static_cast<int64_t>(static_cast<uint64_t>(lo) + draw % range);
}

}  // namespace qm::types::chacha
