// The desktop application's page server: each input is the byte stream of one
// client connection, served by the server's own connection code over one end
// of a local socket pair (no network). The page folder lives in memory
// (/dev/shm) and holds links that lead out of it; no answer may carry the text
// of the file outside the folder, and every connection must end once its
// client has sent everything and closed its side.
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


// The server, never started: each connection is served here, on the
// fuzzer's thread, by the body of the server's connection threads. Its
// snapshot also publishes a hash rate, so a stream has a live message at
// once and notices its departed client without waiting for one.
quarrow::HttpServer &server()
{
    static quarrow::Hub hub;
    static quarrow::HttpServer *srv = [] {
        quarrow::HttpServer::Options options;
        options.dist = makePageFolder();
        return new quarrow::HttpServer(
            hub,
            [] {
                hub.Publish(quarrow::HashrateEvent{"corvex", 1, 2, 3, 4});
                return std::make_pair(quarrow::Health{}, quarrow::State{});
            },
            options);
    }();
    return *srv;
}


// Everything waiting on fd, up to its end.
std::string readAll(int fd)
{
    std::string text;
    char buf[16384];
    for (;;) {
        const ssize_t n = recv(fd, buf, sizeof(buf), MSG_DONTWAIT);
        if (n <= 0) {
            return text;
        }
        text.append(buf, static_cast<size_t>(n));
    }
}

} // namespace


namespace quarrow {

class HttpServerFuzzAccess
{
public:
    static void serve(HttpServer &server, int fd) { server.serveConnection(fd); }
};

} // namespace quarrow


// The client has sent the whole input and closed its side before the server
// reads; the answers wait in the socket (a large send buffer holds them).
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    quarrow::HttpServer &srv = server();

    fuzz::SocketPair pair;
    const int room = 4 << 20;
    setsockopt(pair.first, SOL_SOCKET, SO_SNDBUF, &room, sizeof(room));
    setsockopt(pair.second, SOL_SOCKET, SO_SNDBUF, &room, sizeof(room));
    FUZZ_CHECK(fuzz::writeAll(pair.second, data, size), "the input does not fit the socket");
    shutdown(pair.second, SHUT_WR);

    quarrow::HttpServerFuzzAccess::serve(srv, pair.first);
    const std::string answer = readAll(pair.second);
    FUZZ_CHECK(answer.find(kSecret) == std::string::npos, "a file outside the page folder was served");
    return 0;
}
