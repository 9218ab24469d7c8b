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

    // Stores j in its source's slot and makes it active: the blob copied
    // into every lane, each lane reserving count nonces of its own.
    void save(const Job &j, uint32_t count, uint32_t backend)
    {
        m_index              = j.index();
        m_jobs[m_index]      = j;
        m_rounds[m_index]    = 0;
        m_nonceMasks[m_index] = j.isNicehash() ? 0xFFFFFFull : 0xFFFFFFFFull;
        m_jobs[m_index].setBackend(backend);

        const size_t size = j.size();
        for (size_t i = 0; i < N; ++i) {
            memcpy(m_blobs[m_index] + i * size, j.blob(), size);
            NonceAllocator::next(m_index, nonce(i), count, nonceMask());
        }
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
    alignas(64) uint8_t m_blobs[2][kSlotSize]{};
    Job m_jobs[2];
    uint32_t m_rounds[2]{};
    uint64_t m_nonceMasks[2]{};
    uint64_t m_sequence = 0;
    uint8_t m_index     = 0;
};

} // namespace corvex
