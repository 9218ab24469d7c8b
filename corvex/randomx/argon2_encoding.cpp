/*
 * Writes and parses the string form of an Argon2 hash,
 * $type$v=version$m=KiB,t=passes,p=lanes$salt$tag, with salt and tag in unpadded Base64.
 * encodeString validates the context and appends the fields one by one into a bounded buffer,
 * failing as soon as a piece no longer fits. decodeString reads the same fields back into a
 * context; the caller provides its salt and out buffers, with saltlen and outlen as their
 * capacities. It then validates the result and requires the string to end right after the tag.
 */
#include "corvex/randomx/argon2_encoding.h"

#include "corvex/randomx/argon2_core.h"

#include <climits>
#include <cstdio>
#include <cstring>

namespace argon2 {

namespace {

const char base64Alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Maps one character of the standard Base64 alphabet to 0..63. Anything else gives -1, including
// '=' padding and the terminating zero, and that ends a run.
int base64Value(char c)
{
    if (c >= 'A' && c <= 'Z') {
        return c - 'A';
    }
    if (c >= 'a' && c <= 'z') {
        return c - 'a' + 26;
    }
    if (c >= '0' && c <= '9') {
        return c - '0' + 52;
    }
    if (c == '+') {
        return 62;
    }
    if (c == '/') {
        return 63;
    }
    return -1;
}

// Encodes src into dst with a terminating zero; false when dst is too small.
bool toBase64(char *dst, size_t dstLength, const uint8_t *src, size_t srcLength)
{
    const size_t olen = base64Length(srcLength);
    if (dstLength <= olen) {
        return false;
    }
    // Bit accumulator: each byte adds 8 bits and every full 6 bits are emitted from the top. Bits
    // already emitted may shift out of acc, since only the low bits are read.
    uint32_t acc   = 0;
    unsigned bits  = 0;
    for (size_t i = 0; i < srcLength; ++i) {
        acc = (acc << 8) | src[i];
        bits += 8;
        while (bits >= 6) {
            bits -= 6;
            *dst++ = base64Alphabet[(acc >> bits) & 0x3F];
        }
    }
    // Leftover 2 or 4 bits are padded with zeros into one last character, with no '=' padding.
    // Example: 2 bytes are 16 bits, giving two characters plus one for the last 4 bits, matching
    // base64Length(2) = 3.
    if (bits > 0) {
        *dst++ = base64Alphabet[(acc << (6 - bits)) & 0x3F];
    }
    *dst = 0;
    return true;
}

// Decodes the Base64 run at src into dst (at most *length bytes); returns the end of the run, or
// null when it does not fit or its last character carries non-zero leftover bits.
const char *fromBase64(uint8_t *dst, size_t *length, const char *src)
{
    size_t len     = 0;
    uint32_t acc   = 0;
    unsigned bits  = 0;
    int value;
    while ((value = base64Value(*src)) >= 0) {
        ++src;
        acc = (acc << 6) | uint32_t(value);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            // Stops before writing past the capacity, and *length is left unchanged on failure.
            if (len >= *length) {
                return nullptr;
            }
            dst[len++] = uint8_t(acc >> bits);
        }
    }
    // A valid run leaves 0, 2 or 4 bits, and they must be zero; 6 leftover bits mean a lone
    // character that cannot form a byte. Example: "QQ" gives 12 bits, that is one byte of 65 and 4
    // zero bits.
    if (bits > 4 || (acc & ((1u << bits) - 1)) != 0) {
        return nullptr;
    }
    *length = len;
    return src;
}

// A run of decimal digits without a leading zero (a lone "0" is allowed), at most 2^32 - 1.
const char *decodeDecimal(const char *str, uint32_t *value)
{
    const char *orig = str;
    unsigned long long acc = 0;
    while (*str >= '0' && *str <= '9') {
        acc = acc * 10 + unsigned(*str - '0');
        // Checked after each digit, so the value is rejected as soon as it passes 2^32 - 1.
        if (acc > UINT32_MAX) {
            return nullptr;
        }
        ++str;
    }
    // Rejects an empty run and leading zeros: "0" passes, "007" does not.
    if (str == orig || (*orig == '0' && str != orig + 1)) {
        return nullptr;
    }
    *value = uint32_t(acc);
    return str;
}

bool append(char *&dst, size_t &left, const char *text)
{
    const size_t n = strlen(text);
    // Needs room for the text and its terminating zero. left drops by the text only, so the next
    // append overwrites the zero.
    if (n >= left) {
        return false;
    }
    memcpy(dst, text, n + 1);
    dst += n;
    left -= n;
    return true;
}

bool appendNumber(char *&dst, size_t &left, uint32_t value)
{
    char tmp[16];
    // A uint32_t has at most 10 digits, so 16 bytes always fit.
    snprintf(tmp, sizeof(tmp), "%u", value);
    return append(dst, left, tmp);
}

bool appendBase64(char *&dst, size_t &left, const uint8_t *src, size_t length)
{
    if (!toBase64(dst, left, src, length)) {
        return false;
    }
    // toBase64 wrote a zero after the run, so strlen gives exactly its length.
    const size_t n = strlen(dst);
    dst += n;
    left -= n;
    return true;
}

bool match(const char *&str, const char *prefix)
{
    const size_t n = strlen(prefix);
    // On a mismatch str is not advanced, so the caller can try another prefix at the same place.
    if (strncmp(str, prefix, n) != 0) {
        return false;
    }
    str += n;
    return true;
}

} // namespace

