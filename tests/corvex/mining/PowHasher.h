#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace corvex {
namespace test {

// The loopback peers' own proof of work, independent of the miner's
// workers: RandomX in light mode over a seed, the GhostRider chain, or the
// CryptoNight function of the algorithm. One hash at a time; any thread.
class PowHasher
{
public:
    // algorithm: a RandomX, GhostRider or CryptoNight name; seed: the RandomX seed.
    PowHasher(const std::string &algorithm, const std::vector<uint8_t> &seed);
    ~PowHasher();

    PowHasher(const PowHasher &)            = delete;
    PowHasher &operator=(const PowHasher &) = delete;

    void hash(const std::vector<uint8_t> &blob, uint64_t height, uint8_t out[32]);
    bool isGhostRider() const;

    // Whether a hash meets the difficulty: its last 8 bytes, little-endian,
    // at most (2^64 - 1) / difficulty.
    static bool meets(const uint8_t hash[32], uint64_t difficulty);

private:
    struct State;
    std::unique_ptr<State> d;
};

} // namespace test
} // namespace corvex
