/*
 * Splits socket reads into lines for one receiver. Complete lines are delivered in place, and the
 * start of an unfinished line is held in a pool buffer until a later read finishes it.
 * m_discarding carries an over-limit line across reads so that its remainder is skipped.
 */
#include "corvex/network/LineSplitter.h"

#include <cstring>

#include "corvex/network/ILineReceiver.h"
#include "corvex/network/NetworkBufferPool.h"

namespace corvex {

static_assert(LineSplitter::kMaxLine <= NetworkBufferPool::kBufferSize, "a held line must fit one pool buffer");


LineSplitter::LineSplitter(ILineReceiver *receiver) :
    m_receiver(receiver)
{
}


LineSplitter::~LineSplitter()
{
    dropTail();
}


void LineSplitter::parse(char *data, size_t size)
{
    if (!data || size == 0 || !m_receiver) {
        return;
    }

    char *pos       = data;
    char *const end = data + size;

    while (pos < end) {
        auto *lf = static_cast<char *>(memchr(pos, '\n', static_cast<size_t>(end - pos)));
        if (!lf) {
            break;
        }

        *lf = '\0';
        // n counts the line feed: for "ab\n", n is 3 and the line passed on is "ab" of size 2.
        const size_t n = static_cast<size_t>(lf - pos) + 1;
        char *start    = pos;
        pos            = lf + 1;

        // This line feed ends a line already reported as dropped, so it is skipped without another
        // report.
        if (m_discarding) {
            m_discarding = false;
            continue;
        }

        if (m_tailSize > 0) {
            if (m_tailSize + n > kMaxLine) {
                const size_t lineSize = m_tailSize + n;
                m_tailSize = 0;
                m_receiver->onLineDropped(lineSize, true);
                continue;
            }

            // Copies the new part with its NUL so the held line is terminated; the limit check and
            // the static_assert keep it inside the buffer. Example: 10 held bytes plus "cd\n" give
            // n = 3 and a 12-byte line.
            memcpy(m_tail + m_tailSize, start, n);
            const size_t lineSize = m_tailSize + n - 1;
            m_tailSize = 0;
            m_receiver->onLine(m_tail, lineSize);
            continue;
        }

        if (n > kMaxLine) {
            m_receiver->onLineDropped(n, true);
        }
        else if (n > 1) {
            m_receiver->onLine(start, n - 1);
        }
    }

    const size_t rest = static_cast<size_t>(end - pos);
    if (rest == 0 || m_discarding) {
        dropTail();
        return;
    }

    // The held part plus at least a line feed must still fit the limit.
    if (m_tailSize + rest >= kMaxLine) {
        // Example: with 65,000 bytes held and 536 more without a line feed, the total of 65,536
        // reaches the limit, so the line is dropped and reported as over the limit.
        dropTail();
        m_discarding = true;
        m_receiver->onLineDropped(kMaxLine, false);
        return;
    }

    append(pos, rest);
}


void LineSplitter::reset()
{
    dropTail();
    m_discarding = false;
}


void LineSplitter::append(const char *data, size_t size)
{
    if (!m_tail) {
        m_tail = NetworkBufferPool::get();
    }

    memcpy(m_tail + m_tailSize, data, size);
    m_tailSize += size;
}


void LineSplitter::dropTail()
{
    if (m_tail) {
        NetworkBufferPool::release(m_tail);
        m_tail = nullptr;
    }

    m_tailSize = 0;
}

} // namespace corvex
