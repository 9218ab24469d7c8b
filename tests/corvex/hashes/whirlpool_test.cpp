/*
 * Tests three Whirlpool variants that share WhirlpoolContext and whirlpoolInit and differ only in
 * their update and close functions. The final variant is checked against published digests and
 * against the system OpenSSL. The two early variants are checked against frozen answers. All three
 * are checked for pieces against whole-message hashing. ours runs one variant's update over a cut
 * list and returns the full 64-byte digest as hex. The last test reads the context after close to
 * show what close leaves in it.
 */
#include <gtest/gtest.h>

#include <cstring>

#include <openssl/evp.h>
#include <openssl/provider.h>

#include "corvex/hashes/whirlpool.h"
#include "hash_check.h"

using namespace hashes;
using hashcheck::toHex;

namespace {

// One Whirlpool variant: a name printed on failure, plus its update and close functions.
struct Version
{
    const char *name;
    void (*update)(WhirlpoolContext *, const void *, size_t);
    void (*close)(WhirlpoolContext *, void *);
};

const Version kFinal = {"final", whirlpoolUpdate, whirlpoolClose};
const Version kZero = {"0", whirlpool0Update, whirlpool0Close};
const Version kOne = {"1", whirlpool1Update, whirlpool1Close};

// Every variant starts from whirlpoolInit, and an empty cut list means the whole message in one
// update.
std::string ours(const Version &v, const std::vector<uint8_t> &msg, const std::vector<size_t> &cuts = {})
{
    WhirlpoolContext ctx;
    whirlpoolInit(&ctx);
    hashcheck::feed(msg, cuts.empty() ? std::vector<size_t>{msg.size()} : cuts,
                    [&](const uint8_t *p, size_t n) { v.update(&ctx, p, n); });
    uint8_t out[64];
    v.close(&ctx, out);
    return toHex(out, 64);
}

const std::string kFox = "The quick brown fox jumps over the lazy dog";

} // namespace

TEST(Whirlpool, PublishedAnswers)
{
    struct Case { const Version *v; std::vector<uint8_t> msg; const char *digest; };
    const Case cases[] = {
        {&kFinal, {}, "19fa61d75522a4669b44e39c1d2e1726c530232130d407f89afee0964997f7a73e83be698b288febcf88e3e03c4f0757ea8964e59b63d93708b138cc42a66eb3"},
        {&kFinal, hashcheck::bytes("a"), "8aca2602792aec6f11a67206531fb7d7f0dff59413145e6973c45001d0087b42d11bc645413aeff63a42391a39145a591a92200d560195e53b478584fdae231a"},
        {&kFinal, hashcheck::bytes("abc"), "4e2448a4c6f486bb16b6562c73b4020bf3043e3a731bce721ae1b303d97e6d4c7181eebdb6c57e277d0e34957114cbd6c797fc9d95d8b582d225292076d4eef5"},
        {&kFinal, hashcheck::bytes("message digest"), "378c84a4126e2dc6e56dcc7458377aac838d00032230f53ce1f5700c0ffb4d3b8421557659ef55c106b4b52ac5a4aaa692ed920052838f3362e86dbd37a8903e"},
        {&kFinal, hashcheck::bytes("Hello Whirlpool"), "8eaccdc136903c458ea0b1376be2a5fc9dc5b8ce8892a3b4f43366e2610c206ca373816495e63db0fff2ff25f75aa7162f332c9f518c3036456502a8414d300a"},
        {&kFinal, hashcheck::bytes("Beispielklartext"), "db5a79ffacea21784b5055ab99e7d15e4fb843cd17bd517d953c21a595a1535f1d828023be2d0d3e52f00474d2631f163f91e2a83b3f8a282f792829debbf5b2"},
        {&kOne, hashcheck::bytes(kFox), "3ccf8252d8bbb258460d9aa999c06ee38e67cb546cffcf48e91f700f6fc7c183ac8cc3d3096dd30a35b01f4620a1e3a20d79cd5168544d9e1b7cdf49970e87f1"},
        {&kOne, {}, "470f0409abaa446e49667d4ebe12a14387cedbd10dd17b8243cad550a089dc0feea7aa40f6c2aaab71c6ebd076e43c7cfca0ad32567897dcb5969861049a0f5a"},
        {&kZero, hashcheck::bytes(kFox), "4f8f5cb531e3d49a61cf417cd133792ccfa501fd8da53ee368fed20e5fe0248c3a0b64f98a6533cee1da614c3a8ddec791ff05fee6d971d57c1348320f4eb42d"},
        {&kZero, {}, "b3e1ab6eaf640a34f784593f2074416accd3b8e62c620175fca0997b1ba2347339aa0d79e754c308209ea36811dfa40c1c32f1a2b9004725d987d3635165d3c8"},
        {&kZero, hashcheck::bytes("abc"), "54ee18b0bbd4dd38a211699f2829793156e5842df502a2a25995c6c541f28cc050ff57d4af772dee7cedcc4c34c3b8ec06446c6657f2f36c2c06464399879b86"},
    };
    // On a mismatch the variant's name and the message length are printed.
    for (const auto &c : cases) {
        EXPECT_EQ(c.digest, ours(*c.v, c.msg)) << c.v->name << " " << c.msg.size();
    }
}

