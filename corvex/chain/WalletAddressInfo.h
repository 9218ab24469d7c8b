#pragma once

#include <cstddef>
#include <cstdint>

#include <rapidjson/document.h>

#include "corvex/runtime/String.h"

namespace corvex {

// A decoded CryptoNote wallet address: base58 (blocks of 11 characters for
// 8 bytes) of a varint prefix tag, the public spend key, the public view
// key, an optional payment id and a 4-byte Keccak-256 checksum. Valid when
// the tag is non-zero and the text is longer than 94 characters. Belongs
// to one owner; no locking.
class WalletAddressInfo
{
public:
    // False for a text of fewer than 95 or more than 256 characters, a
    // last block of a length no byte count has, fewer than 69 decoded bytes,
    // a character outside the base58 alphabet or a block value beyond 64 bits
    // (the record is then unchanged), and for keys that do not fit or a
    // checksum that does not match (the tag is then 0).
    bool decode(const char *text, size_t size);
    bool decode(const rapidjson::Value &value);

    bool isValid() const                    { return m_tag != 0 && m_text.size() > 94; }
    const String &text() const              { return m_text; }
    uint64_t tag() const                    { return m_tag; }
    const uint8_t *checksum() const         { return m_checksum; }
    const uint8_t *publicSpendKey() const   { return m_publicSpendKey; }
    const uint8_t *publicViewKey() const    { return m_publicViewKey; }

    const char *netName() const;
    const char *typeName() const;

    // The text when valid, else null.
    rapidjson::Value toJSON(rapidjson::Document &doc) const;
    // Null when not valid; else "coin", "address", "type", "net",
    // "rpc_port", "zmq_port", "tag", "view_key", "spend_key", "checksum".
    rapidjson::Value toJSONObject(rapidjson::Document &doc) const;

private:
    String m_text;
    uint64_t m_tag = 0;
    uint8_t m_checksum[4]{};
    uint8_t m_publicSpendKey[32]{};
    uint8_t m_publicViewKey[32]{};
};

} // namespace corvex
