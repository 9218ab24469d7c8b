// The desktop application's CPU miner end to end: quarrow's leash runs the
// real corvex with the application's exact command line against a loopback
// pool that checks every share, and quarrow's parser turns the lines corvex
// prints into the "net", "ready", "hashrate" and "share" events.

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <mutex>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <variant>
#include <vector>

#include "MinerProcess.h"
#include "VerifyingPool.h"
#include "quarrow/events.h"
#include "quarrow/parse.h"
#include "quarrow/procs.h"
#include "quarrow/validate.h"

using namespace corvex::test;
using namespace std::chrono_literals;

namespace {

// Collects what the reader thread sees: each cleaned line and the events parsed from it. One mutex
// guards both, because the test thread polls them while the reader appends.
struct Seen
{
    std::mutex mutex;
    std::vector<std::string> lines;
    std::vector<quarrow::Event> events;

    // Returns copies of the events that hold alternative T, in arrival order, so callers can index
    // them or take back() without holding the lock.
    template<class T>
    std::vector<T> all()
    {
        std::lock_guard<std::mutex> lock(mutex);
        std::vector<T> out;
        for (const quarrow::Event &e : events) {
            if (const T *t = std::get_if<T>(&e)) {
                out.push_back(*t);
            }
        }
        return out;
    }

    // Joins the lines with newlines, for the failure messages of the assertions.
    std::string text()
    {
        std::lock_guard<std::mutex> lock(mutex);
        std::string out;
        for (const std::string &line : lines) {
            out += line + "\n";
        }
        return out;
    }
};

} // namespace


TEST(Leash, ApplicationCommandLineGivesTheEvents)
{
    // The pool hands out a CryptoNight job, so that no 2 GB dataset is built;
    // every line the application reads is the same for RandomX.
    VerifyingPool pool("cn/r", 20);

    quarrow::Config config;
    config.Symbol     = "XMR";
    config.Address    = "44AFFq5kSiGBoZ4NMDwYtN18obc8AemS33DBLWs3H7otXft3XjrpDtQGv7SqSsaBYBb98uNbr2VBBEt7f2wfn3RVGQBEP3A";
    config.WorkerName = "rig1";
    config.Miner      = "CPU";
    config.Threads    = 2;
    quarrow::PoolEndpoints endpoints;
    endpoints.rxHost = "127.0.0.1";
    endpoints.rxPort = pool.port();

    // The application builds its own command line from this CPU-only config and one endpoint, and
    // the test requires exactly one spec, tagged "cpu".
    const std::vector<quarrow::Spec> specs = quarrow::buildCommandsWith(config, endpoints);
    ASSERT_EQ(specs.size(), 1u);
    ASSERT_EQ(specs[0].Src, "cpu");

    // Runs corvex under the application's executable; a pid of 0 or less means the start failed,
    // and error holds the reason.
    quarrow::LeashStart leash = quarrow::startLeash(QUARROW_EXE, corvexPath(), specs[0].Args);
    ASSERT_GT(leash.pid, 0) << leash.error;

    Seen seen;
    quarrow::lineParser parser(specs[0].Src);
    // Every raw line is cleaned before parsing. The parser keeps its state across lines, so it is
    // fed only from this one thread.
    std::thread reader([&] {
        quarrow::readLines(leash.outFd, [&](std::string_view raw) {
            const std::string line = quarrow::cleanLine(raw);
            std::vector<quarrow::Event> events = parser.Parse(line);
            std::lock_guard<std::mutex> lock(seen.mutex);
            seen.lines.push_back(line);
            seen.events.insert(seen.events.end(), events.begin(), events.end());
        });
    });

    // Done once two shares were parsed and the latest hashrate event reports a current rate above
    // zero; gives up after 300 s, and the result is asserted only after cleanup.
    const bool mined = waitUntil(
        [&] {
            return seen.all<quarrow::ShareEvent>().size() >= 2 && !seen.all<quarrow::HashrateEvent>().empty() &&
                   seen.all<quarrow::HashrateEvent>().back().now > 0;
        },
        300s);

    // The negative pid sends SIGTERM to the whole process group, not just the leash's pid.
    // waitChild's result is expected to be empty when the child exits cleanly.
    kill(-leash.pid, SIGTERM);
    const std::string waitError = quarrow::waitChild(leash.pid);
    // The reader is joined only after the child is stopped and reaped, and the descriptor is
    // closed only after the reader is done with it.
    reader.join();
    close(leash.outFd);

    ASSERT_TRUE(mined) << seen.text();
    EXPECT_EQ(waitError, "") << seen.text();

    const auto nets = seen.all<quarrow::NetEvent>();
    ASSERT_FALSE(nets.empty()) << seen.text();
    EXPECT_EQ(nets.front().status, "online");
    EXPECT_EQ(nets.front().src, "cpu");

    const auto ready = seen.all<quarrow::ReadyEvent>();
    ASSERT_EQ(ready.size(), 1u) << seen.text();
    EXPECT_EQ(ready[0].threads, 2);

    // The share counts are cumulative: the first share reports 1 accepted, 0 rejected at the
    // pool's difficulty 20, and the second reports 2 accepted.
    const auto shares = seen.all<quarrow::ShareEvent>();
    EXPECT_TRUE(shares[0].ok);
    EXPECT_EQ(shares[0].accepted, 1);
    EXPECT_EQ(shares[0].rejected, 0);
    EXPECT_EQ(shares[0].diff, 20);
    EXPECT_EQ(shares[1].accepted, 2);
    EXPECT_GE(pool.verified(), 2);
    EXPECT_EQ(pool.refused(), 0);

    const auto rates = seen.all<quarrow::HashrateEvent>();
    EXPECT_GT(rates.back().now, 0.0);
    EXPECT_GT(rates.back().max, 0.0);

    // The pool saw the application's account and password.
    bool login = false;
    // The expected login is the symbol, the address and the worker name in the form
    // "XMR:<address>.rig1#". It must appear with the password "x" in one of the lines the pool
    // received.
    for (const std::string &line : pool.pool().lines()) {
        login = login || (line.find("\"login\":\"XMR:" + config.Address + ".rig1#\"") != std::string::npos &&
                          line.find("\"pass\":\"x\"") != std::string::npos);
    }
    EXPECT_TRUE(login);
}
