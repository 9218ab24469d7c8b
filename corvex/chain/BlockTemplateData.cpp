/*
 * Parses a block template blob in one forward pass and keeps the offsets and byte ranges of its
 * parts. Each parse overload stores the blob and coin and then runs parseBlob, which reads through
 * a bounds-checked Reader. Any Reader throw, like any other exception, is caught in parse and
 * turned into false. When hashes are requested, parseBlob also collects the miner transaction's
 * hash and the listed transaction hashes, then calls computeHashes to fill the root and the miner
 * transaction's branch. hashingBlob relies on those results, so its output is meaningful only
 * after a successful parse with hashes.
 */
#include "corvex/chain/BlockTemplateData.h"

#include <cstring>
#include <stdexcept>

#include "corvex/runtime/HexCodec.h"
#include "corvex/runtime/Keccak.h"
#include "corvex/runtime/String.h"

namespace corvex {

namespace {

// The smallest blob accepted before parsing; the hex overload doubles it to 152 digits.
constexpr size_t kMinSize = 76;


void hash(const uint8_t *data, size_t size, uint8_t out[32])
{
    // Keccak with a 32-byte output; the size is narrowed to int for keccakHash.
    keccakHash(data, static_cast<int>(size), out, 32);
}


void hashPair(const uint8_t *left, const uint8_t *right, uint8_t out[32])
{
    // H(left || right), the node hash of the transaction tree.
    uint8_t buf[64];
    memcpy(buf, left, 32);
    memcpy(buf + 32, right, 32);
    hash(buf, sizeof(buf), out);
}


// Forward reads over [pos, end) of a buffer; every read past end throws.
class Reader
{
public:
    // end may lie before the buffer's end to confine reads to a sub-field, as parseBlob does for
    // the extra field.
    Reader(const std::vector<uint8_t> &data, size_t pos, size_t end) : m_data(data), m_pos(pos), m_end(end) {}

    size_t pos() const { return m_pos; }

    uint8_t u8()
    {
        need(1);
        return m_data[m_pos++];
    }

    uint64_t varint()
    {
        // Seven bits per byte, lowest group first, with the high bit set on every byte but the
        // last. For example, E5 8E 26 gives 0x65 + 0x0E·128 + 0x26·16384 = 624485.
        uint64_t value = 0;
        // At most ten bytes are read (shifts 0 to 63); if the tenth still has its high bit set,
        // the loop ends at the throw.
        for (int shift = 0; shift < 64; shift += 7) {
            const uint8_t byte = u8();
            value |= uint64_t(byte & 0x7f) << shift;
            if (!(byte & 0x80)) {
                return value;
            }
        }
        throw std::out_of_range("Blob read out of range");   // longer than 64 bits can hold
    }

    BlockTemplateData::Range range(uint64_t size)
    {
        need(size);
        BlockTemplateData::Range r;
        // Offsets and sizes are kept in 32 bits; need() has already bounded the size by the
        // buffer.
        r.offset = static_cast<uint32_t>(m_pos);
        r.size   = static_cast<uint32_t>(size);
        m_pos += size;
        return r;
    }

    void skip(uint64_t size)
    {
        need(size);
        m_pos += size;
    }

private:
    void need(uint64_t size) const
    {
        // Testing m_pos > m_end first keeps m_end - m_pos from wrapping, so a huge size taken from
        // a varint fails here instead of passing.
        if (m_pos > m_end || size > m_end - m_pos) {
            throw std::out_of_range("Blob read out of range");
        }
    }

