// corvex's classic stratum dialect (login, job, submit, keepalived,
// client.reconnect) from the line splitter on, as a pool would speak it; see
// CorvexPool.h for the input's form.
#include "CorvexPool.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz::runPoolInput<corvex::StratumClient>(
        data, size, fuzz::classicPools(),
        [](fuzz::Connected<corvex::StratumClient> &client, fuzz::PoolListener &l) { fuzz::submitShare(client, l); });
    return 0;
}