// Whirlpool-0 and Whirlpool-1 of pattern(len) from an independent
// implementation, frozen (one-block messages only).
TEST(Whirlpool, EarlyVersionsIndependentAnswers)
{
    struct Case { const Version *v; size_t len; const char *digest; };
    const Case cases[] = {
        {&kZero, 1, "70b0d9be440c1f2ee4f0b83b3909a55201e8a837b0ccf4257230f2ea4127fe45f3786805e3e5ff89c5dd2e3fe2abd265b1b77fb07c8d09859e6edb77bb616d7f"},
        {&kZero, 16, "ec11f92891348a1d558dad83884068300f821e81fc9af82576090a49230c432b24b26e8775e539f76360c3e63fbd0a25d55149bc4156ff2a6104015105a9d338"},
        {&kZero, 31, "1400e85bc494e2d9b04c5ee95c7eb2095cd45ad68abaedd094707f588633bdff8411e1ca73224bda3de3e8af662ef417cf337000bbb9422f05602b4f661dbd69"},
        {&kOne, 1, "7162436554478d710946634c2a8e919dd312af36c13675b160cfcfc523f6bad86b5b454999f3316579506c2ee2b5ff8b36f0196ad2d139e7841cf8fca550f63b"},
        {&kOne, 16, "f4e8ee62a1c3e8aa1a188335f16d94fecbdf2803a883e5fa327113c87f8675ca3f867028e1f5543798bfb8cbe98f2713e34419ef1a6a1bb3625521a9963d2485"},
        {&kOne, 31, "6740a4a36b710c4db73d6a61ce2f806dde89e4ec795f401f4c116f8b2322b7b06cd8ff0cf27b5db52e86ea58b7733508754fa6bd65143a99e6cc2988e8afd18a"},
    };
    // Each early variant is checked at 1, 16 and 31 bytes.
    for (const auto &c : cases) {
        EXPECT_EQ(c.digest, ours(*c.v, hashcheck::pattern(c.len))) << c.v->name << " " << c.len;
    }
}

// Every length over three blocks (31/32 and 63/64 decide one or two final
// blocks), whole and cut at every point, against the system library.
TEST(Whirlpool, MatchesOpenSslWholeAndInPieces)
{
    // Once any provider is loaded explicitly, OpenSSL no longer loads the default one by itself,
    // so both are loaded; WHIRLPOOL comes from the legacy one.
    OSSL_PROVIDER *legacy = OSSL_PROVIDER_load(nullptr, "legacy");
    OSSL_PROVIDER *defaults = OSSL_PROVIDER_load(nullptr, "default");
    EVP_MD *md = EVP_MD_fetch(nullptr, "WHIRLPOOL", nullptr);
    // Without the legacy provider the fetch gives null, and the test stops here with the message
    // below.
    ASSERT_NE(nullptr, md) << "OpenSSL legacy provider with WHIRLPOOL is needed";
    for (size_t len = 0; len <= 200; ++len) {
        const auto msg = hashcheck::pattern(len);
        uint8_t want[64];
        unsigned n = 0;
        // EVP_Digest returns 1 on success and writes the digest length to n. want holds the
        // 64-byte digest that every split is compared with.
        ASSERT_EQ(1, EVP_Digest(msg.data(), msg.size(), want, &n, md, nullptr));
        for (const auto &cuts : hashcheck::splits(len)) {
            // Every cut list for this length must reproduce the library's digest.
            ASSERT_EQ(toHex(want, 64), ours(kFinal, msg, cuts)) << len;
        }
    }
    // The fetched digest is freed before the providers it came from are unloaded.
    EVP_MD_free(md);
    OSSL_PROVIDER_unload(legacy);
    OSSL_PROVIDER_unload(defaults);
}

TEST(Whirlpool, EarlyVersionsSplitLikeTheWholeMessage)
{
    for (const Version *v : {&kZero, &kOne}) {
        // Lengths on both sides of 32 and 64 bytes, plus a 130-byte message.
        for (size_t len : {31, 32, 63, 64, 65, 130}) {
            const auto msg = hashcheck::pattern(len);
            const std::string whole = ours(*v, msg);
            for (const auto &cuts : hashcheck::splits(len)) {
                ASSERT_EQ(whole, ours(*v, msg, cuts)) << v->name << " " << len;
            }
        }
    }
}

// Close keeps the final chaining value and count; init starts over.
TEST(Whirlpool, InitAfterCloseStartsANewMessage)
{
    WhirlpoolContext ctx;
    uint8_t first[64], second[64];
    whirlpoolInit(&ctx);
    whirlpoolUpdate(&ctx, "abc", 3);
    whirlpoolClose(&ctx, first);
    // Close's output equals ctx.state, the last chaining value, and count still holds the 3 bytes
    // fed.
    EXPECT_EQ(0, memcmp(first, ctx.state, 64));
    EXPECT_EQ(3u, ctx.count);
    // Init must clear both the state and the count, so the same message gives the same digest
    // again.
    whirlpoolInit(&ctx);
    whirlpoolUpdate(&ctx, "abc", 3);
    whirlpoolClose(&ctx, second);
    EXPECT_EQ(toHex(first, 64), toHex(second, 64));
}
