// What the fuzz targets share: a check that stops the run with a message
// (libFuzzer keeps the input as a crash), and the in-memory descriptors that
// stand in for the peer of a program, so no target touches the network.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// Fails the input when cond is false: the message goes to stderr, then abort().
#define FUZZ_CHECK(cond, message)                                  \
    do {                                                           \
        if (!(cond)) {                                             \
            ::fuzz::fail(__FILE__, __LINE__, #cond, (message));    \
        }                                                          \
    } while (0)

namespace fuzz {

[[noreturn]] void fail(const char *file, int line, const char *condition, const std::string &message);

// Fails when a log line holds a control byte other than the program's own
// colour sequences (ESC [ digits and semicolons m) and a final line feed: pool
// text must not be able to end a line, start one or steer the console.
void checkLogLine(const std::string &line);

// Standard output, redirected into memory at the first call: the text written
// since the previous call (vashmore writes its log lines there once told to).
std::string takeStdout();

// Checks every line written to standard output since the previous call.
void checkStdoutLog();

// A connected pair of local stream sockets (AF_UNIX), both close-on-exec.
// first is handed to the code under test, second plays its peer.
struct SocketPair
{
    int first  = -1;
    int second = -1;

    SocketPair();
    ~SocketPair();
    SocketPair(const SocketPair &) = delete;
    SocketPair &operator=(const SocketPair &) = delete;

    // Gives up ownership of first (the code under test closes it).
    int releaseFirst();
};

// A file in memory (memfd) holding the given bytes, with a path that opens it
// again (/proc/self/fd/<n>); closed with the object.
class MemoryFile
{
public:
    MemoryFile(const void *data, size_t size);
    ~MemoryFile();
    MemoryFile(const MemoryFile &) = delete;
    MemoryFile &operator=(const MemoryFile &) = delete;

    const std::string &path() const { return m_path; }

private:
    int m_fd = -1;
    std::string m_path;
};

// Writes all of data to fd, which must accept it without blocking for long
// (a pipe or socket with room); false when the peer is gone.
bool writeAll(int fd, const uint8_t *data, size_t size);

// The size of each read when an input's bytes arrive in reads of the size it
// asks for (0: one read), at most kMaxReads of them: each read through a
// socket costs several system calls and a turn of the event loop, and a
// byte-by-byte run of a long input would cost thousands.
constexpr size_t kMaxReads = 16;
size_t readSize(uint8_t asked, size_t size);

// Reads what is waiting on fd without blocking and throws it away.
void drain(int fd);

// The records of an input: its text split at each line "--".
std::vector<std::string> records(const uint8_t *data, size_t size);

// Writes a request's JSON-RPC id (0 when it has none) in place of each
// "id":ID of a peer's answer, since real ids come from a process-wide counter.
void putRequestId(std::string &text, const std::string &id);

} // namespace fuzz
