/*
 * Maps algorithm ids to names and back through one constant table in which each row lists an id,
 * its primary name and then its aliases. Two maps are derived from that table on first use:
 * names() goes from id to primary name, and ids() goes from every name to its id, ignoring ASCII
 * case. Constructors and parse() check input against these maps, so any id or text without a row
 * becomes INVALID. all() yields Algorithm values in table order. Both maps are filled during
 * static initialisation and are only read afterwards.
 */
#include "corvex/runtime/Algorithm.h"

#include <map>

namespace corvex {

const char *const Algorithm::kCN         = "cn";
const char *const Algorithm::kCN_LITE    = "cn-lite";
const char *const Algorithm::kCN_HEAVY   = "cn-heavy";
const char *const Algorithm::kCN_PICO    = "cn-pico";
const char *const Algorithm::kRX         = "rx";
const char *const Algorithm::kARGON2     = "argon2";
const char *const Algorithm::kKAWPOW     = "kawpow";
const char *const Algorithm::kGHOSTRIDER = "ghostrider";

namespace {

// One table entry. names must not be empty, because names() takes front() of each row.
struct Row
{
    Algorithm::Id id;
    std::vector<const char *> names;   // primary name first
};

// Table order is the order of Algorithm::all().
const std::vector<Row> &table()
{
    // Row order sets the order of all(). Within a row, the first entry is the one name() returns:
    // CN_PICO_0 prints as "cn-pico", although "cn-pico/0" is also accepted.
    static const std::vector<Row> rows = {
        {Algorithm::CN_0,           {"cn/0", "cryptonight/0", "cryptonight", "cn"}},
        {Algorithm::CN_1,           {"cn/1", "cryptonight/1", "cryptonight-monerov7", "cryptonight_v7"}},
        {Algorithm::CN_2,           {"cn/2", "cryptonight/2", "cryptonight-monerov8", "cryptonight_v8"}},
        {Algorithm::CN_R,           {"cn/r", "cryptonight/r", "cryptonight_r"}},
        {Algorithm::CN_FAST,        {"cn/fast", "cryptonight/fast", "cryptonight/msr", "cn/msr"}},
        {Algorithm::CN_HALF,        {"cn/half", "cryptonight/half"}},
        {Algorithm::CN_XAO,         {"cn/xao", "cryptonight/xao", "cryptonight_alloy"}},
        {Algorithm::CN_RTO,         {"cn/rto", "cryptonight/rto"}},
        {Algorithm::CN_RWZ,         {"cn/rwz", "cryptonight/rwz"}},
        {Algorithm::CN_ZLS,         {"cn/zls", "cryptonight/zls"}},
        {Algorithm::CN_DOUBLE,      {"cn/double", "cryptonight/double"}},
        {Algorithm::CN_CCX,         {"cn/ccx", "cryptonight/ccx", "cryptonight/conceal", "cn/conceal"}},
        {Algorithm::CN_LITE_0,      {"cn-lite/0", "cryptonight-lite/0", "cryptonight-lite", "cryptonight-light", "cn-lite",
                                     "cn-light", "cryptonight_lite"}},
        {Algorithm::CN_LITE_1,      {"cn-lite/1", "cryptonight-lite/1", "cryptonight-aeonv7", "cryptonight_lite_v7"}},
        {Algorithm::CN_HEAVY_0,     {"cn-heavy/0", "cryptonight-heavy/0", "cryptonight-heavy", "cn-heavy", "cryptonight_heavy"}},
        {Algorithm::CN_HEAVY_TUBE,  {"cn-heavy/tube", "cryptonight-heavy/tube", "cryptonight-bittube2"}},
        {Algorithm::CN_HEAVY_XHV,   {"cn-heavy/xhv", "cryptonight-heavy/xhv", "cryptonight_haven"}},
        {Algorithm::CN_PICO_0,      {"cn-pico", "cryptonight-pico", "cn-pico/0", "cryptonight-pico/trtl", "cn-pico/trtl",
                                     "cryptonight-turtle", "cn-trtl", "cryptonight-ultralite", "cn-ultralite",
                                     "cryptonight_turtle", "cn_turtle"}},
        {Algorithm::CN_PICO_TLO,    {"cn-pico/tlo", "cryptonight-pico/tlo", "cryptonight/ultra", "cn/ultra",
                                     "cryptonight-talleo", "cn-talleo", "cryptonight_talleo", "cn_talleo"}},
        {Algorithm::CN_UPX2,        {"cn/upx2", "cryptonight/upx2", "cn-extremelite/upx2", "cryptonight-upx/2"}},
        {Algorithm::RX_0,           {"rx/0", "randomx/0", "randomx/test", "rx/test", "randomx", "rx"}},
        {Algorithm::RX_WOW,         {"rx/wow", "randomx/wow", "randomwow"}},
        {Algorithm::RX_ARQMA,       {"rx/arq", "randomx/arq", "randomarq"}},
        {Algorithm::RX_GRAFT,       {"rx/graft", "randomx/graft", "randomgraft"}},
        {Algorithm::RX_SFX,         {"rx/sfx", "randomx/sfx", "randomsfx"}},
        {Algorithm::RX_KEVA,        {"rx/keva", "randomx/keva", "randomkeva"}},
        {Algorithm::AR2_CHUKWA,     {"argon2/chukwa", "chukwa"}},
        {Algorithm::AR2_CHUKWA_V2,  {"argon2/chukwav2", "chukwav2"}},
        {Algorithm::AR2_WRKZ,       {"argon2/ninja", "argon2/wrkz"}},
        {Algorithm::KAWPOW_RVN,     {"kawpow", "kawpow/rvn"}},
        {Algorithm::GHOSTRIDER_RTM, {"ghostrider", "ghostrider/rtm", "gr"}},
    };
    return rows;
}

inline unsigned char asciiLower(unsigned char c)
{
    // Only 'A' to 'Z' shift, by 32, so 'R' becomes 'r'. Every other byte passes through unchanged,
    // including bytes of 128 and up.
    return (c >= 'A' && c <= 'Z') ? static_cast<unsigned char>(c + ('a' - 'A')) : c;
}

// ASCII-only, independent of the C locale.
struct CaseInsensitiveLess
{
    bool operator()(const char *a, const char *b) const
    {
        for (;; ++a, ++b) {
            const unsigned char x = asciiLower(static_cast<unsigned char>(*a));
            const unsigned char y = asciiLower(static_cast<unsigned char>(*b));
            // Stops at the first differing byte or at the shared terminator. At a shared
            // terminator x == y, so x < y is false and equal texts compare as equivalent. "RX/0"
            // and "rx/0" are equivalent, while "rx" orders before "rx/0" because 0 < '/'.
            if (x != y || x == 0) {
                return x < y;
            }
        }
    }
};

const std::map<uint32_t, const char *> &names()
{
    static const std::map<uint32_t, const char *> map = [] {
        std::map<uint32_t, const char *> m;
        for (const auto &row : table()) {
            // Keyed by id and storing the primary name. emplace keeps the first value if an id
            // appeared in two rows.
            m.emplace(row.id, row.names.front());
        }
        return m;
    }();
    return map;
}

const std::map<const char *, Algorithm::Id, CaseInsensitiveLess> &ids()
{
    static const std::map<const char *, Algorithm::Id, CaseInsensitiveLess> map = [] {
        std::map<const char *, Algorithm::Id, CaseInsensitiveLess> m;
        for (const auto &row : table()) {
            for (const char *name : row.names) {
                // Every alias maps to its row's id, and a name repeated across rows would keep the
                // earlier row's id. The keys point at the table's string literals, which live for
                // the whole program.
                m.emplace(name, row.id);
            }
        }
        return m;
    }();
    return map;
}

// Build both maps before main so later lookups never race on first use.
[[maybe_unused]] const bool tablesReady = (names(), ids(), true);

} // namespace

// An id counts as known only when it has a row, so an unlisted value with a non-zero family byte
// still becomes INVALID.
Algorithm::Algorithm(Id id) : m_id(names().count(id) ? id : INVALID) {}

Algorithm::Algorithm(const rapidjson::Value &value)
    : m_id(value.IsString() ? parse(value.GetString()) : INVALID)
{
}

Algorithm::Id Algorithm::parse(const char *text)
{
    // Null and empty text are rejected before the lookup, so the comparator never dereferences a
    // null pointer.
    if (!text || *text == '\0') {
        return INVALID;
    }
    const auto &map = ids();
    const auto it   = map.find(text);
    return it == map.end() ? INVALID : it->second;
}

const char *Algorithm::name() const
{
    // INVALID has family FAMILY_UNKNOWN and returns here. The map fallback below covers an id with
    // a non-zero top byte that has no row.
    if (family() == FAMILY_UNKNOWN) {
        return "invalid";
    }
    const auto &map = names();
    const auto it   = map.find(m_id);
    return it == map.end() ? "invalid" : it->second;
}

rapidjson::Value Algorithm::toJSON() const
{
    if (family() == FAMILY_UNKNOWN) {
        return rapidjson::Value(rapidjson::kNullType);
    }
    // StringRef does not copy, so the value points at the table's constant name and stays valid in
    // any document it is placed in.
    return rapidjson::Value(rapidjson::StringRef(name()));
}

rapidjson::Value Algorithm::toJSON(rapidjson::Document &) const
{
    return toJSON();
}

size_t Algorithm::count()
{
    return table().size();
}

std::vector<Algorithm> Algorithm::all(const std::function<bool(const Algorithm &)> &filter)
{
    // Built once, on the first call. With no filter, a copy of the whole list is returned;
    // otherwise only the accepted entries are returned, still in table order.
    static const std::vector<Algorithm> list = [] {
        std::vector<Algorithm> v;
        for (const auto &row : table()) {
            v.emplace_back(row.id);
        }
        return v;
    }();
    if (!filter) {
        return list;
    }
    std::vector<Algorithm> out;
    for (const auto &a : list) {
        if (filter(a)) {
            out.push_back(a);
        }
    }
    return out;
}

} // namespace corvex
