/*
 * Builds an id from two 64-bit draws of a per-thread random engine, stamps the UUID version and
 * variant bits over them and prints the bytes as hex. The engine is seeded once per thread, on
 * that thread's first call, so callers share no state and need no lock.
 */
#include "types/ids.h"

#include <array>
#include <cstdint>
#include <random>

namespace qm::types::ids {
namespace {

std::mt19937_64& generator() {
    thread_local std::mt19937_64 engine = [] {
        std::random_device device;
        std::seed_seq seed{device(), device(), device(), device(), device(), device()};
        return std::mt19937_64(seed);
    }();
    return engine;
}

}  // namespace

std::string new_id() {
    std::array<uint8_t, 16> bytes{};
    uint64_t high = generator()();
    uint64_t low = generator()();
    for (size_t i = 0; i < 8; ++i) {
        bytes[i] = static_cast<uint8_t>(high >> (8 * i));
        bytes[8 + i] = static_cast<uint8_t>(low >> (8 * i));
    }
    // Only the high bits are replaced, so a byte 0xab becomes 0x4b.
    bytes[6] = static_cast<uint8_t>((bytes[6] & 0x0f) | 0x40);  // version 4
    bytes[8] = static_cast<uint8_t>((bytes[8] & 0x3f) | 0x80);  // RFC 4122 variant

    static constexpr char hex[] = "0123456789abcdef";
    std::string out;
    out.reserve(36);
    for (size_t i = 0; i < bytes.size(); ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
        out += hex[bytes[i] >> 4];
        out += hex[bytes[i] & 0x0f];
    }
    return out;
}

}  // namespace qm::types::ids
