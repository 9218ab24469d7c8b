// A loopback HTTPS benchmark service for the tests that run the programs:
// it answers the fetch of any published run with a small run of the standard
// job (zero seed), so that a verify run of the real corvex is short.
//
//   bench_service SIZE HASH
//
// Prints "PORT CERTIFICATE-FILE" on one line, then serves until its standard
// input closes. Clients trust it through SSL_CERT_FILE set to that file.

#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

#include "corvex/network/HttpTestServer.h"
#include "corvex/network/StratumTestPool.h"

using corvex::test::HttpTestServer;

int main(int argc, char **argv)
{
    if (argc != 3) {
        fprintf(stderr, "usage: %s SIZE HASH\n", argv[0]);
        return 2;
    }
    const std::string reply = std::string(R"({"hash":")") + argv[2] + R"(","size":)" +
                              std::to_string(strtoul(argv[1], nullptr, 10)) + R"(,"algo":"rx/0","seed":"00000000"})";

    corvex::test::TestCertificate cert;
    HttpTestServer server(cert);
    server.setHandler([&reply](const HttpTestServer::Request &request) {
        if (request.method == "GET" && request.target.rfind("/1/benchmark/", 0) == 0) {
            return HttpTestServer::reply(200, reply);
        }
        return HttpTestServer::reply(404, "{}");
    });

    printf("%u %s\n", static_cast<unsigned>(server.port()), cert.certFile().c_str());
    fflush(stdout);

    char c;
    while (read(STDIN_FILENO, &c, 1) > 0) {
    }
    return 0;
}
