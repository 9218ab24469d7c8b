/*
 * Checks the argon2 namespace code against libargon2, used as an oracle: the RFC 9106 tags, a
 * table of parameter combinations, encoded strings, decoding rules, parameter checks and their
 * messages, caller-supplied memory, fill-only runs, the clearing flags and the debug dump,
 * implementation selection and the AVX2 block fill. ours() and reference() build each library's
 * context from the same Params, so their hex outputs can be compared directly. ours runs with as
 * many threads as lanes and the reference with one thread, so the tag must not depend on the
 * thread count.
 */
#include "corvex/randomx/argon2.h"
#include "corvex/randomx/argon2_core.h"
#include "corvex/randomx/argon2_impl.h"
#include "corvex/randomx/blake2.h"
#include "corvex/test_hex.h"

#include <argon2.h>   // the reference library, as an independent oracle
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

using corvex::test::toHex;

namespace {

// Byte pattern seed + 31*i, truncated to 8 bits; n = 0 gives an empty vector, which the table uses
// for an empty password.
std::vector<uint8_t> bytes(size_t n, uint8_t seed)
{
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; ++i) {
        v[i] = uint8_t(seed + i * 31);
    }
    return v;
}

// type is stored as an integer and cast to each library's own enum; an empty secret or ad becomes
// a null pointer with length 0.
struct Params
{
    uint32_t type, version, lanes, passes, mCost, outlen;
    std::vector<uint8_t> pwd, salt, secret, ad;
};

std::vector<uint8_t> ours(Params &p)
{
    std::vector<uint8_t> out(p.outlen);
    argon2::Argon2_Context c = {};
    c.out       = out.data();
    c.outlen    = p.outlen;
    c.pwd       = p.pwd.data();
    c.pwdlen    = uint32_t(p.pwd.size());
    c.salt      = p.salt.data();
    c.saltlen   = uint32_t(p.salt.size());
    c.secret    = p.secret.empty() ? nullptr : p.secret.data();
    c.secretlen = uint32_t(p.secret.size());
    c.ad        = p.ad.empty() ? nullptr : p.ad.data();
    c.adlen     = uint32_t(p.ad.size());
    c.t_cost    = p.passes;
    c.m_cost    = p.mCost;
    c.lanes     = p.lanes;
    c.threads   = p.lanes;
    c.version   = p.version;
    // EXPECT records a failure but still returns out, so the caller's comparison reports the
    // mismatch too.
    EXPECT_EQ(argon2::argon2_ctx(&c, argon2::Argon2_type(p.type)), argon2::ARGON2_OK);
    return out;
}

std::vector<uint8_t> reference(Params &p)
{
    std::vector<uint8_t> out(p.outlen);
    argon2_context c = {};
    c.out       = out.data();
    c.outlen    = p.outlen;
    c.pwd       = p.pwd.data();
    c.pwdlen    = uint32_t(p.pwd.size());
    c.salt      = p.salt.data();
    c.saltlen   = uint32_t(p.salt.size());
    c.secret    = p.secret.empty() ? nullptr : p.secret.data();
    c.secretlen = uint32_t(p.secret.size());
    c.ad        = p.ad.empty() ? nullptr : p.ad.data();
    c.adlen     = uint32_t(p.ad.size());
    c.t_cost    = p.passes;
    c.m_cost    = p.mCost;
    c.lanes     = p.lanes;
    // Single-threaded, in contrast to ours(), so the table also shows that threading does not
    // change the tag.
    c.threads   = 1;
    c.version   = p.version;
    c.flags     = ARGON2_DEFAULT_FLAGS;
    EXPECT_EQ(argon2_ctx(&c, argon2_type(p.type)), ARGON2_OK);
    return out;
}

argon2::Argon2_Context basicContext(uint8_t *out, uint8_t *pwd, uint8_t *salt)
{
    // A minimal valid context: 32-byte tag, 8-byte password, 16-byte salt, 1 pass, m_cost 64, 1
    // lane, version 0x13. Each check case changes only one or two fields of it.
    argon2::Argon2_Context c = {};
    c.out     = out;
    c.outlen  = 32;
    c.pwd     = pwd;
    c.pwdlen  = 8;
    c.salt    = salt;
    c.saltlen = 16;
    c.t_cost  = 1;
    c.m_cost  = 64;
    c.lanes   = 1;
    c.threads = 1;
    c.version = 0x13;
    return c;
}

} // namespace