    const std::vector<uint8_t> &m_data;
    size_t m_pos;
    size_t m_end;
};

} // namespace


bool BlockTemplateData::parse(const std::vector<uint8_t> &blob, const Coin &coin, bool hashes)
{
    if (blob.size() < kMinSize) {
        return false;
    }

    try {
        // Passing blob() back in re-parses in place, and the self-assignment is skipped.
        if (&blob != &m_blob) {
            m_blob = blob;
        }
        m_coin = coin;
        return parseBlob(hashes);
    }
    catch (...) {
        // Reader's out_of_range and allocation failures alike end as false; fields set before the
        // throw keep their partial values.
        return false;
    }
}


bool BlockTemplateData::parse(const char *hex, size_t size, const Coin &coin, bool hashes)
{
    // A null pointer fails, and so does anything under 152 hex digits, which is the 76-byte
    // minimum.
    if (!hex || size < kMinSize * 2) {
        return false;
    }

    try {
        // Decoding writes into m_blob directly, so the old blob is gone even when decoding or
        // parsing then fails.
        if (!HexCodec::decode(m_blob, hex, size)) {
            return false;
        }
        m_coin = coin;
        return parseBlob(hashes);
    }
    catch (...) {
        return false;
    }
}


bool BlockTemplateData::parse(const rapidjson::Value &value, const Coin &coin, bool hashes)
{
    // A non-string value fails without touching the record.
    return value.IsString() && parse(value.GetString(), value.GetStringLength(), coin, hashes);
}


bool BlockTemplateData::parse(const String &hex, const Coin &coin, bool hashes)
{
    return parse(hex.data(), hex.size(), coin, hashes);
}


void BlockTemplateData::minerTxHash(const uint8_t *begin, const uint8_t *end, uint8_t out[32])
{
    // Three 32-byte slots, H(prefix), H(0x00) and zeros, hashed together as 96 bytes.
    uint8_t buf[96] = {};
    hash(begin, static_cast<size_t>(end - begin), buf);

    const uint8_t zero = 0;
    // The hash of the single zero byte that parseBlob requires right after the prefix.
    hash(&zero, 1, buf + 32);

    hash(buf, sizeof(buf), out);
}


void BlockTemplateData::rootHashFromBranch(const uint8_t *begin, const uint8_t *end, const std::vector<Hash> &branch,
                                           uint8_t root[32])
{
    uint8_t h[32];
    minerTxHash(begin, end, h);
    // The miner transaction sits at leaf 0, so it is always the left operand, and each branch
    // entry is its right-hand sibling, lowest level first, in the order computeHashes records
    // them.
    for (const Hash &b : branch) {
        hashPair(h, b.data(), h);
    }

    memcpy(root, h, 32);
}


void BlockTemplateData::computeHashes()
{
    m_minerTxBranch.clear();

    const size_t n = m_hashes.size();
    if (n == 0) {
        return;
    }
    // With one transaction the root is the miner hash itself and the branch stays empty.
    if (n == 1) {
        m_rootHash = m_hashes[0];
        return;
    }
    if (n == 2) {
        m_minerTxBranch.push_back(m_hashes[1]);
        hashPair(m_hashes[0].data(), m_hashes[1].data(), m_rootHash.data());
        return;
    }

    // c becomes the smallest power of two above n, m the largest power of two not above n, and
    // asIs the number of leaves that enter the m-wide level unpaired; the rest are hashed in
    // pairs. For n = 5: c = 8, m = 4 and asIs = 3, so hashes 0 to 2 pass as they are and hashes 3
    // and 4 are paired.
    size_t c = 1;
    while (c <= n) {
        c <<= 1;
    }
    const size_t m     = c / 2;
    const size_t asIs  = c - n;

    std::vector<Hash> list(m);
    // Since c > n, asIs is at least 1, so leaf 0, the miner transaction, always passes unhashed
    // into list[0].
    for (size_t i = 0; i < asIs; ++i) {
        list[i] = m_hashes[i];
    }
    for (size_t i = asIs, j = asIs; j < m; i += 2, ++j) {
        hashPair(m_hashes[i].data(), m_hashes[i + 1].data(), list[j].data());
    }

    // Each round halves the level and records list[1], the sibling on leaf 0's path; for n = 5 the
    // branch gets one entry here and one below.
    while (list.size() > 2) {
        m_minerTxBranch.push_back(list[1]);
        std::vector<Hash> next(list.size() / 2);
        for (size_t j = 0; j < next.size(); ++j) {
            hashPair(list[2 * j].data(), list[2 * j + 1].data(), next[j].data());
        }
        list.swap(next);
    }

    // With two nodes left, the last sibling is recorded and the root is formed.
    m_minerTxBranch.push_back(list[1]);
    hashPair(list[0].data(), list[1].data(), m_rootHash.data());
}


void BlockTemplateData::hashingBlob(std::vector<uint8_t> &out) const
{
    out.clear();
    // Room for the header, the 32-byte root and a varint of up to three bytes; larger counts
    // simply grow the vector.
    out.reserve(m_minerTxOffset + 35);
    // The header is every byte before the miner transaction, nonce included.
    out.assign(m_blob.begin(), m_blob.begin() + m_minerTxOffset);
    out.insert(out.end(), m_rootHash.begin(), m_rootHash.end());

    // The count includes the miner transaction, so 127 listed transactions give 128, written as
    // 0x80 0x01.
    uint64_t count = m_txCount + 1;
    do {
        uint8_t byte = count & 0x7f;
        count >>= 7;
        if (count) {
            byte |= 0x80;
        }
        out.push_back(byte);
    } while (count);
}


bool BlockTemplateData::parseBlob(bool hashes)
{
    const bool wownero = m_coin == Coin::WOWNERO;
    const bool zephyr  = m_coin == Coin::ZEPHYR;

    // The parts a template may lack: nothing of the previous one may stay.
    m_minerSignature       = Range();
    m_vote                 = 0;
    m_viewTag              = 0;
    m_txPublicKeyOffset    = 0;
    m_extraNonce           = Range();
    m_extraNonceOffset     = 0;
    m_mergeMiningTag       = Range();
    m_mergeMiningTagOffset = 0;
    m_hashes.clear();
    m_minerTxBranch.clear();
    m_rootHash = Hash{};

    // The Reader works on m_blob itself, so every Range recorded below is an offset into it.
    Reader r(m_blob, 0, m_blob.size());

    m_majorVersion = r.u8();
    m_minorVersion = r.u8();
    m_timestamp    = r.varint();
    m_previousId   = r.range(32);
    // The 4-byte nonce is only skipped; its offset lets a caller write a nonce in place.
    m_nonceOffset  = static_cast<uint32_t>(r.pos());
    r.skip(4);

    if (wownero && m_majorVersion >= 18) {
        m_minerSignature = r.range(64);
        const uint8_t low = r.u8();
        // low is read into its own variable because the order of two reads inside one expression
        // is unspecified; the vote is little-endian, low byte first.
        m_vote            = static_cast<uint16_t>(low | (r.u8() << 8));
    }
    if (zephyr) {
        // Zephyr's extra header bytes are skipped unread.
        r.skip(120);
    }

    // The start of the miner transaction, which is also the end of the header that hashingBlob
    // copies.
    m_minerTxOffset = static_cast<uint32_t>(r.pos());
    m_txVersion     = r.varint();
    m_unlockTime    = r.varint();

    m_inputCount = r.varint();
    // Exactly one input of type 0xff, followed by the height, is required; anything else fails the
    // parse.
    if (m_inputCount != 1) {
        return false;
    }
    m_inputType = r.u8();
    if (m_inputType != 0xff) {
        return false;
    }
    m_height = r.varint();

    m_outputCount = r.varint();
    // Zephyr needs at least two outputs, all of type 2; other coins need exactly one output of
    // type 2 or 3.
    if (zephyr ? m_outputCount < 2 : m_outputCount != 1) {
        return false;
    }
    m_amount     = r.varint();
    m_outputType = r.u8();
    if (zephyr ? m_outputType != 2 : (m_outputType != 2 && m_outputType != 3)) {
        return false;
    }
    m_outputKeyOffset = static_cast<uint32_t>(r.pos());
    m_outputKey       = r.range(32);

    if (zephyr) {
        // Zephyr's first output continues with a length-prefixed asset type and then a view tag
        // byte.
        r.skip(r.varint());   // asset type
        m_viewTag = r.u8();
        // Each further output (amount, a type that must be 2, a 32-byte key, asset type and view
        // tag) is read and dropped.
        for (uint64_t i = 1; i < m_outputCount; ++i) {
            r.varint();
            if (r.u8() != 2) {
                return false;
            }
            r.skip(32);
            r.skip(r.varint());
            r.u8();
        }
    }
    else if (m_outputType == 3) {
        // Type 3 carries a view tag after the key; type 2 has none, and m_viewTag stays 0.
        m_viewTag = r.u8();
    }

    m_extraSize   = r.varint();
    m_extraOffset = static_cast<uint32_t>(r.pos());
    // A bounds-checked skip comes before the field is walked, so extraEnd never passes the end of
    // the blob.
    r.skip(m_extraSize);
    const size_t extraEnd = r.pos();

    bool haveTxPublicKey = false;
    // A second Reader over just the extra field, so a tag's length cannot read past extraEnd.
    Reader extra(m_blob, m_extraOffset, extraEnd);
    while (extra.pos() < extraEnd) {
        switch (extra.varint()) {
        case 1:
            if (!haveTxPublicKey) {
                // Only the first public key's offset is kept; later ones are skipped.
                m_txPublicKeyOffset = static_cast<uint32_t>(extra.pos());
                haveTxPublicKey     = true;
            }
            extra.skip(32);
            break;

        case 2:
            // A repeated nonce or merge-mining tag replaces the earlier range.
            m_extraNonce       = extra.range(extra.varint());
            m_extraNonceOffset = m_extraNonce.offset;
            break;

        case 3:
            m_mergeMiningTag       = extra.range(extra.varint());
            m_mergeMiningTagOffset = m_mergeMiningTag.offset;
            break;

        default:
            // Any other tag fails the whole parse.
            return false;
        }
    }

    if (zephyr) {
        // On Zephyr, three more varints follow the extra field; they are read over and counted in
        // the prefix.
        r.varint();
        r.varint();
        r.varint();
    }

    // The end of the prefix; the byte after it must be 0, the value that minerTxHash hashes as
    // H(0x00).
    m_minerTxPrefixEnd = static_cast<uint32_t>(r.pos());
    if (r.u8() != 0) {
        return false;
    }

    m_txCount = r.varint();

    // Without hashes, the listed transaction hashes are not read, and the hash list, branch and
    // root stay as they were reset above.
    if (hashes) {
        // Bounded by the blob before anything is sized by the count.
        if (m_txCount > (m_blob.size() - r.pos()) / 32) {
            throw std::out_of_range("Blob read out of range");
        }

        // Slot 0 holds the miner transaction's hash, computed from its prefix; slots 1 to txCount
        // are copied from the blob.
        m_hashes.resize(m_txCount + 1);
        minerTxHash(m_blob.data() + m_minerTxOffset, m_blob.data() + m_minerTxPrefixEnd, m_hashes[0].data());
        for (uint64_t i = 1; i <= m_txCount; ++i) {
            const Range h = r.range(32);
            memcpy(m_hashes[i].data(), at(h), 32);
        }

        computeHashes();
    }

    return true;
}

} // namespace corvex
