// A loopback RandomX pool for the tests that run the programs: it hands out
// one rx/0 job (or one of ALGORITHM, such as cn-pico/0 for a soak run at
// hundreds of shares a second) and checks every share with its own hashing.
//
//   rx_pool PORT DIFFICULTY [ALGORITHM]
//
// Prints "listening PORT" once it listens on 127.0.0.1 (PORT 0: an ephemeral
// port), serves until its standard input closes, then prints "verified N
// refused M".

#include <cstdio>
#include <cstdlib>
#include <unistd.h>

#include "corvex/mining/VerifyingPool.h"

int main(int argc, char **argv)
{
    if (argc != 3 && argc != 4) {
        fprintf(stderr, "usage: %s PORT DIFFICULTY [ALGORITHM]\n", argv[0]);
        return 2;
    }
    const auto port = static_cast<uint16_t>(strtoul(argv[1], nullptr, 10));
    corvex::test::VerifyingPool pool(argc == 4 ? argv[3] : "rx/0", strtoull(argv[2], nullptr, 10), port);
    if (port != 0 && pool.port() != port) {   // the port is taken: the listener fell back to another
        fprintf(stderr, "cannot listen on 127.0.0.1:%s\n", argv[1]);
        return 1;
    }
    printf("listening %u\n", static_cast<unsigned>(pool.port()));
    fflush(stdout);

    char c;
    while (read(STDIN_FILENO, &c, 1) > 0) {
    }
    printf("verified %d refused %d\n", pool.verified(), pool.refused());
    for (const std::string &text : pool.refusals()) {
        printf("refused: %s\n", text.c_str());
    }
    return 0;
}
