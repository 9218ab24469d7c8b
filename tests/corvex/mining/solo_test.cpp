// The corvex program mining solo: a daemon entry against the loopback node,
// which accepts a block only when it is its template with the nonce filled
// in, its hash (the node's own RandomX in light mode) meets the template's
// difficulty and, for Wownero, its miner signature verifies.

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <regex>
#include <string>

#include "../chain/CryptoNoteFixtures.h"
#include "../node/NodeTestServer.h"
#include "MinerProcess.h"
#include "PowHasher.h"
#include "corvex/chain/BlockTemplateData.h"

using namespace corvex;
using namespace corvex::test;
using std::chrono::seconds;

namespace {

// Low, so that two blocks come within minutes at the interpreter's speed on
// a busy machine (under 1 H/s): a miner that submits hashes above the
// target still has most of them rejected.
constexpr uint64_t kDifficulty = 6;

const char *const kMoneroWallet =
    "44AFFq5kSiGBoZ4NMDwYtN18obc8AemS33DBLWs3H7otXft3XjrpDtQGv7SqSsaBYBb98uNbr2VBBEt7f2wfn3RVGQBEP3A";


// Runs corvex on the node until it has accepted two blocks, then stops it;
// every line the miner wrote. signs: the Wownero wallet whose signature
// each block must carry.
std::vector<std::string> mineBlocks(NodeTestServer &node, const Coin &coin, const char *algo, const std::string &wallet,
                                    std::vector<std::string> extra, const WowneroWallet *signs = nullptr)
{
    PowHasher hasher(algo, Bytes(32, 0x55));   // the node's seed hash
    node.setBlockCheck([&hasher, coin, signs](const Bytes &block) {
        BlockTemplateData data;
        std::vector<uint8_t> hashing;
        if (!data.parse(block, coin, true) || (signs && !signs->signs(block))) {
            return false;
        }
        data.hashingBlob(hashing);
        uint8_t hash[32];
        hasher.hash(hashing, 3000000, hash);
        return PowHasher::meets(hash, kDifficulty);
    });

    std::vector<std::string> args = { corvexPath(), "-o", "127.0.0.1:" + std::to_string(node.port()), "--daemon",
                                      "-u", wallet, "-a", algo, "--randomx-mode=light", "-t", "2", "--no-color" };
    args.insert(args.end(), extra.begin(), extra.end());
    MinerProcess miner(args);

    EXPECT_TRUE(miner.waitForLine(std::regex(std::string(R"(net +new job from 127\.0\.0\.1:\d+ diff 6 algo )") + algo +
                                             R"( height 3000000)"),
                                  seconds(120)))
        << miner.text();
    EXPECT_TRUE(miner.waitForLines(std::regex(R"(cpu +accepted \(\d+/0\) diff 6 \(\d+ ms\))"), 2, seconds(480)))
        << miner.text();
    EXPECT_EQ(miner.stop(SIGTERM, seconds(30)), 0) << miner.text();

    EXPECT_GE(node.submitted().size(), 2u);
    EXPECT_EQ(node.rejected(), 0u);
    node.setBlockCheck(nullptr);
    return miner.lines();
}

} // namespace


TEST(CorvexSolo, FindsBlocksTheNodeAccepts)
{
    NodeTestServer node;
    node.setTemplate(TemplateBuilder().build(), kDifficulty);
    mineBlocks(node, Coin(Coin::MONERO), "rx/0", kMoneroWallet, {});
    EXPECT_GE(node.count("getblocktemplate"), 1u);
}


// The template asks for a miner signature: the workers sign every blob they
// hash with the key pair derived from the spend key, which never shows.
TEST(CorvexSolo, WowneroBlocksCarryTheWorkersSignature)
{
    WowneroWallet wallet;
    NodeTestServer node;
    node.setTemplate(wallet.builder.build(), kDifficulty, true);

    const std::vector<std::string> lines = mineBlocks(node, Coin(Coin::WOWNERO), "rx/wow", wallet.address,
                                                      { "--spend-secret-key=" + wallet.spendHex() }, &wallet);
    for (const std::string &line : lines) {
        EXPECT_EQ(line.find(wallet.spendHex()), std::string::npos) << line;
    }
}