TEST(Argon2, Rfc9106Vectors)
{
    struct Vector
    {
        argon2::Argon2_type type;
        const char *tag;
    };
    const Vector vectors[] = {
        {argon2::Argon2_d, "512b391b6f1162975371d30919734294f868e3be3984f3c1a13a4db9fabe4acb"},
        {argon2::Argon2_i, "c814d9d1dc7f37aa13f0d77f2494bda1c8de6b016dd388d29952a4c4672b6ce8"},
        {argon2::Argon2_id, "0d640df58d78766c08c037a34a8b53c9d01ef0452d75b65eb52520e96b01e659"},
    };
    for (const auto &v : vectors) {
        // Version 0x13, 4 lanes, 3 passes, m_cost 32, a 32-byte tag, and a password, salt, secret
        // and ad of 32, 16, 8 and 12 repeated bytes.
        Params p{uint32_t(v.type), 0x13, 4, 3, 32, 32, std::vector<uint8_t>(32, 1), std::vector<uint8_t>(16, 2),
                 std::vector<uint8_t>(8, 3), std::vector<uint8_t>(12, 4)};
        EXPECT_EQ(toHex(ours(p)), v.tag) << v.type;
    }
}

// Versions, types, lanes 1-8, passes 1-4, small memories and tag lengths 4-200 against libargon2.
TEST(Argon2, MatchesReferenceLibraryOnTable)
{
    // Tag lengths on both sides of 32 and 64, from 4 up to 200.
    const uint32_t outlens[] = {4, 31, 32, 64, 65, 100, 128, 200};
    unsigned n = 0;
    for (uint32_t version : {0x10u, 0x13u}) {
        for (uint32_t type = 0; type < 3; ++type) {
            for (uint32_t lanes = 1; lanes <= 8; ++lanes) {
                for (uint32_t passes = 1; passes <= 4; ++passes, ++n) {
                    // n runs 0..191 over 2 versions × 3 types × 8 lane counts × 4 pass counts.
                    // mCost is at least 8 per lane plus (7n mod 40); for example n = 5 (version
                    // 0x10, type 0, 2 lanes, 2 passes) gives 16 + 35 = 51. A secret is added when
                    // n % 3 == 0 and ad when n % 4 == 0.
                    Params p{type, version, lanes, passes, 8 * lanes + (n * 7) % 40, outlens[n % 8],
                             bytes(n % 40, uint8_t(n)), bytes(8 + n % 9, uint8_t(n + 1)),
                             n % 3 == 0 ? bytes(n % 17 + 1, 5) : std::vector<uint8_t>(),
                             n % 4 == 0 ? bytes(n % 13 + 1, 9) : std::vector<uint8_t>()};
                    // ASSERT stops at the first differing combination, and the message names its
                    // parameters.
                    ASSERT_EQ(toHex(ours(p)), toHex(reference(p)))
                        << "version " << version << " type " << type << " lanes " << lanes << " passes " << passes
                        << " m " << p.mCost << " outlen " << p.outlen;
                }
            }
        }
    }
}

