/*
 * Reads random bytes from /dev/urandom through one descriptor that is opened lazily and then
 * shared. fill loops until the whole request is read, and a failed open or read prints the errno
 * text and aborts the process.
 */
#include "corvex/runtime/RandomSource.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <unistd.h>

namespace corvex {

namespace {

[[noreturn]] void fail(const char *what)
{
    fprintf(stderr, "random device: %s failed: %s\n", what, strerror(errno));
    abort();
}

int device()
{
    // Static local initialization runs once even when several threads call first. O_CLOEXEC keeps
    // the descriptor out of programs the process executes.
    static const int fd = [] {
        const int d = open("/dev/urandom", O_RDONLY | O_CLOEXEC);
        if (d < 0) {
            fail("open /dev/urandom");
        }
        return d;
    }();
    return fd;
}

} // namespace

std::vector<uint8_t> RandomSource::bytes(size_t count)
{
    std::vector<uint8_t> out(count);
    fill(out.data(), count);
    return out;
}

void RandomSource::fill(void *out, size_t count)
{
    auto *p   = static_cast<uint8_t *>(out);
    const int fd = device();
    // read may return fewer bytes than asked, so the loop goes on from where it stopped. It
    // retries on EINTR and treats 0 as a failure.
    while (count > 0) {
        const ssize_t n = read(fd, p, count);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            fail("read");
        }
        p += n;
        count -= static_cast<size_t>(n);
    }
}

} // namespace corvex
