/*
 * Parses a base58 wallet address and reports what it holds. decode turns the text into bytes, 11
 * characters to 8 bytes at a time, then reads a varint tag and two 32-byte public keys. It checks
 * the last four bytes against a Keccak hash of the rest. Only after every check passes are the
 * tag, keys, checksum and text stored. The stored tag selects the WalletPrefixTable entry that
 * netName, typeName and toJSONObject read.
 */
#include "corvex/chain/WalletAddressInfo.h"

#include <cstring>
#include <vector>

#include "corvex/chain/WalletPrefixTable.h"
#include "corvex/runtime/Coin.h"
#include "corvex/runtime/HexCodec.h"
#include "corvex/runtime/Keccak.h"

namespace corvex {

namespace {

// A full block of 11 base58 characters carries 8 bytes, since 58^11 > 2^64.
constexpr size_t kBlockChars = 11;
constexpr size_t kBlockBytes = 8;

// Bytes of a last block by its character count (-1: no byte count has it).
constexpr int kLastBlockBytes[kBlockChars] = { 0, -1, 1, 2, -1, 3, 4, 5, -1, 6, 7 };

// The 58 digit characters; a character's index in this string is its digit value.
const char kAlphabet[] = "123456789ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz";


int digit(char c)
{
    // For '\0', strchr would match the string's terminator; the explicit check makes it an invalid
    // digit instead.
    const char *at = (c != '\0') ? strchr(kAlphabet, c) : nullptr;
    return at ? static_cast<int>(at - kAlphabet) : -1;
}


// One block of up to 11 characters into `bytes` bytes, big-endian.
bool decodeBlock(const char *text, size_t chars, size_t bytes, uint8_t *out)
{
    uint64_t value  = 0;
    uint64_t weight = 1;
    // Walks from the last character, the least significant digit. Both the product and the running
    // sum are overflow-checked, so a block worth 2^64 or more fails instead of wrapping.
    for (size_t i = chars; i-- > 0;) {
        const int d = digit(text[i]);
        if (d < 0) {
            return false;
        }

        uint64_t product = 0;
        if (__builtin_mul_overflow(static_cast<uint64_t>(d), weight, &product) ||
            __builtin_add_overflow(value, product, &value)) {
            return false;
        }

        // The weight is not raised after the first character, so 58^11, which overflows 64 bits,
        // is never computed.
        if (i > 0) {
            weight *= 58;   // at most 58^10 for a block of 11 characters
        }
    }

    // Writes the low `bytes` bytes of the value, most significant byte first.
    for (size_t b = 0; b < bytes; ++b) {
        out[bytes - 1 - b] = static_cast<uint8_t>(value >> (8 * b));
    }

    return true;
}

} // namespace


bool WalletAddressInfo::decode(const char *text, size_t size)
{
    if (!text || size < 95 || size > 256) {
        return false;
    }

    const size_t fullBlocks = size / kBlockChars;
    // Example: 95 characters give 8 full blocks and a remainder of 7, which the table maps to 5
    // bytes. Remainders 1, 4 and 8 have no byte count and reject the text.
    const int lastBytes     = kLastBlockBytes[size % kBlockChars];
    if (lastBytes < 0) {
        return false;
    }

    const size_t decodedSize = fullBlocks * kBlockBytes + static_cast<size_t>(lastBytes);
    // The 95-character minimum gives 8*8 + 5 = 69 bytes: a 1-byte tag, two 32-byte keys and the
    // 4-byte checksum.
    if (decodedSize < 69) {
        return false;
    }

    std::vector<uint8_t> data(decodedSize);
    for (size_t i = 0; i < fullBlocks; ++i) {
        if (!decodeBlock(text + i * kBlockChars, kBlockChars, kBlockBytes, data.data() + i * kBlockBytes)) {
            return false;
        }
    }
    if (lastBytes > 0 && !decodeBlock(text + fullBlocks * kBlockChars, size % kBlockChars, static_cast<size_t>(lastBytes),
                                      data.data() + fullBlocks * kBlockBytes)) {
        return false;
    }

    // The tag, a varint that must end inside the data.
    uint64_t tag = 0;
    size_t pos   = 0;
    bool ended   = false;
    // 7 bits per byte, least significant first; a set top bit means another byte follows. At most
    // ten bytes are read.
    for (int shift = 0; pos < data.size() && shift < 64; shift += 7) {
        const uint8_t byte = data[pos++];
        tag |= uint64_t(byte & 0x7f) << shift;
        if (!(byte & 0x80)) {
            ended = true;
            break;
        }
    }

    // The two keys and the 4-byte checksum must fit after the tag. Any bytes between the keys and
    // the checksum are accepted but not stored.
    if (!ended || pos + 64 + 4 > data.size()) {
        m_tag = 0;
        return false;
    }

    uint8_t hash[32];
    // The checksum is the first four bytes of the Keccak hash over every byte except the last
    // four.
    keccakHash(data.data(), static_cast<int>(data.size() - 4), hash, sizeof(hash));
    if (memcmp(hash, data.data() + data.size() - 4, 4) != 0) {
        m_tag = 0;
        return false;
    }

    // Members are written only here, after every check has passed; the text is kept exactly as
    // given, for toJSON.
    m_tag = tag;
    memcpy(m_publicSpendKey, data.data() + pos, 32);
    memcpy(m_publicViewKey, data.data() + pos + 32, 32);
    memcpy(m_checksum, data.data() + data.size() - 4, 4);
    m_text = String(text, size);

    return true;
}


bool WalletAddressInfo::decode(const rapidjson::Value &value)
{
    // A non-string JSON value is rejected without calling the text decoder.
    return value.IsString() && decode(value.GetString(), value.GetStringLength());
}


const char *WalletAddressInfo::netName() const
{
    static const char *const names[] = { "mainnet", "testnet", "stagenet" };
    const int32_t net = WalletPrefixTable::lookup(m_tag).net;

    // A net value outside 0..2 falls back to "mainnet".
    return (net >= 0 && net < 3) ? names[net] : "mainnet";
}


const char *WalletAddressInfo::typeName() const
{
    static const char *const names[] = { "public", "integrated", "subaddress" };
    const int32_t type = WalletPrefixTable::lookup(m_tag).type;

    // A type value outside 0..2 falls back to "public".
    return (type >= 0 && type < 3) ? names[type] : "public";
}


rapidjson::Value WalletAddressInfo::toJSON(rapidjson::Document &doc) const
{
    // An address that is not valid serializes as JSON null.
    return isValid() ? m_text.toJSON(doc) : rapidjson::Value(rapidjson::kNullType);
}


rapidjson::Value WalletAddressInfo::toJSONObject(rapidjson::Document &doc) const
{
    if (!isValid()) {
        return rapidjson::Value(rapidjson::kNullType);
    }

    auto &allocator              = doc.GetAllocator();
    const WalletPrefixEntry &entry = WalletPrefixTable::lookup(m_tag);

    rapidjson::Value obj(rapidjson::kObjectType);
    obj.AddMember("coin", Coin(entry.coin).toJSON(), allocator);
    obj.AddMember("address", m_text.toJSON(doc), allocator);
    // typeName and netName return static string literals, so StringRef can reference them without
    // a copy.
    obj.AddMember("type", rapidjson::StringRef(typeName()), allocator);
    obj.AddMember("net", rapidjson::StringRef(netName()), allocator);
    obj.AddMember("rpc_port", entry.rpcPort, allocator);
    obj.AddMember("zmq_port", entry.zmqPort, allocator);
    obj.AddMember("tag", m_tag, allocator);
    obj.AddMember("view_key", HexCodec::toJSON(m_publicViewKey, sizeof(m_publicViewKey), doc), allocator);
    obj.AddMember("spend_key", HexCodec::toJSON(m_publicSpendKey, sizeof(m_publicSpendKey), doc), allocator);
    obj.AddMember("checksum", HexCodec::toJSON(m_checksum, sizeof(m_checksum), doc), allocator);

    return obj;
}

} // namespace corvex
