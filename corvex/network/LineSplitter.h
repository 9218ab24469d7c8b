#pragma once

#include <cstddef>

namespace corvex {

class ILineReceiver;

// Cuts a received byte stream into lines for one connection.
// Lines complete within one read are delivered in place (the line feed is
// overwritten with a NUL); only a line that spans reads is copied into a
// pool buffer, held while the line is unfinished. A carriage return before
// the line feed stays in the line; empty lines are skipped.
// A line, its line feed included, may hold at most kMaxLine bytes. A longer
// line is discarded whole, up to and including its line feed, and never
// delivered; the held part never grows past the limit. Each discarded line is
// reported once, through ILineReceiver::onLineDropped, during the read that
// takes it past the limit: with its exact size when that read holds its line
// feed, else as more than kMaxLine bytes (the rest is skipped unreported).
// Both receiver calls come from within parse(), in stream order.
// Event-loop thread only.
class LineSplitter
{
public:
    static constexpr size_t kMaxLine = 65536;

    explicit LineSplitter(ILineReceiver *receiver);
    ~LineSplitter();

    LineSplitter(const LineSplitter &)            = delete;
    LineSplitter &operator=(const LineSplitter &) = delete;

    // May modify data in place.
    void parse(char *data, size_t size);

    // Drops any held part; called before every new connection.
    void reset();

    bool hasTail() const        { return m_tail != nullptr; }
    size_t tailSize() const     { return m_tailSize; }
    bool isDiscarding() const   { return m_discarding; }

private:
    void append(const char *data, size_t size);
    void dropTail();

    char *m_tail                = nullptr;
    ILineReceiver *m_receiver;
    size_t m_tailSize           = 0;
    bool m_discarding           = false;   // inside an over-limit line, skipping to its line feed
};

} // namespace corvex
