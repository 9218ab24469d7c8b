#pragma once

#include "corvex/runtime/ILogSink.h"

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

namespace corvex {

// Appends bytes to an open file from a background thread, in call order.
// write() copies the data and returns at once; it is safe from any thread.
class FileSinkWriter
{
public:
    FileSinkWriter() = default;
    ~FileSinkWriter();

    FileSinkWriter(const FileSinkWriter &)            = delete;
    FileSinkWriter &operator=(const FileSinkWriter &) = delete;

    bool open(const char *path);
    bool isOpen() const { return m_fd >= 0; }
    uint64_t offset() const;

    void write(const char *data, size_t size);
    void writeLine(const char *data, size_t size);   // data followed by the newline byte
    void flush();                                    // waits until everything queued is written

private:
    void run();

    const char m_newline = '\n';
    int m_fd             = -1;
    uint64_t m_offset    = 0;    // where the next queued byte lands

    mutable std::mutex m_mutex;
    std::condition_variable m_wake;
    std::condition_variable m_idle;
    std::string m_pending;
    bool m_busy = false;
    bool m_stop = false;
    std::thread m_thread;
};

// Log file sink: the path's placeholders are expanded, the file is opened
// for appending (created 0600, links not followed) and every plain line is
// appended. A file that cannot be opened makes a sink that ignores lines.
class FileSink : public ILogSink
{
public:
    explicit FileSink(const char *path);

    bool isOpen() const { return m_writer.isOpen(); }
    void flush() { m_writer.flush(); }

    void print(uint64_t timestamp, int level, const char *line, size_t offset, size_t size, bool colors) override;

private:
    FileSinkWriter m_writer;
};

} // namespace corvex
