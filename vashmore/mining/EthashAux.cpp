/*
 * Computes one Ethash result on the CPU. It fetches the epoch's shared light context, copies the
 * 32-byte header into the Ethash hash type, hashes it with the nonce, and copies the final and mix
 * hashes back into a Result.
 */
#include "vashmore/mining/EthashAux.h"

#include "vashmore/mining/Ethash.h"

#include <cstring>
#include <stdexcept>
#include <string>

namespace dev
{
namespace eth
{
Result EthashAux::eval(int epoch, const h256& header, uint64_t nonce)
{
    ethash::epoch_context_ptr context = ethash::get_global_epoch_context(epoch);
    // A context that cannot be built becomes an exception rather than a null result, so every
    // caller must catch it.
    if (!context)
        throw std::runtime_error("No Ethash context for epoch " + std::to_string(epoch));
    ethash_hash256 h;
    std::memcpy(h.bytes, header.data(), 32);
    const ethash::result r = ethash::hash(*context, h, nonce);
    Result out;
    std::memcpy(out.value.data(), r.final_hash.bytes, 32);
    std::memcpy(out.mixHash.data(), r.mix_hash.bytes, 32);
    return out;
}

}  // namespace eth
}  // namespace dev
