/*
 * Hands out fixed-size receive buffers from one lazily created, process-wide state that grows by
 * whole blocks and never shrinks until destroy(). Each buffer has a number: block number / 4, slot
 * number % 4; a free set and a pointer-to-number map track which are out.
 */
#include "corvex/network/NetworkBufferPool.h"

#include <map>
#include <memory>
#include <set>

namespace corvex {

namespace {

class BufferPoolState
{
public:
    char *get()
    {
        // With no free number left, a new block is appended and its four numbers join the free
        // set, so block n supplies numbers 4n to 4n+3.
        if (m_free.empty()) {
            const size_t number = m_blocks.size();
            m_blocks.emplace(number, std::unique_ptr<char[]>(new char[NetworkBufferPool::kBlockSize]()));
            for (size_t i = 0; i < NetworkBufferPool::kBuffersPerBlock; ++i) {
                m_free.insert(number * NetworkBufferPool::kBuffersPerBlock + i);
            }
        }

        const size_t number = *m_free.begin();
        m_free.erase(m_free.begin());

        // Example: number 6 is slot 2 of block 1, at byte offset 131072 of that block.
        char *buffer = m_blocks.at(number / NetworkBufferPool::kBuffersPerBlock).get()
                       + (number % NetworkBufferPool::kBuffersPerBlock) * NetworkBufferPool::kBufferSize;
        m_used.emplace(buffer, number);

        return buffer;
    }

    void release(char *buffer)
    {
        const auto it = m_used.find(buffer);
        // A pointer the pool never handed out, or one already released, is ignored, so a double
        // release cannot put the same number in the free set twice.
        if (it == m_used.end()) {
            return;
        }

        m_free.insert(it->second);
        m_used.erase(it);
    }

    size_t blockCount() const { return m_blocks.size(); }
    size_t usedCount() const  { return m_used.size(); }

private:
    std::map<size_t, std::unique_ptr<char[]>> m_blocks;
    std::set<size_t> m_free;
    std::map<char *, size_t> m_used;
};

BufferPoolState *pool = nullptr;

BufferPoolState &instance()
{
    if (!pool) {
        pool = new BufferPoolState();
    }

    return *pool;
}

} // namespace


char *NetworkBufferPool::get()
{
    return instance().get();
}


void NetworkBufferPool::release(char *buffer)
{
    if (buffer && pool) {
        pool->release(buffer);
    }
}


// The size libuv suggests is ignored; each read gets one whole pool buffer.
void NetworkBufferPool::onAlloc(uv_handle_t *, size_t, uv_buf_t *buf)
{
    buf->base = get();
    buf->len  = kBufferSize;
}


void NetworkBufferPool::destroy()
{
    delete pool;
    pool = nullptr;
}


size_t NetworkBufferPool::blockCount()
{
    return pool ? pool->blockCount() : 0;
}


size_t NetworkBufferPool::usedCount()
{
    return pool ? pool->usedCount() : 0;
}

} // namespace corvex