// Unpadded Base64 length is 4 characters per 3 bytes, plus 2 or 3 for a tail of 1 or 2 bytes.
// Example: 20 bytes give 6 * 4 + 3 = 27.
size_t base64Length(size_t length)
{
    size_t olen = length / 3 * 4;
    switch (length % 3) {
    case 2:
        olen += 3;
        break;
    case 1:
        olen += 2;
        break;
    default:
        break;
    }
    return olen;
}

int encodeString(char *dst, size_t dstLength, Argon2_Context *ctx, Argon2_type type)
{
    const char *typeName = argon2_type2string(type, 0);
    // The type check is reported before the validation result, so an unknown type gives
    // ARGON2_ENCODING_FAIL even for an invalid context.
    const int validation = validateInputs(ctx);
    if (typeName == nullptr) {
        return ARGON2_ENCODING_FAIL;
    }
    if (validation != ARGON2_OK) {
        return validation;
    }

    size_t left = dstLength;
    // The version is printed in decimal, so 0x13 appears as v=19. On failure dst holds only the
    // pieces that fitted.
    const bool ok = append(dst, left, "$") && append(dst, left, typeName) && append(dst, left, "$v=") &&
                    appendNumber(dst, left, ctx->version) && append(dst, left, "$m=") &&
                    appendNumber(dst, left, ctx->m_cost) && append(dst, left, ",t=") &&
                    appendNumber(dst, left, ctx->t_cost) && append(dst, left, ",p=") &&
                    appendNumber(dst, left, ctx->lanes) && append(dst, left, "$") &&
                    appendBase64(dst, left, ctx->salt, ctx->saltlen) && append(dst, left, "$") &&
                    appendBase64(dst, left, ctx->out, ctx->outlen);
    return ok ? ARGON2_OK : ARGON2_ENCODING_FAIL;
}

int decodeString(Argon2_Context *ctx, const char *str, Argon2_type type)
{
    const char *typeName = argon2_type2string(type, 0);
    if (typeName == nullptr) {
        return ARGON2_INCORRECT_TYPE;
    }
    // On entry saltlen and outlen are the capacities of salt and out. They read 0 until their
    // field has been decoded.
    size_t maxSalt = ctx->saltlen;
    size_t maxOut  = ctx->outlen;
    ctx->saltlen   = 0;
    ctx->outlen    = 0;

    if (!match(str, "$") || !match(str, typeName)) {
        return ARGON2_DECODING_FAIL;
    }
    // The version field is optional: without "$v=" the string is read as version 0x10.
    ctx->version = ARGON2_VERSION_10;
    if (match(str, "$v=") && (str = decodeDecimal(str, &ctx->version)) == nullptr) {
        return ARGON2_DECODING_FAIL;
    }
    if (!match(str, "$m=") || (str = decodeDecimal(str, &ctx->m_cost)) == nullptr) {
        return ARGON2_DECODING_FAIL;
    }
    if (!match(str, ",t=") || (str = decodeDecimal(str, &ctx->t_cost)) == nullptr) {
        return ARGON2_DECODING_FAIL;
    }
    if (!match(str, ",p=") || (str = decodeDecimal(str, &ctx->lanes)) == nullptr) {
        return ARGON2_DECODING_FAIL;
    }
    // threads follows the decoded lane count.
    ctx->threads = ctx->lanes;

    if (!match(str, "$") || (str = fromBase64(ctx->salt, &maxSalt, str)) == nullptr) {
        return ARGON2_DECODING_FAIL;
    }
    ctx->saltlen = uint32_t(maxSalt);
    if (!match(str, "$") || (str = fromBase64(ctx->out, &maxOut, str)) == nullptr) {
        return ARGON2_DECODING_FAIL;
    }
    ctx->outlen = uint32_t(maxOut);

    // Fields the string does not carry are reset, so validation and later hashing see no secret,
    // associated data, callbacks or flags.
    ctx->secret       = nullptr;
    ctx->secretlen    = 0;
    ctx->ad           = nullptr;
    ctx->adlen        = 0;
    ctx->allocate_cbk = nullptr;
    ctx->free_cbk     = nullptr;
    ctx->flags        = 0;

    const int validation = validateInputs(ctx);
    if (validation != ARGON2_OK) {
        return validation;
    }
    // Anything after the tag makes the string invalid.
    return *str == 0 ? ARGON2_OK : ARGON2_DECODING_FAIL;
}

} // namespace argon2
