// corvex's subscribe/notify dialect (mining.subscribe, mining.authorize,
// mining.notify, mining.set_difficulty, mining.set_extranonce, mining.submit)
// and the client that switches to it from a classic login reply; see
// CorvexPool.h for the input's form. Byte 0 modulo 6 picks the entry: 0-3
// speak the dialect from the start, 4-5 log in the classic way and may switch.
#include "CorvexPool.h"
#include "corvex/network/NotifyStratumClient.h"
#include "corvex/network/SwitchingStratumClient.h"

namespace {

const std::vector<std::string> kNotifyPools = {
    R"({"url":"pool.invalid:3333","user":"wallet.worker","pass":"x","algo":"kawpow"})",
    R"({"url":"pool.invalid:3333","user":"wallet.worker","pass":"x","algo":"ghostrider"})",
    R"({"url":"pool.invalid:3333","user":"wallet.worker","pass":"x","coin":"ravencoin"})",
    R"({"url":"pool.invalid:3333","user":"wallet.worker","pass":"x","algo":"kawpow","nicehash":true})",
};

const std::vector<std::string> kSwitchingPools = {
    R"({"url":"pool.invalid:3333","user":"wallet","pass":"x"})",
    R"({"url":"pool.invalid:3333","user":"wallet","pass":"x","nicehash":true})",
};

template<class Client>
void share(fuzz::Connected<Client> &client, fuzz::PoolListener &listener)
{
    fuzz::submitShare(client, listener);
}

} // namespace


extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0) {
        return 0;
    }
    std::vector<uint8_t> input(data, data + size);
    const unsigned pick = (data[0] & 0x7f) % 6u;
    if (pick >= 4) {
        input[0] = static_cast<uint8_t>((data[0] & 0x80) | (pick - 4));
        fuzz::runPoolInput<corvex::SwitchingStratumClient>(input.data(), input.size(), kSwitchingPools,
                                                            share<corvex::SwitchingStratumClient>);
    }
    else {
        input[0] = static_cast<uint8_t>((data[0] & 0x80) | pick);
        fuzz::runPoolInput<corvex::NotifyStratumClient>(input.data(), input.size(), kNotifyPools,
                                                         share<corvex::NotifyStratumClient>);
    }
    return 0;
}
