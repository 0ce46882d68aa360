#pragma once

#include <array>
#include <cstdint>

namespace qm::types::chacha {

using Block = std::array<uint32_t, 16>;

// The ChaCha block function over a 16-word input state with the given number of rounds (an even
// number; 20 is the cipher, 12 the generator below): the rounds, then the input added back.
[[nodiscard]] Block block(const Block& input, int rounds);

// A seedable generator over ChaCha12: words 0-3 the constant, 4-11 the key (the seed, read as
// little-endian words), 12-13 a 64-bit block counter and 14-15 the stream, both starting at zero.
// Each block gives sixteen words in order. Its own integer draws, so that the sample data does
// not depend on how a standard library shapes its distributions.
class Rng {
  public:
    explicit Rng(const std::array<uint8_t, 32>& seed);

    uint32_t next_u32();
    uint64_t next_u64();

    // A uniform integer from lo to hi, both included (lo <= hi), by rejection: no bias.
    int64_t uniform(int64_t lo, int64_t hi);

  private:
    void refill();

    Block state_{};
    Block buffer_{};
    size_t index_ = 16;
};

}  // namespace qm::types::chacha
