/*
 * Keeps the pause flag, per-backend job sequences and per-source nonce counters as process-wide
 * atomics. Workers poll sequence() and isPaused(), while the loop thread changes them with
 * touch(), stopBackend() and stop(). next() carves nonce blocks from a counter with one fetch_add,
 * so racing threads get disjoint ranges.
 */
#include "corvex/backend/NonceAllocator.h"

#include <atomic>
#include <cstring>

namespace corvex {

namespace {

std::atomic<bool> paused{ true };
std::atomic<uint64_t> sequences[NonceAllocator::BACKEND_MAX] = { { 1 }, { 1 }, { 1 } };
std::atomic<uint64_t> nonces[2] = { { 0 }, { 0 } };

} // namespace


bool NonceAllocator::isPaused()
{
    return paused.load(std::memory_order_relaxed);
}


void NonceAllocator::setPaused(bool value)
{
    paused.store(value, std::memory_order_release);
}


uint64_t NonceAllocator::sequence(uint32_t backend)
{
    return sequences[backend].load(std::memory_order_relaxed);
}


void NonceAllocator::touch()
{
    for (auto &sequence : sequences) {
        sequence.fetch_add(1);
    }
}


void NonceAllocator::touch(uint32_t backend)
{
    sequences[backend].fetch_add(1);
}


void NonceAllocator::stopBackend(uint32_t backend)
{
    sequences[backend].store(0, std::memory_order_release);
}


void NonceAllocator::stop()
{
    paused.store(false, std::memory_order_release);
    for (auto &sequence : sequences) {
        sequence.store(0, std::memory_order_release);
    }
}


void NonceAllocator::reset(uint8_t index)
{
    nonces[index].store(0, std::memory_order_release);
}


uint64_t NonceAllocator::counter(uint8_t index)
{
    return nonces[index].load(std::memory_order_relaxed);
}


bool NonceAllocator::next(uint8_t index, uint8_t *nonce, uint32_t count, uint64_t mask)
{
    if (count == 0) {
        return false;
    }

    mask &= 0x7FFFFFFFFFFFFFFFull;
    if (mask < count - 1) {
        return false;
    }

    uint64_t counter = nonces[index].fetch_add(count, std::memory_order_relaxed);
    if (mask < counter) {
        return false;
    }

    while (true) {
        // The block reaches the end of the mask. With mask 0xFF, count 16 and counter 0xF0, 15 are
        // left: an exact fit, handed out with the pause set. Counter 0xF8 leaves 7 and fails.
        if (mask - counter <= count - 1) {
            paused.store(true, std::memory_order_release);
            if (mask - counter < count - 1) {
                return false;
            }
            break;
        }

        // The block would run past the top of the low word, so it is abandoned and another taken.
        // With a mask wider than 32 bits, counter 0xFFFFFFF8 and count 16, the block is skipped.
        if (0xFFFFFFFFull - (counter & 0xFFFFFFFFull) >= count - 1) {
            break;
        }

        counter = nonces[index].fetch_add(count, std::memory_order_relaxed);
        if (mask < counter) {
            return false;
        }
    }

    // The nonce sits at any byte offset of a blob: read and write it bytewise.
    uint32_t word;
    memcpy(&word, nonce, sizeof(word));
    // Only the mask's bits are replaced; counter never exceeds mask here, so it stays within them.
    word = (word & ~static_cast<uint32_t>(mask)) | static_cast<uint32_t>(counter);
    memcpy(nonce, &word, sizeof(word));

    if (mask > 0xFFFFFFFFull) {
        memcpy(&word, nonce + 4, sizeof(word));
        word = (word & ~static_cast<uint32_t>(mask >> 32)) | static_cast<uint32_t>(counter >> 32);
        memcpy(nonce + 4, &word, sizeof(word));
    }
    return true;
}

} // namespace corvex
