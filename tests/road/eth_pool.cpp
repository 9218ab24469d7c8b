// A loopback Ethash pool for the tests that run the programs: it hands out one
// epoch-0 job and checks every share with the light hash of its own.
//
//   eth_pool BITS
//
// A share must have BITS leading zero bits (one in 2^BITS hashes). Listens on
// an ephemeral port of 127.0.0.1 and prints "listening PORT" once the epoch's
// light cache is made; serves until its standard input closes, then prints
// "verified N refused M" and the refused shares.
//
// Every request is answered with success (so the miner settles on the plain
// stratum dialect), a share with success only when it holds. The job goes out
// after the login and again with every hash-rate report, which keeps the
// miner's no-new-work time-out away.

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "vashmore/libdevcore/CommonData.h"
#include "vashmore/mining/Ethash.h"
#include "vashmore/pool/StratumTestServer.h"
#include "vashmore/test_hex.h"

namespace {

const std::string kJobId = "road-eth";
const std::string kHeader = "0x" + std::string(64, '7');
const std::string kEpoch0Seed = "0x" + std::string(64, '0');

struct Checker {
    ethash::epoch_context_ptr context = ethash::get_global_epoch_context(0);
    uint8_t boundary[32];
    std::atomic<int> verified{0};
    std::mutex mu;
    std::vector<std::string> refusals;

    explicit Checker(unsigned bits) {
        for (unsigned i = 0; i < 32; ++i) {
            const unsigned zeros = bits > 8 * i ? bits - 8 * i : 0;
            boundary[i] = zeros >= 8 ? 0 : static_cast<uint8_t>(0xff >> zeros);
        }
    }

    std::string boundaryHex() const { return dev::toHex(boundary, sizeof boundary, 2, dev::HexPrefix::Add); }

    // Empty when the share holds, else why not. The last three parameters are
    // the nonce, the header and the mix hash in both dialects that send them.
    std::string check(const nlohmann::json& params) const {
        if (!params.is_array() || params.size() < 3) return "no nonce, header and mix hash";
        const size_t n = params.size();
        for (size_t i = n - 3; i < n; ++i)
            if (!params[i].is_string()) return "a parameter is not text";
        const dev::bytes nonce = dev::fromHex(params[n - 3].get<std::string>());
        const dev::bytes header = dev::fromHex(params[n - 2].get<std::string>());
        const dev::bytes mix = dev::fromHex(params[n - 1].get<std::string>());
        if (nonce.size() != 8 || header.size() != 32 || mix.size() != 32) return "a value has the wrong length";
        if (params[n - 2].get<std::string>() != kHeader) return "not the job's header";
        uint64_t nonceValue = 0;
        for (uint8_t b : nonce) nonceValue = (nonceValue << 8) | b;
        const auto h = vashtest::hashFromHex<ethash_hash256>(params[n - 2].get<std::string>());
        const ethash::result r = ethash::hash(*context, h, nonceValue);
        if (std::memcmp(r.mix_hash.bytes, mix.data(), 32) != 0) return "wrong mix hash";
        if (std::memcmp(r.final_hash.bytes, boundary, 32) > 0) return "above the boundary";
        return {};
    }

    std::vector<std::string> answer(const std::string& line) {
        const nlohmann::json request = nlohmann::json::parse(line, nullptr, false);
        if (!request.is_object() || !request.contains("id")) return {};
        const std::string id = request["id"].dump();
        const std::string method = request.value("method", "");
        std::vector<std::string> answers;
        if (method == "mining.submit" || method == "eth_submitWork") {
            const std::string why = check(request.value("params", nlohmann::json()));
            if (why.empty()) {
                ++verified;
                answers.push_back(R"({"id":)" + id + R"(,"result":true,"error":null})");
            } else {
                std::lock_guard<std::mutex> lock(mu);
                refusals.push_back(why + ": " + line);
                answers.push_back(R"({"id":)" + id + R"(,"result":false,"error":"Low difficulty share"})");
            }
            return answers;
        }
        answers.push_back(R"({"id":)" + id + R"(,"result":true,"error":null})");
        if (method == "mining.authorize" || method == "eth_submitHashrate")
            answers.push_back(R"({"id":0,"method":"mining.notify","params":[")" + kJobId + R"(",")" + kHeader +
                              R"(",")" + kEpoch0Seed + R"(",")" + boundaryHex() + R"("]})");
        return answers;
    }
};

}  // namespace

int main(int argc, char** argv) {
    const unsigned long bits = argc == 2 ? std::strtoul(argv[1], nullptr, 10) : 0;
    if (bits == 0 || bits > 64) {
        std::fprintf(stderr, "usage: %s BITS (1 to 64)\n", argv[0]);
        return 2;
    }
    Checker checker(static_cast<unsigned>(bits));
    if (!checker.context) {
        std::fprintf(stderr, "cannot make the light cache of epoch 0\n");
        return 1;
    }
    pooltest::StratumTestServer server([&checker](size_t, const std::string& line) { return checker.answer(line); });
    if (server.port() == 0) {
        std::fprintf(stderr, "cannot listen on 127.0.0.1\n");
        return 1;
    }
    std::printf("listening %u\n", static_cast<unsigned>(server.port()));
    std::fflush(stdout);

    char c;
    while (::read(STDIN_FILENO, &c, 1) > 0) {
    }
    std::lock_guard<std::mutex> lock(checker.mu);
    std::printf("verified %d refused %zu\n", checker.verified.load(), checker.refusals.size());
    for (const std::string& text : checker.refusals) std::printf("refused: %s\n", text.c_str());
    return 0;
}
