#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include <rapidjson/document.h>

namespace corvex {

// A proof-of-work algorithm id. Bytes from the top: family letter ('c', 'r',
// 'a', 'k', 'l'), log2 of the main memory one hash needs, base variant (for
// RandomX log2 of the L2 scratchpad), variant letter. 0 is invalid.
// Each known id has one primary name and case-insensitive aliases; ids and
// names not in the table become INVALID. Read-only; any thread.
class Algorithm
{
public:
    enum Id : uint32_t {
        INVALID        = 0,
        CN_0           = 0x63150000,
        CN_1           = 0x63150100,
        CN_2           = 0x63150200,
        CN_R           = 0x63150272,
        CN_FAST        = 0x63150166,
        CN_HALF        = 0x63150268,
        CN_XAO         = 0x63150078,
        CN_RTO         = 0x63150172,
        CN_RWZ         = 0x63150277,
        CN_ZLS         = 0x6315027a,
        CN_DOUBLE      = 0x63150264,
        CN_CCX         = 0x63150063,
        CN_LITE_0      = 0x63140000,
        CN_LITE_1      = 0x63140100,
        CN_HEAVY_0     = 0x63160000,
        CN_HEAVY_TUBE  = 0x63160172,
        CN_HEAVY_XHV   = 0x63160068,
        CN_PICO_0      = 0x63120200,
        CN_PICO_TLO    = 0x63120274,
        CN_UPX2        = 0x63110200,
        RX_0           = 0x72151200,
        RX_WOW         = 0x72141177,
        RX_ARQMA       = 0x72121061,
        RX_GRAFT       = 0x72151267,
        RX_SFX         = 0x72151273,
        RX_KEVA        = 0x7214116b,
        AR2_CHUKWA     = 0x61130000,
        AR2_CHUKWA_V2  = 0x61140000,
        AR2_WRKZ       = 0x61120000,
        KAWPOW_RVN     = 0x6b0f0000,
        GHOSTRIDER_RTM = 0x6c150000,
    };

    enum Family : uint32_t {
        FAMILY_UNKNOWN    = 0,
        FAMILY_CN         = 0x63150000,
        FAMILY_CN_LITE    = 0x63140000,
        FAMILY_CN_HEAVY   = 0x63160000,
        FAMILY_CN_PICO    = 0x63120000,
        FAMILY_CN_FEMTO   = 0x63110000,
        FAMILY_RANDOM_X   = 0x72000000,
        FAMILY_ARGON2     = 0x61000000,
        FAMILY_KAWPOW     = 0x6b000000,
        FAMILY_GHOSTRIDER = 0x6c000000,
    };

    // Family texts, used as keys of per-family thread profiles.
    static const char *const kCN;
    static const char *const kCN_LITE;
    static const char *const kCN_HEAVY;
    static const char *const kCN_PICO;
    static const char *const kRX;
    static const char *const kARGON2;
    static const char *const kKAWPOW;
    static const char *const kGHOSTRIDER;

    Algorithm() = default;
    Algorithm(Id id);                          // unknown ids become INVALID
    Algorithm(const char *text) : m_id(parse(text)) {}
    Algorithm(const rapidjson::Value &value);  // a JSON string is parsed; anything else is INVALID

    // The id of a primary name or alias, ignoring ASCII case; INVALID otherwise.
    static Id parse(const char *text);

    Id id() const { return m_id; }
    operator Id() const { return m_id; }
    bool isValid() const { return m_id != INVALID; }
    Family family() const { return family(m_id); }
    size_t l3() const { return l3(m_id); }
    const char *name() const;

    // JSON string referring to the constant name; null for INVALID.
    rapidjson::Value toJSON() const;
    rapidjson::Value toJSON(rapidjson::Document &doc) const;

    // Family of an id: two low bytes cleared for CryptoNight, three otherwise.
    static constexpr Family family(uint32_t id)
    {
        if ((id >> 24) == 0) {
            return FAMILY_UNKNOWN;
        }
        return static_cast<Family>((id >> 24) == 'c' ? (id & 0xffff0000u) : (id & 0xff000000u));
    }

    // Main memory one hash needs: 1 << byte 2 of the id; 0 for INVALID.
    static constexpr size_t l3(uint32_t id) { return id == INVALID ? 0 : size_t(1) << ((id >> 16) & 0xff); }

    static size_t count();
    // Known ids in table order, those the filter accepts when one is given.
    static std::vector<Algorithm> all(const std::function<bool(const Algorithm &)> &filter = nullptr);

private:
    Id m_id = INVALID;
};

} // namespace corvex
