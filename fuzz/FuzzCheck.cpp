/*
 * Helpers shared by the fuzz targets: the failing check, checks of log lines, capture of standard
 * output in a memfd, socket pairs, files in memory, a write loop, read sizes, draining, splitting
 * an input into records and putting request ids in place. SIGPIPE is ignored at static
 * initialization. The first takeStdout call redirects descriptor 1 once for the whole process, and
 * later calls empty the same file again.
 */
#include "FuzzCheck.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <csignal>
#include <sys/mman.h>
#include <sys/socket.h>
#include <unistd.h>

namespace fuzz {

namespace {

// A peer that has gone away gives EPIPE, never a signal.
[[maybe_unused]] const bool kNoSigpipe = [] {
    // Ignoring SIGPIPE makes a write to a closed peer fail with EPIPE, so writeAll returns false
    // instead of killing the process.
    signal(SIGPIPE, SIG_IGN);
    return true;
}();

} // namespace


void fail(const char *file, int line, const char *condition, const std::string &message)
{
    fprintf(stderr, "%s:%d: check failed: %s: %s\n", file, line, condition, message.c_str());
    // abort lets libFuzzer record the input as a crash.
    abort();
}


void checkLogLine(const std::string &line)
{
    // One final line feed is allowed and left out of the scan.
    const size_t end = !line.empty() && line.back() == '\n' ? line.size() - 1 : line.size();
    for (size_t i = 0; i < end; ++i) {
        const auto c = static_cast<unsigned char>(line[i]);
        // An ESC [ followed by digits and semicolons must end in m. For example, "\x1b[1;31m"
        // passes, "\x1b[2J" fails at 445, and a lone ESC fails at 449. Bytes of 0x80 and above
        // pass.
        if (c == 0x1b && i + 1 < end && line[i + 1] == '[') {
            size_t j = i + 2;
            while (j < end && ((line[j] >= '0' && line[j] <= '9') || line[j] == ';')) {
                ++j;
            }
            FUZZ_CHECK(j < end && line[j] == 'm', "an escape sequence other than a colour in a log line: " + line);
            i = j;
            continue;
        }
        FUZZ_CHECK(c >= 0x20 && c != 0x7f, "a control byte in a log line: " + line);
    }
}


std::string takeStdout()
{
    static const int fd = [] {
        fflush(stdout);
        // The memfd is duplicated onto descriptor 1, and both descriptors share one file offset.
        const int memory = memfd_create("fuzz-stdout", MFD_CLOEXEC);
        if (memory < 0 || dup2(memory, STDOUT_FILENO) < 0) {
            fail(__FILE__, __LINE__, "memfd_create", "standard output cannot be captured");
        }
        return memory;
    }();
    fflush(stdout);
    std::string text;
    char buf[65536];
    off_t at = 0;
    // pread leaves the shared offset alone while the captured text is read from the start.
    for (ssize_t n; (n = pread(fd, buf, sizeof(buf), at)) > 0; at += n) {
        text.append(buf, static_cast<size_t>(n));
    }
    // The file is emptied and the shared offset rewound, so the next output starts at byte 0 and
    // not after a gap of zeros.
    if (ftruncate(fd, 0) != 0 || lseek(STDOUT_FILENO, 0, SEEK_SET) != 0) {
        fail(__FILE__, __LINE__, "ftruncate", "standard output cannot be emptied");
    }
    return text;
}


void checkStdoutLog()
{
    const std::string text = takeStdout();
    size_t start = 0;
    for (size_t lf; (lf = text.find('\n', start)) != std::string::npos; start = lf + 1) {
        checkLogLine(text.substr(start, lf + 1 - start));
    }
    // Text left after the last line feed is a line that was never finished.
    FUZZ_CHECK(start == text.size(), "a log line without its line feed");
}


SocketPair::SocketPair()
{
    int fds[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) {
        fail(__FILE__, __LINE__, "socketpair", "no socket pair");
    }
    first  = fds[0];
    second = fds[1];
}


SocketPair::~SocketPair()
{
    if (first >= 0) {
        close(first);
    }
    if (second >= 0) {
        close(second);
    }
}


int SocketPair::releaseFirst()
{
    const int fd = first;
    // Setting first to -1 keeps the destructor from closing a descriptor the code under test now
    // owns.
    first = -1;
    return fd;
}


MemoryFile::MemoryFile(const void *data, size_t size) :
    m_fd(memfd_create("fuzz-input", MFD_CLOEXEC))
{
    if (m_fd < 0 || !writeAll(m_fd, static_cast<const uint8_t *>(data), size)) {
        fail(__FILE__, __LINE__, "memfd_create", "no file in memory");
    }
    // Opening this path gives the code under test its own reading position from the start,
    // although this descriptor's offset sits at the end after the write.
    m_path = "/proc/self/fd/" + std::to_string(m_fd);
}


MemoryFile::~MemoryFile()
{
    close(m_fd);
}


bool writeAll(int fd, const uint8_t *data, size_t size)
{
    while (size > 0) {
        const ssize_t n = write(fd, data, size);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        // A zero-byte write counts as failure, so the loop cannot spin.
        if (n <= 0) {
            return false;
        }
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}


size_t readSize(uint8_t asked, size_t size)
{
    // fewest is size divided by kMaxReads, rounded up. With 100 bytes and asked 3, fewest is 7,
    // giving reads of 7 bytes and 15 reads in all. With size 0 and asked 5, the result is 5.
    const size_t fewest = (size + kMaxReads - 1) / kMaxReads;
    return asked == 0 ? size : std::max<size_t>(asked, fewest);
}


void drain(int fd)
{
    char buf[4096];
    // The loop ends on EAGAIN once the socket is empty, or on 0 once the peer has closed.
    while (recv(fd, buf, sizeof(buf), MSG_DONTWAIT) > 0) {
    }
}


std::vector<std::string> records(const uint8_t *data, size_t size)
{
    static const char kSeparator[] = "\n--\n";
    const std::string text(reinterpret_cast<const char *>(data), size);
    std::vector<std::string> out;
    size_t at = 0;
    for (;;) {
        const size_t next = text.find(kSeparator, at);
        // Text with no separator gives one record. For example, "a\n--\n" gives "a" and then an
        // empty record.
        out.push_back(text.substr(at, next == std::string::npos ? std::string::npos : next - at));
        if (next == std::string::npos) {
            return out;
        }
        at = next + sizeof(kSeparator) - 1;
    }
}


void putRequestId(std::string &text, const std::string &id)
{
    for (size_t at = text.find("\"id\":ID"); at != std::string::npos; at = text.find("\"id\":ID", at)) {
        // Replaces the two characters ID that follow the five-character "id": prefix. The id is
        // digits or "0", so the next search from the same position does not match the replaced
        // text again.
        text.replace(at + 5, 2, id.empty() ? "0" : id);
    }
}

} // namespace fuzz