TEST(Argon2, EncodedStringsBothWays)
{
    const auto pwd  = bytes(12, 3);
    const auto salt = bytes(16, 7);
    for (uint32_t type = 0; type < 3; ++type) {
        for (uint32_t version : {0x10u, 0x13u}) {
            char mine[256];
            char theirs[256];
            // t = 2, m = 64, p = 2 and a 33-byte tag with a null raw output, so only the encoded
            // string is produced.
            ASSERT_EQ(argon2::argon2_hash(2, 64, 2, pwd.data(), pwd.size(), salt.data(), salt.size(), nullptr, 33,
                                          mine, sizeof(mine), argon2::Argon2_type(type), version),
                      0);
            ASSERT_EQ(argon2_hash(2, 64, 2, pwd.data(), pwd.size(), salt.data(), salt.size(), nullptr, 33, theirs,
                                  sizeof(theirs), argon2_type(type), argon2_version(version)),
                      0);
            EXPECT_STREQ(mine, theirs);
            // argon2_encodedlen counts the terminator, hence strlen + 1.
            EXPECT_EQ(strlen(mine) + 1,
                      argon2::argon2_encodedlen(2, 64, 2, uint32_t(salt.size()), 33, argon2::Argon2_type(type)));

            // Each library verifies the other's string; dropping the last password byte must give
            // a mismatch and not a decoding error.
            EXPECT_EQ(argon2_verify(mine, pwd.data(), pwd.size(), argon2_type(type)), ARGON2_OK);
            EXPECT_EQ(argon2::argon2_verify(theirs, pwd.data(), pwd.size(), argon2::Argon2_type(type)), 0);
            EXPECT_EQ(argon2::argon2_verify(theirs, pwd.data(), pwd.size() - 1, argon2::Argon2_type(type)),
                      argon2::ARGON2_VERIFY_MISMATCH);
        }
    }

}

TEST(Argon2, DecodingRules)
{
    char encoded[128];
    ASSERT_EQ(argon2::argon2_hash(2, 64, 1, "pass", 4, "saltsalt", 8, nullptr, 16, encoded, sizeof(encoded),
                                  argon2::Argon2_id, 0x10),
              0);
    const std::string v10(encoded);
    // Version 0x10 is written as "v=16".
    ASSERT_EQ(v10.substr(0, 15), "$argon2id$v=16$");

    // Without "$v=" the version is 0x10, so the same tag verifies.
    const std::string noVersion = "$argon2id" + v10.substr(v10.find("$m="));
    EXPECT_EQ(argon2::argon2id_verify(noVersion.c_str(), "pass", 4), 0);
    EXPECT_EQ(argon2id_verify(noVersion.c_str(), "pass", 4), ARGON2_OK);

    auto replaced = [&](const std::string &from, const std::string &to) {
        std::string s = v10;
        s.replace(s.find(from), from.size(), to);
        return s;
    };
    // Each string must fail to decode: leading zeros in m or t, an m of 2^32, an empty m, trailing
    // junk, the type changed to argon2i while verifying as id, m and t in swapped order, and the
    // empty string.
    const std::string rejected[] = {
        replaced("m=64", "m=064"),
        replaced("t=2", "t=02"),
        replaced("m=64", "m=4294967296"),
        replaced("m=64", "m="),
        v10 + "x",
        "$argon2i" + v10.substr(9),
        replaced("$m=64,t=2", "$t=2,m=64"),
        std::string(""),
    };
    for (const auto &s : rejected) {
        EXPECT_EQ(argon2::argon2id_verify(s.c_str(), "pass", 4), argon2::ARGON2_DECODING_FAIL) << s;
    }
    // A null string is a decoding failure, not a parameter error.
    EXPECT_EQ(argon2::argon2id_verify(nullptr, "pass", 4), argon2::ARGON2_DECODING_FAIL);
    // Type 3 is outside the three known types.
    EXPECT_EQ(argon2::argon2_verify(v10.c_str(), "pass", 4, argon2::Argon2_type(3)), argon2::ARGON2_INCORRECT_TYPE);

    // Leftover bits in the last salt character: "c2FsdHNhbHQ" ends in Q (low 2 bits 0); R sets one.
    const std::string salt = "c2FsdHNhbHQ";
    ASSERT_NE(v10.find(salt), std::string::npos);
    EXPECT_EQ(argon2::argon2id_verify(replaced(salt, "c2FsdHNhbHR").c_str(), "pass", 4), argon2::ARGON2_DECODING_FAIL);
    // A salt of 7 bytes decodes but fails the context check.
    EXPECT_EQ(argon2::argon2id_verify(replaced(salt, "c2FsdHNhbA").c_str(), "pass", 4), argon2::ARGON2_SALT_TOO_SHORT);
    // p=0 decodes, then fails the lane check.
    EXPECT_EQ(argon2::argon2id_verify(replaced("p=1", "p=0").c_str(), "pass", 4), argon2::ARGON2_LANES_TOO_FEW);

    // A buffer one byte short fails to encode.
    const size_t need = argon2::argon2_encodedlen(2, 64, 1, 8, 16, argon2::Argon2_id);
    std::vector<char> small(need - 1);
    EXPECT_EQ(argon2::argon2_hash(2, 64, 1, "pass", 4, "saltsalt", 8, nullptr, 16, small.data(), small.size(),
                                  argon2::Argon2_id, 0x13),
              argon2::ARGON2_ENCODING_FAIL);
    std::vector<char> exact(need);
    EXPECT_EQ(argon2::argon2_hash(2, 64, 1, "pass", 4, "saltsalt", 8, nullptr, 16, exact.data(), exact.size(),
                                  argon2::Argon2_id, 0x13),
              0);
}

