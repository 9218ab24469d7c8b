#pragma once

#include <cstdint>

#include <rapidjson/document.h>

#include "corvex/runtime/Algorithm.h"

namespace corvex {

// One of the known coins, with its default algorithm, ticker code, display
// name, block target time, atomic units per coin and coloured log tag, all
// read from one constant table. INVALID has null texts and zero numbers;
// a target or unit count of 0 means the table has no value for the coin.
class Coin
{
public:
    enum Id : uint32_t {
        INVALID = 0,
        MONERO  = 1,
        SUMO    = 2,
        ARQMA   = 3,
        GRAFT   = 4,
        KEVA    = 5,
        RAVEN   = 6,
        WOWNERO = 7,
        ZEPHYR  = 8,
    };

    Coin() = default;
    Coin(Id id) : m_id(id <= ZEPHYR ? id : INVALID) {}
    // A JSON string is parsed; an object is read through its member "coin".
    Coin(const rapidjson::Value &value);

    // The first coin whose code or name equals text, ignoring ASCII case;
    // INVALID for null, shorter than 3 bytes or unknown.
    static Id parse(const char *text);

    Id id() const { return m_id; }
    operator Id() const { return m_id; }
    bool isValid() const { return m_id != INVALID; }

    Algorithm::Id algorithm() const;
    const char *code() const;
    const char *name() const;
    uint64_t target() const;   // seconds
    uint64_t units() const;
    const char *tag() const;

    // The code as a JSON string referring to the constant; null for INVALID.
    rapidjson::Value toJSON() const;

private:
    Id m_id = INVALID;
};

} // namespace corvex
