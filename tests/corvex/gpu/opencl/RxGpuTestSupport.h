#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "corvex/gpu/opencl/runners/OclRandomxVmRunner.h"
#include "corvex/network/Job.h"

namespace corvex {
namespace test {

// The published rx/0 answer for the key "test key 000" and the input "This is a test".
extern const char *const kRxKnownAnswer;

// A RandomX job with the blob, the 64-bit target and a 32-byte seed that starts with seed.
Job makeRxJob(const Algorithm &algorithm, const std::vector<uint8_t> &blob, uint64_t target, const std::string &seed);
// Bytes 24 to 31 of a hash in hex, little-endian.
uint64_t lastWord(const std::string &hex);
// size bytes of a fixed pseudo-random stream per seed.
std::vector<uint8_t> pattern(size_t size, uint32_t seed);

// The VM runner, with a raw input of any size written as set() writes a blob
// (a job's blob has at least 43 bytes), and the hashes of the last round read
// through a copy on the device (the host may not read the buffer).
class RxTestRunner : public OclRandomxVmRunner
{
public:
    using OclRandomxVmRunner::OclRandomxVmRunner;

    void setInput(const std::vector<uint8_t> &input);
    // The first 32 bytes of each hash of the batch, in hex.
    std::vector<std::string> results();
};

} // namespace test
} // namespace corvex
