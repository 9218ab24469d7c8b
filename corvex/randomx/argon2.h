#pragma once
// Argon2d, Argon2i and Argon2id (RFC 9106, versions 0x10 and 0x13) with caller-supplied memory.
// Computations share no state: each runs on the calling thread in its own memory. Working memory
// is not wiped. A context whose out is null only fills the memory (the RandomX cache keeps it).
// Every operation returns one of the result codes below unless said otherwise.

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace argon2 {

enum Argon2_type : uint32_t {
    Argon2_d  = 0,
    Argon2_i  = 1,
    Argon2_id = 2,
};

enum Argon2_version : uint32_t {
    ARGON2_VERSION_10 = 0x10,
    ARGON2_VERSION_13 = 0x13,
};

enum Argon2_ErrorCodes {
    ARGON2_OK                       = 0,
    ARGON2_OUTPUT_PTR_NULL          = -1,
    ARGON2_OUTPUT_TOO_SHORT         = -2,
    ARGON2_OUTPUT_TOO_LONG          = -3,
    ARGON2_PWD_TOO_SHORT            = -4,
    ARGON2_PWD_TOO_LONG             = -5,
    ARGON2_SALT_TOO_SHORT           = -6,
    ARGON2_SALT_TOO_LONG            = -7,
    ARGON2_AD_TOO_SHORT             = -8,
    ARGON2_AD_TOO_LONG              = -9,
    ARGON2_SECRET_TOO_SHORT         = -10,
    ARGON2_SECRET_TOO_LONG          = -11,
    ARGON2_TIME_TOO_SMALL           = -12,
    ARGON2_TIME_TOO_LARGE           = -13,
    ARGON2_MEMORY_TOO_LITTLE        = -14,
    ARGON2_MEMORY_TOO_MUCH          = -15,
    ARGON2_LANES_TOO_FEW            = -16,
    ARGON2_LANES_TOO_MANY           = -17,
    ARGON2_PWD_PTR_MISMATCH         = -18,
    ARGON2_SALT_PTR_MISMATCH        = -19,
    ARGON2_SECRET_PTR_MISMATCH      = -20,
    ARGON2_AD_PTR_MISMATCH          = -21,
    ARGON2_MEMORY_ALLOCATION_ERROR  = -22,
    ARGON2_FREE_MEMORY_CBK_NULL     = -23,
    ARGON2_ALLOCATE_MEMORY_CBK_NULL = -24,
    ARGON2_INCORRECT_PARAMETER      = -25,
    ARGON2_INCORRECT_TYPE           = -26,
    ARGON2_OUT_PTR_MISMATCH         = -27,
    ARGON2_THREADS_TOO_FEW          = -28,
    ARGON2_THREADS_TOO_MANY         = -29,
    ARGON2_MISSING_ARGS             = -30,
    ARGON2_ENCODING_FAIL            = -31,
    ARGON2_DECODING_FAIL            = -32,
    ARGON2_THREAD_FAIL              = -33,
    ARGON2_DECODING_LENGTH_FAIL     = -34,
    ARGON2_VERIFY_MISMATCH          = -35,
};

// Context flags.
constexpr uint32_t FlagClearPassword = 1u << 0;   // wipe pwd and set pwdlen to 0 after hashing it
constexpr uint32_t FlagClearSecret   = 1u << 1;   // the same for the secret
constexpr uint32_t FlagDebug         = 1u << 3;   // dump parameters, blocks and tag on standard output

using AllocateFn   = int (*)(uint8_t **memory, size_t bytes);
using DeallocateFn = void (*)(uint8_t *memory, size_t bytes);

struct Argon2_Context
{
    uint8_t *out;        // tag; null: fill only
    uint32_t outlen;
    uint8_t *pwd;
    uint32_t pwdlen;
    uint8_t *salt;
    uint32_t saltlen;
    uint8_t *secret;
    uint32_t secretlen;
    uint8_t *ad;
    uint32_t adlen;
    uint32_t t_cost;     // passes
    uint32_t m_cost;     // KiB
    uint32_t lanes;
    uint32_t threads;    // validated; the fill always runs on the calling thread
    uint32_t version;    // 0x10, anything else behaves as 0x13
    AllocateFn allocate_cbk;
    DeallocateFn free_cbk;
    uint32_t flags;
};

// Core: with memory (size a multiple of 1024 and large enough) nothing is allocated or released.
int argon2_ctx_mem(Argon2_Context *context, Argon2_type type, void *memory, size_t memorySize);

// A flag the fills of the calling thread check between segments: once set, a
// fill ends early and its memory is incomplete (the caller knows from the
// flag). Null (the default) for none.
void setFillStop(const std::atomic<bool> *stop);
int argon2_ctx(Argon2_Context *context, Argon2_type type);
int argon2d_ctx(Argon2_Context *context);
int argon2i_ctx(Argon2_Context *context);
int argon2id_ctx(Argon2_Context *context);

int argon2id_hash_raw_mem(uint32_t t_cost, uint32_t m_cost, uint32_t parallelism, const void *pwd, size_t pwdlen,
                          const void *salt, size_t saltlen, void *hash, size_t hashlen, void *memory);

int argon2_hash(uint32_t t_cost, uint32_t m_cost, uint32_t parallelism, const void *pwd, size_t pwdlen,
                const void *salt, size_t saltlen, void *hash, size_t hashlen, char *encoded, size_t encodedlen,
                Argon2_type type, uint32_t version);

int argon2d_hash_raw(uint32_t t_cost, uint32_t m_cost, uint32_t parallelism, const void *pwd, size_t pwdlen,
                     const void *salt, size_t saltlen, void *hash, size_t hashlen);
int argon2i_hash_raw(uint32_t t_cost, uint32_t m_cost, uint32_t parallelism, const void *pwd, size_t pwdlen,
                     const void *salt, size_t saltlen, void *hash, size_t hashlen);
int argon2id_hash_raw(uint32_t t_cost, uint32_t m_cost, uint32_t parallelism, const void *pwd, size_t pwdlen,
                      const void *salt, size_t saltlen, void *hash, size_t hashlen);

int argon2d_hash_encoded(uint32_t t_cost, uint32_t m_cost, uint32_t parallelism, const void *pwd, size_t pwdlen,
                         const void *salt, size_t saltlen, size_t hashlen, char *encoded, size_t encodedlen);
int argon2i_hash_encoded(uint32_t t_cost, uint32_t m_cost, uint32_t parallelism, const void *pwd, size_t pwdlen,
                         const void *salt, size_t saltlen, size_t hashlen, char *encoded, size_t encodedlen);
int argon2id_hash_encoded(uint32_t t_cost, uint32_t m_cost, uint32_t parallelism, const void *pwd, size_t pwdlen,
                          const void *salt, size_t saltlen, size_t hashlen, char *encoded, size_t encodedlen);

// Constant-time comparison with the tag of an encoded string: 0 or ARGON2_VERIFY_MISMATCH.
int argon2_verify(const char *encoded, const void *pwd, size_t pwdlen, Argon2_type type);
int argon2d_verify(const char *encoded, const void *pwd, size_t pwdlen);
int argon2i_verify(const char *encoded, const void *pwd, size_t pwdlen);
int argon2id_verify(const char *encoded, const void *pwd, size_t pwdlen);

// Hashes the context, then compares its out with the expected tag over outlen bytes.
int argon2_verify_ctx(Argon2_Context *context, const char *hash, Argon2_type type);
int argon2d_verify_ctx(Argon2_Context *context, const char *hash);
int argon2i_verify_ctx(Argon2_Context *context, const char *hash);
int argon2id_verify_ctx(Argon2_Context *context, const char *hash);

const char *argon2_error_message(int error_code);

// Length of the encoded string, terminating zero included; 0 for an unknown type.
size_t argon2_encodedlen(uint32_t t_cost, uint32_t m_cost, uint32_t parallelism, uint32_t saltlen,
                         uint32_t hashlen, Argon2_type type);

// "argon2d" / "Argon2d" ...; null for an unknown type.
const char *argon2_type2string(Argon2_type type, int uppercase);

// Bytes of working memory the core needs (as a 32-bit number).
uint32_t argon2_memory_size(uint32_t m_cost, uint32_t lanes);

// Segment-fill implementation: "default" is the portable one, the only one on this platform.
const char *argon2_impl_name();
int argon2_select_impl_by_name(const char *name);
void argon2_select_impl();

} // namespace argon2
