#pragma once
// One RandomX key: the variant it belongs to and its bytes. Equal when both are.

#include "corvex/runtime/Algorithm.h"

#include <cstdint>
#include <vector>

namespace corvex {

class RxSeed
{
public:
    RxSeed() = default;
    RxSeed(const Algorithm &algorithm, const std::vector<uint8_t> &data) : m_algorithm(algorithm), m_data(data) {}

    bool isEqual(const Algorithm &algorithm, const std::vector<uint8_t> &data) const
    {
        return m_algorithm.id() == algorithm.id() && m_data == data;
    }
    bool operator==(const RxSeed &other) const { return isEqual(other.m_algorithm, other.m_data); }
    bool operator!=(const RxSeed &other) const { return !isEqual(other.m_algorithm, other.m_data); }

    const Algorithm &algorithm() const { return m_algorithm; }
    const std::vector<uint8_t> &data() const { return m_data; }

private:
    Algorithm m_algorithm;
    std::vector<uint8_t> m_data;
};

} // namespace corvex