// The checks both libraries make give the same codes and messages.
TEST(Argon2, ChecksAndMessagesMatchReference)
{
    uint8_t out[32];
    uint8_t pwd[8]   = {};
    uint8_t salt[16] = {};
    using Mutate     = void (*)(argon2::Argon2_Context &);
    // Each case breaks one parameter rule or callback pairing; the reference's code for the same
    // context becomes the expected value.
    const Mutate cases[] = {
        [](argon2::Argon2_Context &c) { c.pwd = nullptr; },
        [](argon2::Argon2_Context &c) { c.salt = nullptr; },
        [](argon2::Argon2_Context &c) { c.salt = nullptr, c.saltlen = 0; },
        [](argon2::Argon2_Context &c) { c.saltlen = 7; },
        [](argon2::Argon2_Context &c) { c.secretlen = 3; },
        [](argon2::Argon2_Context &c) { c.adlen = 3; },
        [](argon2::Argon2_Context &c) { c.m_cost = 7; },
        [](argon2::Argon2_Context &c) { c.m_cost = 8, c.lanes = 2, c.threads = 2; },
        [](argon2::Argon2_Context &c) { c.t_cost = 0; },
        [](argon2::Argon2_Context &c) { c.lanes = 0; },
        [](argon2::Argon2_Context &c) { c.lanes = 0x1000000, c.m_cost = 0xFFFFFFFF; },
        [](argon2::Argon2_Context &c) { c.threads = 0; },
        [](argon2::Argon2_Context &c) { c.threads = 0x1000000; },
        [](argon2::Argon2_Context &c) { c.allocate_cbk = [](uint8_t **, size_t) { return 0; }; },
        [](argon2::Argon2_Context &c) { c.free_cbk = [](uint8_t *, size_t) {}; },
    };
    for (auto mutate : cases) {
        argon2::Argon2_Context c = basicContext(out, pwd, salt);
        mutate(c);
        argon2_context r = {};
        // The two context structs are separate types, so the fields are copied one by one and the
        // callbacks are cast to the reference's pointer types.
        r.out = c.out, r.outlen = c.outlen, r.pwd = c.pwd, r.pwdlen = c.pwdlen, r.salt = c.salt;
        r.saltlen = c.saltlen, r.secret = c.secret, r.secretlen = c.secretlen, r.ad = c.ad, r.adlen = c.adlen;
        r.t_cost = c.t_cost, r.m_cost = c.m_cost, r.lanes = c.lanes, r.threads = c.threads, r.version = c.version;
        r.allocate_cbk = reinterpret_cast<allocate_fptr>(c.allocate_cbk);
        r.free_cbk     = reinterpret_cast<deallocate_fptr>(c.free_cbk);
        const int expected = argon2_ctx(&r, Argon2_id);
        // Makes sure each case really fails, so that matching codes are not both ARGON2_OK.
        ASSERT_NE(expected, ARGON2_OK);
        EXPECT_EQ(argon2::argon2_ctx(&c, argon2::Argon2_id), expected);
        EXPECT_STREQ(argon2::argon2_error_message(expected), argon2_error_message(expected));
    }
    EXPECT_EQ(argon2::argon2_ctx(nullptr, argon2::Argon2_id), argon2::ARGON2_INCORRECT_PARAMETER);
    argon2::Argon2_Context c = basicContext(out, pwd, salt);
    EXPECT_EQ(argon2::argon2_ctx(&c, argon2::Argon2_type(3)), argon2::ARGON2_INCORRECT_TYPE);

    // Codes 0 down to -35 must give the same text in both libraries.
    for (int code = 0; code >= -35; --code) {
        EXPECT_STREQ(argon2::argon2_error_message(code), argon2_error_message(code)) << code;
    }
    // Codes outside that range give the generic text, and -25 names this library's own context
    // type.
    EXPECT_STREQ(argon2::argon2_error_message(1), "Unknown error code");
    EXPECT_STREQ(argon2::argon2_error_message(-36), "Unknown error code");
    EXPECT_STREQ(argon2::argon2_error_message(-25), "Argon2_Context context is NULL");

    // Length checks of the one-shot form.
    EXPECT_EQ(argon2::argon2_hash(1, 64, 1, "p", 1, "saltsalt", 8, out, 3, nullptr, 0, argon2::Argon2_d, 0x13),
              argon2::ARGON2_OUTPUT_TOO_SHORT);
    // Lengths of 2^32 do not fit in 32 bits, so the tag, password and salt are each rejected as
    // too long.
    EXPECT_EQ(argon2::argon2d_hash_raw(1, 64, 1, "p", 1, "saltsalt", 8, out, size_t(1) << 32),
              argon2::ARGON2_OUTPUT_TOO_LONG);
    EXPECT_EQ(argon2::argon2d_hash_raw(1, 64, 1, "p", size_t(1) << 32, "saltsalt", 8, out, 32),
              argon2::ARGON2_PWD_TOO_LONG);
    EXPECT_EQ(argon2::argon2d_hash_raw(1, 64, 1, "p", 1, "saltsalt", size_t(1) << 32, out, 32),
              argon2::ARGON2_SALT_TOO_LONG);
}

