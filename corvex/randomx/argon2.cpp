/*
 * Provides the public Argon2 entry points. Type-specific wrappers funnel into argon2_hash, which
 * checks the lengths, hashes into a scratch buffer through argon2_ctx, then copies and/or encodes
 * the result. Verification decodes an encoded string into a context, hashes the password again and
 * compares the two hashes without early exit. The file also maps error codes to messages and
 * computes encoded and memory sizes. It can pick a segment-fill implementation by timing
 * candidates, but the candidate list is empty, so selectedImpl is left as it is.
 */
#include "corvex/randomx/argon2.h"

#include "corvex/randomx/argon2_core.h"
#include "corvex/randomx/argon2_encoding.h"

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <strings.h>

namespace argon2 {

namespace {

// The lengths end up in 32-bit context fields, so anything above this bound is rejected before it
// can be narrowed.
constexpr uint64_t MaxLength = 0xFFFFFFFFULL;

// Candidates beside the portable fill; none on this platform.
const Implementation *const candidates[] = {nullptr};
// With a count of 0, the loops in argon2_select_impl and argon2_select_impl_by_name never run; the
// nullptr entry only keeps the array non-empty.
constexpr size_t candidateCount          = 0;

// Differences are ORed with no early exit, so the time taken depends only on length. For d == 0, d
// - 1 is -1 as an int, the shift keeps -1, and the & 1 gives 1, so the result is 0. For any d from
// 1 to 255 the shift gives 0, so the result is -1.
int constantTimeCompare(const uint8_t *a, const uint8_t *b, size_t length)
{
    uint8_t d = 0;
    for (size_t i = 0; i < length; ++i) {
        d |= uint8_t(a[i] ^ b[i]);
    }
    return int((1 & ((d - 1) >> 8)) - 1);   // 0 when equal, -1 otherwise
}

// Counts decimal digits, with 0 counting as one digit; 4096 gives 4.
size_t decimalLength(uint32_t value)
{
    size_t n = 1;
    while (value >= 10) {
        value /= 10;
        ++n;
    }
    return n;
}

// The memset leaves every field not set here as null or zero, which covers secret, associated
// data, allocators and flags. lanes and threads both take parallelism, and the lengths are
// narrowed to 32 bits.
Argon2_Context makeContext(uint32_t t_cost, uint32_t m_cost, uint32_t parallelism, const void *pwd, size_t pwdlen,
                           const void *salt, size_t saltlen, void *out, size_t outlen, uint32_t version)
{
    Argon2_Context ctx;
    memset(&ctx, 0, sizeof(ctx));
    ctx.out     = static_cast<uint8_t *>(out);
    ctx.outlen  = uint32_t(outlen);
    ctx.pwd     = static_cast<uint8_t *>(const_cast<void *>(pwd));
    ctx.pwdlen  = uint32_t(pwdlen);
    ctx.salt    = static_cast<uint8_t *>(const_cast<void *>(salt));
    ctx.saltlen = uint32_t(saltlen);
    ctx.t_cost  = t_cost;
    ctx.m_cost  = m_cost;
    ctx.lanes   = parallelism;
    ctx.threads = parallelism;
    ctx.version = version;
    return ctx;
}

} // namespace

// Null memory with size 0 lets argon2_ctx_mem use memory it obtains for itself.
int argon2_ctx(Argon2_Context *context, Argon2_type type) { return argon2_ctx_mem(context, type, nullptr, 0); }

int argon2d_ctx(Argon2_Context *context) { return argon2_ctx(context, Argon2_d); }

int argon2i_ctx(Argon2_Context *context) { return argon2_ctx(context, Argon2_i); }

int argon2id_ctx(Argon2_Context *context) { return argon2_ctx(context, Argon2_id); }

int argon2id_hash_raw_mem(uint32_t t_cost, uint32_t m_cost, uint32_t parallelism, const void *pwd, size_t pwdlen,
                          const void *salt, size_t saltlen, void *hash, size_t hashlen, void *memory)
{
    Argon2_Context ctx =
        makeContext(t_cost, m_cost, parallelism, pwd, pwdlen, salt, saltlen, hash, hashlen, ARGON2_VERSION_13);
    // The caller's memory must hold m_cost blocks of BlockSize bytes each.
    return argon2_ctx_mem(&ctx, Argon2_id, memory, size_t(m_cost) * BlockSize);
}

int argon2_hash(uint32_t t_cost, uint32_t m_cost, uint32_t parallelism, const void *pwd, size_t pwdlen,
                const void *salt, size_t saltlen, void *hash, size_t hashlen, char *encoded, size_t encodedlen,
                Argon2_type type, uint32_t version)
{
    // The checks run in this order, so an over-long password is reported even when the other
    // lengths are also bad.
    if (pwdlen > MaxLength) {
        return ARGON2_PWD_TOO_LONG;
    }
    if (saltlen > MaxLength) {
        return ARGON2_SALT_TOO_LONG;
    }
    if (hashlen > MaxLength) {
        return ARGON2_OUTPUT_TOO_LONG;
    }
    if (hashlen < 4) {
        return ARGON2_OUTPUT_TOO_SHORT;
    }

    // Hashing into a private buffer lets hash be null for callers that want only the encoded form.
    uint8_t *out = static_cast<uint8_t *>(malloc(hashlen));
    if (out == nullptr) {
        return ARGON2_MEMORY_ALLOCATION_ERROR;
    }
    Argon2_Context ctx = makeContext(t_cost, m_cost, parallelism, pwd, pwdlen, salt, saltlen, out, hashlen, version);
    int result         = argon2_ctx(&ctx, type);
    if (result == ARGON2_OK) {
        if (hash != nullptr) {
            memcpy(hash, out, hashlen);
        }
        // Encoding runs only with a non-null, non-empty destination. If it fails, the result
        // becomes ARGON2_ENCODING_FAIL even though hash has already been filled.
        if (encoded != nullptr && encodedlen > 0 && encodeString(encoded, encodedlen, &ctx, type) != ARGON2_OK) {
            result = ARGON2_ENCODING_FAIL;
        }
    }
    free(out);
    return result;
}

int argon2d_hash_raw(uint32_t t_cost, uint32_t m_cost, uint32_t parallelism, const void *pwd, size_t pwdlen,
                     const void *salt, size_t saltlen, void *hash, size_t hashlen)
{
    return argon2_hash(t_cost, m_cost, parallelism, pwd, pwdlen, salt, saltlen, hash, hashlen, nullptr, 0, Argon2_d,
                       ARGON2_VERSION_13);
}

int argon2i_hash_raw(uint32_t t_cost, uint32_t m_cost, uint32_t parallelism, const void *pwd, size_t pwdlen,
                     const void *salt, size_t saltlen, void *hash, size_t hashlen)
{
    return argon2_hash(t_cost, m_cost, parallelism, pwd, pwdlen, salt, saltlen, hash, hashlen, nullptr, 0, Argon2_i,
                       ARGON2_VERSION_13);
}

int argon2id_hash_raw(uint32_t t_cost, uint32_t m_cost, uint32_t parallelism, const void *pwd, size_t pwdlen,
                      const void *salt, size_t saltlen, void *hash, size_t hashlen)
{
    return argon2_hash(t_cost, m_cost, parallelism, pwd, pwdlen, salt, saltlen, hash, hashlen, nullptr, 0, Argon2_id,
                       ARGON2_VERSION_13);
}

int argon2d_hash_encoded(uint32_t t_cost, uint32_t m_cost, uint32_t parallelism, const void *pwd, size_t pwdlen,
                         const void *salt, size_t saltlen, size_t hashlen, char *encoded, size_t encodedlen)
{
    return argon2_hash(t_cost, m_cost, parallelism, pwd, pwdlen, salt, saltlen, nullptr, hashlen, encoded, encodedlen,
                       Argon2_d, ARGON2_VERSION_13);
}

int argon2i_hash_encoded(uint32_t t_cost, uint32_t m_cost, uint32_t parallelism, const void *pwd, size_t pwdlen,
                         const void *salt, size_t saltlen, size_t hashlen, char *encoded, size_t encodedlen)
{
    return argon2_hash(t_cost, m_cost, parallelism, pwd, pwdlen, salt, saltlen, nullptr, hashlen, encoded, encodedlen,
                       Argon2_i, ARGON2_VERSION_13);
}

int argon2id_hash_encoded(uint32_t t_cost, uint32_t m_cost, uint32_t parallelism, const void *pwd, size_t pwdlen,
                          const void *salt, size_t saltlen, size_t hashlen, char *encoded, size_t encodedlen)
{
    return argon2_hash(t_cost, m_cost, parallelism, pwd, pwdlen, salt, saltlen, nullptr, hashlen, encoded, encodedlen,
                       Argon2_id, ARGON2_VERSION_13);
}

int argon2_verify(const char *encoded, const void *pwd, size_t pwdlen, Argon2_type type)
{
    if (pwdlen > MaxLength) {
        return ARGON2_PWD_TOO_LONG;
    }
    if (encoded == nullptr) {
        return ARGON2_DECODING_FAIL;
    }
    const size_t encodedLength = strlen(encoded);
    if (encodedLength > MaxLength) {
        return ARGON2_DECODING_FAIL;
    }

    Argon2_Context ctx;
    memset(&ctx, 0, sizeof(ctx));
    // Both buffers are sized to the string length, because no decoded salt or hash can be longer
    // than the text it came from; malloc(1) for an empty string keeps a null result meaning
    // failure only.
    ctx.saltlen = uint32_t(encodedLength);
    ctx.outlen  = uint32_t(encodedLength);
    ctx.salt    = static_cast<uint8_t *>(malloc(encodedLength ? encodedLength : 1));
    ctx.out     = static_cast<uint8_t *>(malloc(encodedLength ? encodedLength : 1));
    uint8_t *desired = nullptr;

    int result = ARGON2_MEMORY_ALLOCATION_ERROR;
    if (ctx.salt != nullptr && ctx.out != nullptr) {
        result = decodeString(&ctx, encoded, type);
        if (result == ARGON2_OK) {
            // The decoded hash moves to desired, and a fresh buffer of the decoded outlen receives
            // the hash computed again, which argon2_verify_ctx compares with desired.
            desired = ctx.out;
            ctx.out = static_cast<uint8_t *>(malloc(ctx.outlen ? ctx.outlen : 1));
            if (ctx.out == nullptr) {
                result = ARGON2_MEMORY_ALLOCATION_ERROR;
            }
            else {
                ctx.pwd    = static_cast<uint8_t *>(const_cast<void *>(pwd));
                ctx.pwdlen = uint32_t(pwdlen);
                result     = argon2_verify_ctx(&ctx, reinterpret_cast<const char *>(desired), type);
            }
        }
    }
    // free(nullptr) does nothing, so these three calls cover every path, including partial
    // allocation failure.
    free(ctx.salt);
    free(ctx.out);
    free(desired);
    return result;
}

int argon2d_verify(const char *encoded, const void *pwd, size_t pwdlen)
{
    return argon2_verify(encoded, pwd, pwdlen, Argon2_d);
}

int argon2i_verify(const char *encoded, const void *pwd, size_t pwdlen)
{
    return argon2_verify(encoded, pwd, pwdlen, Argon2_i);
}

int argon2id_verify(const char *encoded, const void *pwd, size_t pwdlen)
{
    return argon2_verify(encoded, pwd, pwdlen, Argon2_id);
}

int argon2_verify_ctx(Argon2_Context *context, const char *hash, Argon2_type type)
{
    const int result = argon2_ctx(context, type);
    if (result != ARGON2_OK) {
        return result;
    }
    // Only outlen bytes are compared, so hash must hold at least that many.
    if (constantTimeCompare(context->out, reinterpret_cast<const uint8_t *>(hash), context->outlen) != 0) {
        return ARGON2_VERIFY_MISMATCH;
    }
    return ARGON2_OK;
}

int argon2d_verify_ctx(Argon2_Context *context, const char *hash) { return argon2_verify_ctx(context, hash, Argon2_d); }

int argon2i_verify_ctx(Argon2_Context *context, const char *hash) { return argon2_verify_ctx(context, hash, Argon2_i); }

int argon2id_verify_ctx(Argon2_Context *context, const char *hash)
{
    return argon2_verify_ctx(context, hash, Argon2_id);
}

// Messages are indexed by the negated code: 0 gives "OK", -1 gives the null-output message, and
// -35 gives the last entry.
const char *argon2_error_message(int error_code)
{
    static const char *const messages[] = {
        "OK",
        "Output pointer is NULL",
        "Output is too short",
        "Output is too long",
        "Password is too short",
        "Password is too long",
        "Salt is too short",
        "Salt is too long",
        "Associated data is too short",
        "Associated data is too long",
        "Secret is too short",
        "Secret is too long",
        "Time cost is too small",
        "Time cost is too large",
        "Memory cost is too small",
        "Memory cost is too large",
        "Too few lanes",
        "Too many lanes",
        "Password pointer is NULL, but password length is not 0",
        "Salt pointer is NULL, but salt length is not 0",
        "Secret pointer is NULL, but secret length is not 0",
        "Associated data pointer is NULL, but ad length is not 0",
        "Memory allocation error",
        "The free memory callback is NULL",
        "The allocate memory callback is NULL",
        "Argon2_Context context is NULL",
        "There is no such version of Argon2",
        "Output pointer mismatch",
        "Not enough threads",
        "Too many threads",
        "Missing arguments",
        "Encoding failed",
        "Decoding failed",
        "Threading failure",
        "Some of encoded parameters are too long or too short",
        "The password does not match the supplied hash",
    };
    constexpr int count = int(sizeof(messages) / sizeof(messages[0]));
    // With 36 entries, any positive code or any code at or below -36 falls outside the table.
    if (error_code > 0 || error_code <= -count) {
        return "Unknown error code";
    }
    return messages[-error_code];
}

// Sums the type name, the decimal digits of the three costs and of the version, the base64 sizes
// of salt and hash, and a fixed 16 for the remaining characters. It always counts version 13, and
// returns 0 for an unknown type.
size_t argon2_encodedlen(uint32_t t_cost, uint32_t m_cost, uint32_t parallelism, uint32_t saltlen, uint32_t hashlen,
                         Argon2_type type)
{
    const char *typeName = argon2_type2string(type, 0);
    if (typeName == nullptr) {
        return 0;
    }
    return strlen(typeName) + decimalLength(t_cost) + decimalLength(m_cost) + decimalLength(parallelism) +
           decimalLength(ARGON2_VERSION_13) + base64Length(saltlen) + base64Length(hashlen) + 16;
}

const char *argon2_type2string(Argon2_type type, int uppercase)
{
    switch (type) {
    case Argon2_d:
        return uppercase ? "Argon2d" : "argon2d";
    case Argon2_i:
        return uppercase ? "Argon2i" : "argon2i";
    case Argon2_id:
        return uppercase ? "Argon2id" : "argon2id";
    }
    return nullptr;
}

// Raises the block count to at least 2 * SyncPoints per lane, then rounds it down to a multiple of
// SyncPoints * lanes. If SyncPoints were 4, one lane with m_cost 10 would give 8 blocks. When
// lanes is 0 the rounding is skipped, which avoids dividing by zero, and m_cost is used unchanged.
uint32_t argon2_memory_size(uint32_t m_cost, uint32_t lanes)
{
    uint32_t blocks = m_cost;
    if (blocks < 2 * SyncPoints * lanes) {
        blocks = 2 * SyncPoints * lanes;
    }
    if (lanes != 0) {
        blocks = blocks / (SyncPoints * lanes) * (SyncPoints * lanes);
    }
    return blocks * BlockSize;
}

const char *argon2_impl_name() { return selectedImpl.name; }

// Matches names case-insensitively and returns 1 on a match, otherwise 0. A null name returns 0,
// and with no candidates every call returns 0.
int argon2_select_impl_by_name(const char *name)
{
    for (size_t i = 0; i < candidateCount && name != nullptr; ++i) {
        if (strcasecmp(candidates[i]->name, name) == 0) {
            selectedImpl = *candidates[i];
            return 1;
        }
    }
    return 0;
}

// Skips any candidate whose check returns 0. The others are timed over 1024 segment fills after
// one untimed warm-up fill, and the fastest replaces selectedImpl. If no candidate qualifies,
// selectedImpl stays unchanged.
void argon2_select_impl()
{
    static Block timingBuffer[512];

    const Implementation *best = nullptr;
    // Starting at UINT32_MAX nanoseconds, about 4.3 s, means a candidate slower than that is never
    // chosen.
    uint64_t bestTime          = UINT32_MAX;
    for (size_t i = 0; i < candidateCount; ++i) {
        const Implementation *impl = candidates[i];
        if (impl->check != nullptr && impl->check() == 0) {
            continue;
        }
        memset(timingBuffer, 0, sizeof(timingBuffer));
        Instance instance = {timingBuffer, ARGON2_VERSION_13, 1, 512, 128, 512, 1, 1, Argon2_id, 0, 1};
        const Position position{0, 0, 0, 0};
        impl->fillSegment(&instance, position);

        const auto start = std::chrono::steady_clock::now();
        for (int n = 0; n < 1024; ++n) {
            impl->fillSegment(&instance, position);
        }
        const uint64_t time = uint64_t(
            std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start).count());
        if (time < bestTime) {
            bestTime = time;
            best     = impl;
        }
    }
    if (best != nullptr) {
        selectedImpl = *best;
    }
}

} // namespace argon2
