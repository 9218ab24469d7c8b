#pragma once
// CPU evaluation of an Ethash result with the calling thread's shared light
// context of the epoch.

#include "vashmore/libdevcore/FixedHash.h"

#include <cstdint>

namespace dev
{
namespace eth
{
struct Result
{
    h256 value;    // final hash
    h256 mixHash;  // mix digest
};

class EthashAux
{
public:
    // Throws std::runtime_error when the epoch's context cannot be built.
    static Result eval(int epoch, const h256& header, uint64_t nonce);
};

}  // namespace eth
}  // namespace dev
