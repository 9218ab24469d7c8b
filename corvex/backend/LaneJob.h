#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "corvex/backend/NonceAllocator.h"
#include "corvex/network/Job.h"

namespace corvex {

// A worker's private job state for N lanes: two slots (0 the user's pools,
// 1 the donation pools), each holding its job and the job's blob N times
// back to back, every copy with its own nonce, so that one call of an
// N-lane hash reads all of them. Each lane walks its own block of
// consecutive nonces from the NonceAllocator. One thread.
template<size_t N>
class LaneJob
{
public:
    static constexpr size_t kSlotSize = Job::kMaxBlobSize * N;

    const Job &current() const              { return m_jobs[m_index]; }
    uint8_t *blob()                         { return m_blobs[m_index]; }
    size_t size() const                     { return current().size(); }
    uint8_t index() const                   { return m_index; }
    uint64_t sequence() const               { return m_sequence; }
    void setSequence(uint64_t sequence)     { m_sequence = sequence; }
    uint64_t nonceMask() const              { return m_nonceMasks[m_index]; }

    // Lane i's 32-bit nonce inside the active slot (any alignment).
    uint8_t *nonce(size_t lane)             { return m_blobs[m_index] + lane * size() + current().nonceOffset(); }
    uint32_t nonceValue(size_t lane)
    {
        uint32_t value;
        memcpy(&value, nonce(lane), sizeof(value));
        return value;
    }

    // Back to the user's slot when j is the user's job stored there; true
    // when it switched.
    bool resumeUser(const Job &j)
    {
        if (m_index == 1 && j.index() == 0 && m_jobs[0].isEqual(j)) {
            m_index = 0;
            return true;
        }
        return false;
    }

    // The nonce space of a job: 24 bits for nicehash; for KawPow the 64-bit
    // nonce below the pool's extra nonce (4 bits per hex digit); else 32 bits.
    static uint64_t nonceMask(const Job &j)
    {
        if (j.isNicehash()) {
            return 0xFFFFFFull;
        }
        if (j.algorithm().family() == Algorithm::FAMILY_KAWPOW) {
            const size_t bits = 4 * j.extraNonce().size();
            return bits >= 64 ? 0 : ~0ull >> bits;
        }
        return 0xFFFFFFFFull;
    }

    // Stores j in its source's slot and makes it active: the blob copied
    // into every lane, each lane reserving count nonces of its own.
    void save(const Job &j, uint32_t count, uint32_t backend)
    {
        m_index              = j.index();
        m_jobs[m_index]      = j;
        m_rounds[m_index]    = 0;
        m_nonceMasks[m_index] = nonceMask(j);
        m_jobs[m_index].setBackend(backend);

        const size_t size = j.size();
        for (size_t i = 0; i < N; ++i) {
            memcpy(m_blobs[m_index] + i * size, j.blob(), size);
            NonceAllocator::next(m_index, nonce(i), count, nonceMask());
        }
        keepUpperNonce();
    }

    // After one GPU batch: the next count nonces of lane 0. False when the
    // job's nonce space is used up.
    bool nextBatch(uint32_t count)
    {
        ++m_rounds[m_index];
        if (!NonceAllocator::next(m_index, nonce(0), count, nonceMask())) {
            return false;
        }
        keepUpperNonce();
        return true;
    }

    // After one hash of every lane: the lanes' next nonces, reserving new
    // blocks of count once a block is used up. False (nothing more to hash
    // in this job) when a reservation fails; the lanes after it keep their
    // nonces.
    bool nextRound(uint32_t count)
    {
        if ((++m_rounds[m_index] & (count - 1)) != 0) {
            for (size_t i = 0; i < N; ++i) {
                uint32_t value = nonceValue(i) + 1;
                memcpy(nonce(i), &value, sizeof(value));
            }
            return true;
        }

        for (size_t i = 0; i < N; ++i) {
            if (!NonceAllocator::next(m_index, nonce(i), count, nonceMask())) {
                return false;
            }
        }
        return true;
    }

private:
    // A KawPow nonce is 64 bits wide: the job copy, which goes with found
    // nonces to the share queue, follows the upper half of lane 0's.
    void keepUpperNonce()
    {
        Job &j = m_jobs[m_index];
        if (j.algorithm().family() == Algorithm::FAMILY_KAWPOW) {
            memcpy(j.blob() + j.nonceOffset() + 4, nonce(0) + 4, 4);
        }
    }

    alignas(64) uint8_t m_blobs[2][kSlotSize]{};
    Job m_jobs[2];
    uint32_t m_rounds[2]{};
    uint64_t m_nonceMasks[2]{};
    uint64_t m_sequence = 0;
    uint8_t m_index     = 0;
};

} // namespace corvex