TEST(Argon2, CallerMemory)
{
    uint8_t out[32];
    uint8_t pwd[8]   = {1, 2, 3};
    uint8_t salt[16] = {4, 5, 6};
    // Filled with 0x5A so that any write made by a call that failed its checks would show.
    std::vector<uint8_t> memory(1024 * 1024 + 100, 0x5A);

    argon2::Argon2_Context c = basicContext(out, pwd, salt);
    c.m_cost                 = 1024;
    // m_cost 1024 needs 1024 blocks of 1 KiB; both a smaller buffer and one 100 bytes larger are
    // refused.
    EXPECT_EQ(argon2::argon2_ctx_mem(&c, argon2::Argon2_d, memory.data(), 1000 * 1024),
              argon2::ARGON2_MEMORY_ALLOCATION_ERROR);
    EXPECT_EQ(argon2::argon2_ctx_mem(&c, argon2::Argon2_d, memory.data(), 1024 * 1024 + 100),
              argon2::ARGON2_MEMORY_ALLOCATION_ERROR);
    EXPECT_EQ(memory[0], 0x5A);   // a failed check leaves the memory untouched

    // m_cost 30 with 2 lanes works in 24 blocks.
    EXPECT_EQ(argon2::argon2_memory_size(30, 2), 24u * 1024);
    // m_cost 4 with one lane is sized at 8 blocks, so small costs are raised.
    EXPECT_EQ(argon2::argon2_memory_size(4, 1), 8u * 1024);
    c        = basicContext(out, pwd, salt);
    c.m_cost = 30, c.lanes = 2, c.threads = 2;
    // One block short fails; exactly 24 blocks succeeds, and the tag equals the reference's tag
    // for the same parameters.
    EXPECT_EQ(argon2::argon2_ctx_mem(&c, argon2::Argon2_d, memory.data(), 23 * 1024),
              argon2::ARGON2_MEMORY_ALLOCATION_ERROR);
    EXPECT_EQ(argon2::argon2_ctx_mem(&c, argon2::Argon2_d, memory.data(), 24 * 1024), 0);
    uint8_t ref[32];
    ASSERT_EQ(argon2d_hash_raw(1, 30, 2, pwd, 8, salt, 16, ref, 32), ARGON2_OK);
    EXPECT_EQ(memcmp(out, ref, 32), 0);

    // The worker form with caller memory equals the allocating form.
    uint8_t a[32];
    uint8_t b[32];
    // The caller-memory form uses 256 KiB of the buffer and must equal both the allocating form
    // and the reference.
    ASSERT_EQ(argon2::argon2id_hash_raw_mem(2, 256, 1, pwd, 8, salt, 16, a, 32, memory.data()), 0);
    ASSERT_EQ(argon2::argon2id_hash_raw(2, 256, 1, pwd, 8, salt, 16, b, 32), 0);
    EXPECT_EQ(memcmp(a, b, 32), 0);
    ASSERT_EQ(argon2id_hash_raw(2, 256, 1, pwd, 8, salt, 16, b, 32), ARGON2_OK);
    EXPECT_EQ(memcmp(a, b, 32), 0);
}

