/*
 * Holds fixed per-coin data and resolves coins from text or JSON. Each Coin::Id indexes one row of
 * kCoins, so every accessor is a single table read, and row 0 stands for INVALID. parse() compares
 * text against each valid row's code and name, ignoring ASCII case. The JSON constructor feeds
 * parse() either a string or an object's "coin" member.
 */
#include "corvex/runtime/Coin.h"

#include <cstring>

#include "corvex/runtime/JsonFields.h"

namespace corvex {

namespace {

struct CoinInfo
{
    Algorithm::Id algorithm;
    const char *code;
    const char *name;
    uint64_t target;
    uint64_t units;
    const char *tag;
};

// Indexed by Coin::Id.
const CoinInfo kCoins[] = {
    {Algorithm::INVALID,    nullptr, nullptr, 0, 0, nullptr},
    {Algorithm::RX_0,       "XMR",  "Monero",    120, 1000000000000ULL, "\x1b[43;1m\x1b[1;37m monero  \x1b[0m"},
    {Algorithm::CN_R,       "SUMO", "Sumokoin",  240, 1000000000ULL,    "\x1b[44;1m\x1b[1;37m sumo    \x1b[0m"},
    {Algorithm::RX_ARQMA,   "ARQ",  "ArQmA",     120, 1000000000ULL,    "\x1b[44;1m\x1b[1;37m arqma   \x1b[0m"},
    {Algorithm::RX_GRAFT,   "GRFT", "Graft",     120, 10000000000ULL,   "\x1b[44;1m\x1b[1;37m graft   \x1b[0m"},
    {Algorithm::RX_KEVA,    "KVA",  "Kevacoin",  0,   0,                "\x1b[45;1m\x1b[1;37m keva    \x1b[0m"},
    {Algorithm::KAWPOW_RVN, "RVN",  "Ravencoin", 0,   0,                "\x1b[44;1m\x1b[1;37m raven   \x1b[0m"},
    {Algorithm::RX_WOW,     "WOW",  "Wownero",   300, 100000000000ULL,  "\x1b[45;1m\x1b[1;37m wownero \x1b[0m"},
    {Algorithm::RX_0,       "ZEPH", "Zephyr",    120, 1000000000000ULL, "\x1b[44;1m\x1b[1;37m zephyr  \x1b[0m"},
};

// Adding an Id without a row, or a row without an Id, fails to compile, which keeps every Id up to
// ZEPHYR inside the array.
static_assert(sizeof(kCoins) / sizeof(kCoins[0]) == Coin::ZEPHYR + 1, "one row per coin id");

bool equalsIgnoringCase(const char *a, const char *b)
{
    for (;; ++a, ++b) {
        unsigned char x = static_cast<unsigned char>(*a);
        unsigned char y = static_cast<unsigned char>(*b);
        // Only ASCII capitals are folded, by adding 32, so "xmr" equals "XMR".
        x = (x >= 'A' && x <= 'Z') ? static_cast<unsigned char>(x + 32) : x;
        y = (y >= 'A' && y <= 'Z') ? static_cast<unsigned char>(y + 32) : y;
        if (x != y) {
            return false;
        }
        // Reached only when both bytes are equal, so a terminator here means both strings ended
        // together. A prefix such as "Mon" fails one step earlier, where its 0 meets the 'e' of
        // "Monero".
        if (x == 0) {
            return true;
        }
    }
}

Coin::Id parseValue(const rapidjson::Value &value)
{
    if (value.IsString()) {
        return Coin::parse(value.GetString());
    }
    if (value.IsObject() && !value.ObjectEmpty()) {
        const auto &member = JsonFields::getValue(value, "coin");
        return member.IsString() ? Coin::parse(member.GetString()) : Coin::INVALID;
    }
    return Coin::INVALID;
}

} // namespace

Coin::Coin(const rapidjson::Value &value) : m_id(parseValue(value)) {}

Coin::Id Coin::parse(const char *text)
{
    // A null text returns here, before strlen is called. Texts under three bytes are rejected
    // early; every code and name in the table is at least that long.
    if (!text || strlen(text) < 3) {
        return INVALID;
    }
    // Starting at MONERO skips row 0, whose null code and name would be dereferenced. The first
    // match wins, and MONERO and ZEPHYR, which share RX_0, are told apart by their codes.
    for (uint32_t id = MONERO; id <= ZEPHYR; ++id) {
        if (equalsIgnoringCase(text, kCoins[id].code) || equalsIgnoringCase(text, kCoins[id].name)) {
            return static_cast<Id>(id);
        }
    }
    return INVALID;
}

// m_id never exceeds ZEPHYR, because Coin(Id) clamps it and parse() returns only table ids. These
// reads therefore stay in bounds, and INVALID yields row 0's nulls and zeros.
Algorithm::Id Coin::algorithm() const { return kCoins[m_id].algorithm; }
const char *Coin::code() const { return kCoins[m_id].code; }
const char *Coin::name() const { return kCoins[m_id].name; }
uint64_t Coin::target() const { return kCoins[m_id].target; }
uint64_t Coin::units() const { return kCoins[m_id].units; }
const char *Coin::tag() const { return kCoins[m_id].tag; }

rapidjson::Value Coin::toJSON() const
{
    if (m_id == INVALID) {
        return rapidjson::Value(rapidjson::kNullType);
    }
    return rapidjson::Value(rapidjson::StringRef(kCoins[m_id].code));
}

} // namespace corvex
