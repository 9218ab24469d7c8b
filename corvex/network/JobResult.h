#pragma once

#include <cstdint>
#include <cstring>
#include <limits>

#include "corvex/network/Job.h"
#include "corvex/runtime/Algorithm.h"
#include "corvex/runtime/String.h"

namespace corvex {

// One found share, copied by value from a worker to the event loop.
// A result with difficulty 0 marks a used-up nonce space.
class JobResult
{
public:
    JobResult() = default;

    // The job's identity only: nonce, difficulty and hashes zero.
    explicit JobResult(const Job &job) :
        algorithm(job.algorithm()),
        index(job.index()),
        clientId(job.clientId()),
        jobId(job.id()),
        backend(job.backend())
    {}

    JobResult(const Job &job, uint64_t nonce, const uint8_t *hash, const uint8_t *header = nullptr,
              const uint8_t *mix = nullptr, const uint8_t *signature = nullptr) :
        JobResult(job)
    {
        this->nonce = nonce;
        diff        = job.diff();
        memcpy(result, hash, sizeof(result));
        if (header) {
            memcpy(headerHash, header, sizeof(headerHash));
        }
        if (mix) {
            memcpy(mixHash, mix, sizeof(mixHash));
        }
        if (signature) {
            memcpy(minerSignature, signature, sizeof(minerSignature));
            hasMinerSignature = true;
        }
    }

    // (2^64 - 1) / the little-endian value of result bytes 24-31 (0 for 0).
    uint64_t actualDiff() const
    {
        uint64_t tail = 0;
        for (int i = 7; i >= 0; --i) {
            tail = (tail << 8) | result[24 + i];
        }

        return tail ? std::numeric_limits<uint64_t>::max() / tail : 0;
    }

    Algorithm algorithm;
    uint8_t index      = 0;
    String clientId;
    String jobId;
    uint32_t backend   = 0;
    uint64_t nonce     = 0;
    uint64_t diff      = 0;
    uint8_t result[32]{};
    uint8_t headerHash[32]{};
    uint8_t mixHash[32]{};
    uint8_t minerSignature[64]{};
    bool hasMinerSignature = false;
};

} // namespace corvex
