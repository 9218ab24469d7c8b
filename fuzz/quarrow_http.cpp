// The desktop application's page server: each input is the byte stream of one
// client connection, sent to the server's own accept loop and connection code
// over a local socket (no network). The page folder lives in memory (/dev/shm)
// and holds links that lead out of it; no answer may carry the text of the
// file outside the folder, and every connection must end once its client has
// sent everything and gone quiet.
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ftw.h>
#include <string>
#include <thread>

#include "FuzzCheck.h"
#include "quarrow/hub.h"
#include "quarrow/server.h"

namespace {

const char kSecret[] = "TEXT-OF-A-FILE-OUTSIDE-THE-PAGE-FOLDER";


void writeFile(const std::string &path, const std::string &text)
{
    FILE *f = fopen(path.c_str(), "w");
    FUZZ_CHECK(f != nullptr, "cannot write " + path);
    fputs(text.c_str(), f);
    fclose(f);
}


std::string &root()
{
    static std::string dir;
    return dir;
}


void removeRoot()
{
    nftw(root().c_str(), [](const char *path, const struct stat *, int, FTW *) { return remove(path); }, 16,
         FTW_DEPTH | FTW_PHYS);
}


// A page folder in memory: index, a script, a sub-folder, and links that lead
// out of it to a file and to the folder above.
std::string makePageFolder()
{
    char dir[] = "/dev/shm/quarrow-http-fuzz-XXXXXX";
    FUZZ_CHECK(mkdtemp(dir) != nullptr, "no folder under /dev/shm");
    root() = dir;
    atexit(removeRoot);

    const std::string dist = root() + "/dist";
    mkdir(dist.c_str(), 0700);
    mkdir((dist + "/assets").c_str(), 0700);
    writeFile(root() + "/outside.txt", kSecret);
    writeFile(dist + "/index.html", "<!doctype html><title>page</title>");
    writeFile(dist + "/assets/app.js", "console.log('page');");
    writeFile(dist + "/assets/index.html", "<p>assets</p>");
    (void)!symlink("../outside.txt", (dist + "/escape.txt").c_str());
    (void)!symlink("..", (dist + "/up").c_str());
    return dist;
}


// The server on a listening local socket in the abstract namespace.
quarrow::HttpServer &server(sockaddr_un &address, socklen_t &length)
{
    static sockaddr_un addr{};
    static socklen_t addrLength = 0;
    static quarrow::HttpServer *srv = [] {
        const std::string dist = makePageFolder();

        addr.sun_family = AF_UNIX;
        const std::string name = "quarrow-http-fuzz-" + std::to_string(getpid());
        memcpy(addr.sun_path + 1, name.data(), name.size());
        addrLength = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());

        const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        FUZZ_CHECK(fd >= 0 && bind(fd, reinterpret_cast<sockaddr *>(&addr), addrLength) == 0 && listen(fd, 128) == 0,
                   "no local listener");

        static quarrow::Hub hub;
        quarrow::HttpServer::Options options;
        options.dist = dist;
        auto *s = new quarrow::HttpServer(hub, [] { return std::make_pair(quarrow::Health{}, quarrow::State{}); },
                                          options);
        s->start(fd);
        return s;
    }();
    address = addr;
    length  = addrLength;
    return *srv;
}


// Sends the input, then reads the answers until the server closes. A stream of
// events never ends by itself: it is left as soon as its head has arrived.
std::string exchange(int fd, const uint8_t *data, size_t size)
{
    std::string answer;
    size_t sent = 0;
    bool shut = false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
        if (sent == size && !shut) {
            shutdown(fd, SHUT_WR);
            shut = true;
        }
        pollfd p{fd, static_cast<short>(POLLIN | (shut ? 0 : POLLOUT)), 0};
        if (poll(&p, 1, 100) <= 0) {
            continue;
        }
        if (p.revents & POLLOUT) {
            const ssize_t n = send(fd, data + sent, size - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n > 0) {
                sent += static_cast<size_t>(n);
            }
            else if (n < 0 && errno != EAGAIN && errno != EINTR) {
                sent = size;   // the server has closed: nothing more is read
            }
        }
        if (p.revents & (POLLIN | POLLHUP | POLLERR)) {
            char buf[16384];
            const ssize_t n = recv(fd, buf, sizeof(buf), MSG_DONTWAIT);
            if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) {
                return answer;
            }
            if (n > 0) {
                answer.append(buf, static_cast<size_t>(n));
                if (answer.find("text/event-stream") != std::string::npos) {
                    return answer;
                }
            }
        }
    }
    FUZZ_CHECK(false, "the server neither answered nor closed within 20 s");
    return answer;
}

} // namespace


extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    sockaddr_un address{};
    socklen_t length = 0;
    quarrow::HttpServer &srv = server(address, length);

    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    FUZZ_CHECK(fd >= 0 && connect(fd, reinterpret_cast<sockaddr *>(&address), length) == 0, "cannot connect");
    const std::string answer = exchange(fd, data, size);
    close(fd);

    FUZZ_CHECK(answer.find(kSecret) == std::string::npos, "a file outside the page folder was served");

    // The connection's thread ends once it sees its client gone.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (srv.openConnections() != 0) {
        FUZZ_CHECK(std::chrono::steady_clock::now() < deadline, "a connection outlived its client by 5 s");
        std::this_thread::sleep_for(std::chrono::microseconds(50));
    }
    return 0;
}
