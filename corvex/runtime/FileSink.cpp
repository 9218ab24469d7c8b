/*
 * Writes log lines to a file through a single background thread. write() and writeLine() queue
 * bytes under a mutex and wake the thread that open() starts; the thread swaps out the whole queue
 * and writes it without holding the lock. flush() waits until the queue is empty and no chunk is
 * in flight. The destructor stops and joins the thread before closing the file. FileSink expands
 * the path and forwards only plain lines.
 */
#include "corvex/runtime/FileSink.h"

#include "corvex/runtime/EnvExpander.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace corvex {

FileSinkWriter::~FileSinkWriter()
{
    if (m_thread.joinable()) {
        {
            // The stop flag is set under the lock so the waiting thread sees it. run() leaves only
            // once the queue is empty, so queued bytes are still written before join returns, and
            // the file is closed only after that.
            std::lock_guard<std::mutex> lock(m_mutex);
            m_stop = true;
        }
        m_wake.notify_one();
        m_thread.join();
    }
    if (m_fd >= 0) {
        ::close(m_fd);
    }
}

bool FileSinkWriter::open(const char *path)
{
    // A writer opens one file only, so a second open() returns false.
    if (m_fd >= 0 || !path || !*path) {
        return false;
    }
    // Appending, never through a planted link, private to the user.
    const int fd = ::open(path, O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        return false;
    }
    struct stat st{};
    // Anything that is not a regular file, such as a FIFO or a device, is refused and closed.
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return false;
    }
    m_fd     = fd;
    // Because writes append, the offset starts at the file's current size.
    m_offset = static_cast<uint64_t>(st.st_size);
    m_thread = std::thread(&FileSinkWriter::run, this);
    return true;
}

uint64_t FileSinkWriter::offset() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_offset;
}

void FileSinkWriter::write(const char *data, size_t size)
{
    if (m_fd < 0 || size == 0) {
        return;
    }
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_pending.append(data, size);
        // The offset counts queued bytes rather than written ones, so it can run ahead of the
        // file, and it keeps counting bytes a failed write later drops.
        m_offset += size;
    }
    m_wake.notify_one();
}

void FileSinkWriter::writeLine(const char *data, size_t size)
{
    if (m_fd < 0) {
        return;
    }
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Unlike write(), a zero size still queues the newline.
        m_pending.append(data, size);
        m_pending.push_back(m_newline);
        m_offset += size + 1;
    }
    m_wake.notify_one();
}

void FileSinkWriter::flush()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    // On a writer that was never opened the queue is empty and the thread is idle, so this returns
    // at once.
    m_idle.wait(lock, [this] { return m_pending.empty() && !m_busy; });
}

void FileSinkWriter::run()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    for (;;) {
        m_wake.wait(lock, [this] { return m_stop || !m_pending.empty(); });
        if (m_pending.empty()) {
            break;   // stopping with nothing left to write
        }

        std::string chunk;
        // Taking the whole queue and unlocking lets callers keep queueing while this chunk is
        // written.
        chunk.swap(m_pending);
        m_busy = true;
        lock.unlock();

        size_t done = 0;
        while (done < chunk.size()) {
            const ssize_t n = ::write(m_fd, chunk.data() + done, chunk.size() - done);
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n <= 0) {
                // A write of zero bytes, or any error other than EINTR, ends this chunk.
                break;   // a failed write drops the rest of this chunk
            }
            done += static_cast<size_t>(n);
        }

        lock.lock();
        m_busy = false;
        // Waiters are woken only when nothing new arrived during the write; otherwise the loop
        // goes on to the next chunk.
        if (m_pending.empty()) {
            m_idle.notify_all();
        }
    }
    m_busy = false;
    m_idle.notify_all();
}

FileSink::FileSink(const char *path)
{
    const String expanded = EnvExpander::expand(path);
    // If the open fails, the writer stays closed and its write() returns at once, so the sink
    // drops every line.
    m_writer.open(expanded.data());
}

void FileSink::print(uint64_t, int, const char *line, size_t, size_t size, bool colors)
{
    // Only the plain form of a line is written; the coloured form is ignored.
    if (colors) {
        return;
    }
    m_writer.write(line, size);
}

} // namespace corvex