// A fill-only run (null out) leaves exactly the memory a normal run computes its tag from: the
// XOR of every lane's last block, put through H', gives the reference library's tag.
TEST(Argon2, FillOnlyLeavesTheTaggedMemory)
{
    for (uint32_t lanes : {1u, 2u, 3u}) {
        // 64 blocks per lane, so each lane spans 64 KiB.
        const uint32_t mCost = 64 * lanes;
        // Eleven characters plus the terminator; only the 11 characters are hashed.
        uint8_t pwd[12]      = "test key 00";
        uint8_t salt[]       = "RandomX\x03";
        std::vector<uint8_t> memory(mCost * 1024);

        argon2::Argon2_Context c = {};
        // out is null but outlen 40 stays set, so the run fills memory and writes no tag.
        c.out = nullptr, c.outlen = 40, c.pwd = pwd, c.pwdlen = 11, c.salt = salt, c.saltlen = 8;
        c.t_cost = 3, c.m_cost = mCost, c.lanes = lanes, c.threads = 1, c.version = 0x13;
        ASSERT_EQ(argon2::argon2_ctx_mem(&c, argon2::Argon2_d, memory.data(), memory.size()), 0);

        // The test reads memory as lanes laid end to end, each laneBytes long.
        const size_t laneBytes = memory.size() / lanes;
        // Starts from lane 0's last block, then XORs in every other lane's last block.
        std::vector<uint8_t> last(memory.begin() + laneBytes - 1024, memory.begin() + laneBytes);
        for (uint32_t l = 1; l < lanes; ++l) {
            for (size_t i = 0; i < 1024; ++i) {
                last[i] ^= memory[l * laneBytes + laneBytes - 1024 + i];
            }
        }
        uint8_t tag[40];
        // H' with a 40-byte output, the tag length the reference is asked for.
        ASSERT_EQ(randomx::blake2b_long(tag, 40, last.data(), 1024), 0);

        uint8_t expected[40];
        argon2_context r = {};
        r.out = expected, r.outlen = 40, r.pwd = pwd, r.pwdlen = 11, r.salt = salt, r.saltlen = 8;
        r.t_cost = 3, r.m_cost = mCost, r.lanes = lanes, r.threads = 1, r.version = 0x13;
        ASSERT_EQ(argon2_ctx(&r, Argon2_d), ARGON2_OK);
        EXPECT_EQ(memcmp(tag, expected, 40), 0) << lanes;
    }
}

