/*
 * Converts bytes to lower-case hex text and back, with String, std::string, std::vector, caller
 * buffers or rapidjson values as input or output. Every encoder ends in encodeRaw. It handles 16
 * bytes per step with SSE2 when the build targets it, and finishes the tail one byte at a time.
 * Every decoder ends in decodeRaw, whose per-digit lookup digitValue uses arithmetic masks instead
 * of branches. The public overloads only check for null and empty input and size or allocate the
 * output before handing off.
 */
#include "corvex/runtime/HexCodec.h"

#if defined(__SSE2__)
#   include <emmintrin.h>
#endif

namespace corvex {

namespace {

inline char nibbleToHex(unsigned n)
{
    // '0' + n, plus ('a' - '0' - 10) when n > 9, without a branch.
    const unsigned above9 = (9u - n) >> 8;   // all ones when n > 9
    // Example: n = 12 makes 9u - n wrap to 0xFFFFFFFD, so above9 & 39 is 39 and the result is '0'
    // + 12 + 39 = 'c'. For n = 7 the shift gives 0 and the result is '7'.
    return static_cast<char>('0' + n + (above9 & ('a' - '0' - 10)));
}

void encodeRaw(const uint8_t *in, size_t size, char *out)
{
    size_t i = 0;
#if defined(__SSE2__)
    const __m128i mask   = _mm_set1_epi8(0x0f);
    const __m128i zero   = _mm_set1_epi8('0');
    const __m128i nine   = _mm_set1_epi8(9);
    const __m128i letter = _mm_set1_epi8('a' - '0' - 10);
    for (; i + 16 <= size; i += 16) {
        const __m128i v  = _mm_loadu_si128(reinterpret_cast<const __m128i *>(in + i));
        // The shift works on 16-bit lanes, so each byte picks up bits of its neighbour in its
        // upper half; the mask keeps only the byte's own high nibble.
        __m128i hi       = _mm_and_si128(_mm_srli_epi16(v, 4), mask);
        __m128i lo       = _mm_and_si128(v, mask);
        // Nibbles are 0 to 15, so the signed byte compare is exact; lanes above 9 get the extra 39
        // that moves them from ':' onward to 'a'.
        hi = _mm_add_epi8(_mm_add_epi8(hi, zero), _mm_and_si128(_mm_cmpgt_epi8(hi, nine), letter));
        lo = _mm_add_epi8(_mm_add_epi8(lo, zero), _mm_and_si128(_mm_cmpgt_epi8(lo, nine), letter));
        // Interleaving hi before lo puts each byte's high digit first. The low 8 bytes fill the
        // first 16 characters and the high 8 bytes the next 16.
        _mm_storeu_si128(reinterpret_cast<__m128i *>(out + 2 * i), _mm_unpacklo_epi8(hi, lo));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(out + 2 * i + 16), _mm_unpackhi_epi8(hi, lo));
    }
#endif
    // Finishes the bytes the 16-byte loop left, or all of them without SSE2.
    for (; i < size; ++i) {
        out[2 * i]     = nibbleToHex(in[i] >> 4);
        out[2 * i + 1] = nibbleToHex(in[i] & 0x0f);
    }
}

// Value of a hex digit in the low 4 bits; bit 8 set when c is not a digit.
inline unsigned digitValue(unsigned char ch)
{
    // Example: 'b' (0x62) gives num 82, so numOk is 0, and alpha 11, so alphaOk is 0xff and the
    // result is 11. 'g' gives alpha 16, both masks 0, and bad sets bit 8.
    const int c      = ch;
    const int num    = c ^ 0x30;                                    // '0'..'9' -> 0..9
    const int numOk  = ((num - 10) >> 8) & 0xff;                    // 0xff when num < 10
    const int alpha  = (c & ~0x20) - 55;                            // 'A'..'F' / 'a'..'f' -> 10..15
    const int alphaOk = (((alpha - 10) ^ (alpha - 16)) >> 8) & 0xff; // 0xff when 10 <= alpha < 16
    const int value  = (numOk & num) | (alphaOk & alpha);
    const int bad    = ((numOk | alphaOk) ^ 0xff) << 1;              // 0x1fe when invalid
    return static_cast<unsigned>((value & 0x0f) | (bad & 0x100));
}

bool decodeRaw(const char *hex, size_t len, uint8_t *out, size_t capacity)
{
    size_t o = 0;
    unsigned acc = 0;
    for (size_t i = 0; i < len; ++i) {
        // Checked before every digit, so a text longer than 2 * capacity fails once the output is
        // full. With an odd length and exactly len / 2 room, the lone last digit also fails here.
        if (o >= capacity) {
            return false;
        }
        const unsigned d = digitValue(static_cast<unsigned char>(hex[i]));
        if (d & 0x100) {
            return false;
        }
        // Even positions hold the high nibble and odd positions complete the byte, so "A0f" writes
        // 0xa0 and then fails on its third digit or its odd length.
        if ((i & 1) == 0) {
            acc = d << 4;
        }
        else {
            out[o++] = static_cast<uint8_t>(acc | d);
        }
    }
    return (len & 1) == 0;
}

template<typename Container>
bool decodeInto(Container &out, const char *hex, size_t len)
{
    if (!hex || len == 0) {
        return false;
    }
    // Sizing to len / 2 first lets decodeRaw write through data(); on failure the container keeps
    // this size, with the bytes decoded so far at its front.
    out.resize(len / 2);
    return decodeRaw(hex, len, reinterpret_cast<uint8_t *>(out.data()), out.size());
}

bool jsonText(const rapidjson::Value &value)
{
    return value.IsString() && value.GetStringLength() > 0;
}

} // namespace

