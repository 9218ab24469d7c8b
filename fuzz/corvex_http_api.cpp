// corvex's HTTP API as a client reaches it: one connection's bytes through
// the API connection (its TLS sniffing, llhttp), the server's access pipeline
// (methods, token, restricted mode, content type), the API core (summary,
// JSON-RPC) and the kernel's configuration routes, which read a new
// configuration from the body. The connection is accepted from a local socket
// (no network); the server never listens on TCP and, when a new
// configuration changes the "http" settings, does not rebind. The kernels are
// configured from the command line below.
//
// Input: byte 0 picks the access (restricted without a token, unrestricted
// with one, restricted with one), byte 1 the write size (0: all at once; see fuzz::readSize),
// the rest is sent. No answer may show the pool password or the access token
// unless the request itself carried it. The kernel of an access is kept for
// the next input unless the input changed its configuration.
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include <uv.h>

#include "CorvexConfig.h"
#include "CorvexPool.h"
#include "FuzzCheck.h"
#include "corvex/core/ApiCore.h"
#include "corvex/core/BaseKernel.h"
#include "corvex/core/HttpApiServer.h"
#include "corvex/http/HttpConnection.h"
#include "corvex/http/HttpListenerProxy.h"
#include "corvex/http/HttpsServer.h"

namespace {

const char kPassword[] = "pool-password-SECRET-1";
const char kToken[]    = "access-token-SECRET-2";


// The API server without its TCP side: a changed "http" section does not
// rebind. It notes that the configuration changed.
class LocalApiServer : public corvex::HttpApiServer
{
public:
    using HttpApiServer::HttpApiServer;
    void onConfigChanged(corvex::RuntimeConfig *, corvex::RuntimeConfig *) override { changed = true; }

    bool changed = false;
};


// The listening local socket (abstract name) and the server it hands connections to.
struct Listener
{
    uv_pipe_t pipe{};
    sockaddr_un address{};
    socklen_t length = 0;
    corvex::HttpsServer *server = nullptr;
};


Listener &listener()
{
    static Listener *l = [] {
        auto *made = new Listener();
        made->address.sun_family = AF_UNIX;
        const std::string name   = "corvex-api-fuzz-" + std::to_string(getpid());
        memcpy(made->address.sun_path + 1, name.data(), name.size());
        made->length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());

        const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        FUZZ_CHECK(fd >= 0 && bind(fd, reinterpret_cast<sockaddr *>(&made->address), made->length) == 0,
                   "no local listener");
        uv_pipe_init(uv_default_loop(), &made->pipe, 0);
        FUZZ_CHECK(uv_pipe_open(&made->pipe, fd) == 0, "the local listener cannot be used");
        made->pipe.data = made;
        FUZZ_CHECK(uv_listen(reinterpret_cast<uv_stream_t *>(&made->pipe), 128,
                             [](uv_stream_t *stream, int status) {
                                 auto *self = static_cast<Listener *>(stream->data);
                                 FUZZ_CHECK(status == 0 && self->server, "a connection nobody serves");
                                 self->server->onConnection(stream, 0);
                             }) == 0,
                   "the local listener does not listen");
        return made;
    }();
    return *l;
}


std::unique_ptr<corvex::BaseKernel> makeKernel(unsigned access)
{
    std::vector<std::string> args = {"-B", "-o", "pool.invalid:3333", "-u", "wallet", "-p", kPassword,
                                     "--http-host=127.0.0.1", "--http-port=0"};
    if (access != 0) {
        args.push_back(std::string("--http-access-token=") + kToken);
    }
    if (access == 1) {
        args.push_back("--http-no-restricted");
    }
    const fuzz::CommandLine line(args);
    auto kernel = std::make_unique<corvex::BaseKernel>(line.process(), fuzz::appConfigFactory());
    FUZZ_CHECK(kernel->isReady(), "the kernel has no configuration");
    kernel->init();
    return kernel;
}


// Sends the input in pieces while the loop serves it, then reads until the
// server closes.
std::string exchange(int fd, const uint8_t *data, size_t size, size_t piece)
{
    std::string answer;
    size_t sent   = 0;
    bool shut     = false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
        if (sent < size) {
            const ssize_t n = send(fd, data + sent, std::min(piece, size - sent), MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n > 0) {
                sent += static_cast<size_t>(n);
            }
            else if (n < 0 && errno != EAGAIN && errno != EINTR) {
                sent = size;
            }
        }
        else if (!shut) {
            shutdown(fd, SHUT_WR);
            shut = true;
        }
        uv_run(uv_default_loop(), UV_RUN_NOWAIT);
        char buf[16384];
        const ssize_t n = recv(fd, buf, sizeof(buf), MSG_DONTWAIT);
        if (n > 0) {
            answer.append(buf, static_cast<size_t>(n));
        }
        else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
            return answer;
        }
    }
    FUZZ_CHECK(false, "the API neither answered nor closed within 10 s of the client's end");
    return answer;
}

// A kernel configured for one access, with its API server. Kept from input
// to input while its configuration stays as made (building one costs far more
// than a request), rebuilt after an input that changed it.
struct Api
{
    explicit Api(unsigned access) :
        kernel(makeKernel(access)),
        api(std::make_unique<LocalApiServer>(kernel.get())),
        proxy(std::make_shared<corvex::HttpListenerProxy>(api.get())),
        server(std::make_unique<corvex::HttpsServer>(proxy))
    {}

    ~Api()
    {
        server.reset();
        while (corvex::HttpConnection::count() != 0) {
            uv_run(uv_default_loop(), UV_RUN_NOWAIT);
        }
        proxy.reset();
        api.reset();
        kernel.reset();
        uv_run(uv_default_loop(), UV_RUN_NOWAIT);
    }

    std::unique_ptr<corvex::BaseKernel> kernel;
    std::unique_ptr<LocalApiServer> api;
    std::shared_ptr<corvex::HttpListenerProxy> proxy;
    std::unique_ptr<corvex::HttpsServer> server;
};

} // namespace


// The accepted socket is a local one, where TCP_NODELAY does not exist and
// libuv's accept would fail on it: here the option is never set.
extern "C" int uv_tcp_nodelay(uv_tcp_t *, int)
{
    return 0;
}


extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 2) {
        return 0;
    }
    fuzz::resetCorvexSettings();
    fuzz::setUpCorvexLog();
    Listener &l = listener();

    static auto *apis = new std::unique_ptr<Api>[3];   // left to the process's end
    const unsigned access = data[0] % 3;
    if (!apis[access]) {
        apis[access] = std::make_unique<Api>(access);
    }
    Api &api = *apis[access];
    l.server = api.server.get();

    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    FUZZ_CHECK(fd >= 0 && connect(fd, reinterpret_cast<sockaddr *>(&l.address), l.length) == 0, "cannot connect");
    const std::string answer = exchange(fd, data + 2, size - 2, fuzz::readSize(data[1], size - 2));
    close(fd);

    const std::string request(reinterpret_cast<const char *>(data) + 2, size - 2);
    for (const char *secret : {kPassword, kToken}) {
        FUZZ_CHECK(answer.find(secret) == std::string::npos || request.find(secret) != std::string::npos,
                   std::string("an answer shows a secret: ") + answer);
    }

    l.server = nullptr;
    while (corvex::HttpConnection::count() != 0) {
        uv_run(uv_default_loop(), UV_RUN_NOWAIT);
    }
    uv_run(uv_default_loop(), UV_RUN_NOWAIT);
    if (api.api->changed) {
        apis[access].reset();
    }
    return 0;
}