TEST(Argon2, ClearFlagsAndDebugDump)
{
    uint8_t out[8];
    uint8_t pwd[4]    = {0xAA, 0xBB, 0xCC, 0xDD};
    uint8_t secret[2] = {7, 8};
    uint8_t salt[8]   = {1, 2, 3, 4, 5, 6, 7, 8};
    argon2::Argon2_Context c = {};
    c.out = out, c.outlen = 8, c.pwd = pwd, c.pwdlen = 4, c.salt = salt, c.saltlen = 8;
    c.secret = secret, c.secretlen = 2, c.t_cost = 1, c.m_cost = 8, c.lanes = 1, c.threads = 1, c.version = 0x13;
    // Both clearing flags and the debug dump are set, so one run checks the wiped inputs and the
    // printed trace.
    c.flags = argon2::FlagClearPassword | argon2::FlagClearSecret | argon2::FlagDebug;

    testing::internal::CaptureStdout();
    ASSERT_EQ(argon2::argon2_ctx(&c, argon2::Argon2_i), 0);
    // Flushes buffered output before capture ends, so the whole dump is read.
    fflush(stdout);
    const std::string dump = testing::internal::GetCapturedStdout();

    // The cleared password and secret have their lengths set to zero and their bytes zeroed.
    EXPECT_EQ(c.pwdlen, 0u);
    EXPECT_EQ(c.secretlen, 0u);
    EXPECT_EQ(pwd[0] | pwd[3] | secret[1], 0);
    EXPECT_NE(dump.find("=======================================\nArgon2i version number 19\n"
                        "=======================================\n"
                        "Memory: 8 KiB, Iterations: 1, Parallelism: 1 lanes, Tag length: 8 bytes\n"
                        "Password[0]: CLEARED\nSalt[8]: 01 02 03 04 05 06 07 08 \nSecret[0]: CLEARED\n"
                        "Associated data[0]: \nPre-hashing digest: "),
              std::string::npos)
        << dump;
    // A dump follows each pass; the first block's first word is shown as "[  0]".
    EXPECT_NE(dump.find("\n After pass 0:\nBlock 0000 [  0]: "), std::string::npos);
    // m_cost 8 gives blocks 0000..0007, and 1024 bytes make 128 words, so the last word is at
    // index 127.
    EXPECT_NE(dump.find("Block 0007 [127]: "), std::string::npos);
    char tagLine[64];
    // The tag line is built from the computed output, so it matches whatever tag the run produced.
    snprintf(tagLine, sizeof(tagLine), "Tag: %02x %02x ", out[0], out[1]);
    EXPECT_NE(dump.find(tagLine), std::string::npos);
}

TEST(Argon2, Implementation)
{
    EXPECT_STREQ(argon2::argon2_impl_name(), "default");
    // Selection by name accepts "DEFAULT" in upper case.
    EXPECT_EQ(argon2::argon2_select_impl_by_name("DEFAULT"), 0);
    argon2::argon2_select_impl();
    EXPECT_STREQ(argon2::argon2_impl_name(), "default");
    EXPECT_STREQ(argon2::argon2_type2string(argon2::Argon2_id, 1), "Argon2id");
    // An unknown type has no name and gives null.
    EXPECT_EQ(argon2::argon2_type2string(argon2::Argon2_type(3), 0), nullptr);
}

TEST(Argon2, MinerSelectionRunsOnce)
{
    EXPECT_TRUE(argon2::implName().isEmpty());
    // The first call selects and returns true; the second returns false, so selection happens
    // once.
    EXPECT_TRUE(argon2::selectImpl());
    EXPECT_FALSE(argon2::selectImpl());
    EXPECT_TRUE(argon2::implName() == "default");
}

// The AVX2 block compression against the plain one, with and without the XOR of the old block,
// and with the output over an input as the address generation does.
TEST(Argon2, VectorBlockFillMatchesThePlainForm)
{
    // Skipped without AVX2, since the vector form cannot run there.
    if (!argon2::hasAvx2()) {
        GTEST_SKIP() << "no AVX2 on this processor";
    }
    std::mt19937_64 rng(7);
    argon2::Block prev, ref, next;
    for (int round = 0; round < 4; ++round) {
        for (auto *b : {&prev, &ref, &next}) {
            // Fresh random words for all three blocks in each of the four rounds.
            for (uint64_t &w : b->v) {
                w = rng();
            }
        }
        for (bool withXor : {false, true}) {
            // Both forms start from the same copy of next, once overwriting it and once XORing
            // into it.
            argon2::Block plain = next, fast = next;
            argon2::fillBlockPlain(&prev, &ref, &plain, withXor);
            argon2::fillBlockAvx2(&prev, &ref, &fast, withXor);
            EXPECT_EQ(0, memcmp(&plain, &fast, sizeof(plain))) << round << " " << withXor;
        }
        // Output over the reference input: ref is both read and written in one call.
        argon2::Block plain = ref, fast = ref;
        argon2::fillBlockPlain(&prev, &plain, &plain, false);
        argon2::fillBlockAvx2(&prev, &fast, &fast, false);
        EXPECT_EQ(0, memcmp(&plain, &fast, sizeof(plain))) << round << " in place";
    }
}