String HexCodec::encode(const void *data, size_t size)
{
    if (!data || size == 0) {
        return String();
    }
    // One byte beyond the 2 * size digits holds the terminating NUL.
    char *buf = new char[2 * size + 1];
    encodeRaw(static_cast<const uint8_t *>(data), size, buf);
    buf[2 * size] = '\0';
    String out;
    out.adopt(buf);
    return out;
}

bool HexCodec::encode(const void *data, size_t size, char *out, size_t outSize)
{
    // Comparing against outSize / 2 avoids computing 2 * size. Example: outSize 5 takes size 2
    // with a NUL, and outSize 4 takes size 2 without one.
    if (size > outSize / 2 || (!data && size) || !out) {
        return false;
    }
    if (size) {
        encodeRaw(static_cast<const uint8_t *>(data), size, out);
    }
    if (outSize > 2 * size) {
        out[2 * size] = '\0';
    }
    return true;
}

rapidjson::Value HexCodec::toJSON(const std::vector<uint8_t> &data, rapidjson::Document &doc)
{
    return toJSON(data.data(), data.size(), doc);
}

rapidjson::Value HexCodec::toJSON(const std::string &data, rapidjson::Document &doc)
{
    return toJSON(data.data(), data.size(), doc);
}

rapidjson::Value HexCodec::toJSON(const void *data, size_t size, rapidjson::Document &doc)
{
    if (!data || size == 0) {
        return rapidjson::Value(rapidjson::kNullType);
    }
    std::string buf(2 * size, '\0');
    encodeRaw(static_cast<const uint8_t *>(data), size, &buf[0]);
    // This rapidjson constructor copies the text into doc's allocator, so buf may go out of scope.
    return rapidjson::Value(buf.data(), static_cast<rapidjson::SizeType>(buf.size()), doc.GetAllocator());
}

bool HexCodec::decode(std::vector<uint8_t> &out, const char *hex, size_t len)
{
    return decodeInto(out, hex, len);
}

bool HexCodec::decode(std::vector<uint8_t> &out, const rapidjson::Value &value)
{
    return jsonText(value) && decode(out, value.GetString(), value.GetStringLength());
}

bool HexCodec::decode(std::string &out, const char *hex, size_t len)
{
    return decodeInto(out, hex, len);
}

bool HexCodec::decode(uint8_t *out, size_t capacity, const char *hex, size_t len)
{
    if (!hex || len == 0) {
        return false;
    }
    // A null out is given capacity 0, so any text fails at its first digit.
    return decodeRaw(hex, len, out, out ? capacity : 0);
}

bool HexCodec::decode(uint8_t *out, size_t capacity, const rapidjson::Value &value)
{
    return jsonText(value) && decode(out, capacity, value.GetString(), value.GetStringLength());
}

std::vector<uint8_t> HexCodec::decode(const char *hex, size_t len)
{
    std::vector<uint8_t> out;
    if (!decode(out, hex, len)) {
        // Drops the bytes a failed decode left behind, so callers get either all the bytes or
        // none.
        out.clear();
    }
    return out;
}

} // namespace corvex
