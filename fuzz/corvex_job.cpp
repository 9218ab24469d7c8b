// corvex's reading of one pool job (job id, algorithm, blob, target, height,
// seed hash, signature key, self-select fields): the input is the job object
// a classic pool sends after a good login, delivered as a "job" notification
// through the same client as corvex_stratum, then laid out in the lanes of
// CPU workers (see CorvexPool.h). Byte 0 picks the pool entry.
#include <string>

#include "CorvexPool.h"

namespace {

const char kLogin[] =
    R"({"id":1,"jsonrpc":"2.0","error":null,"result":{"id":"rpc-1","status":"OK","extensions":["algo","nicehash"],)"
    R"("job":{"job_id":"login-job","algo":"rx/0","target":"b88d0600","height":1,"extra_nonce":"00",)"
    R"("pool_wallet":"pool-wallet","seed_hash":)"
    R"("0000000000000000000000000000000000000000000000000000000000000001","blob":)"
    R"("0707000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000)"
    R"(000000000000000000000000000000000000000000000000000000000000"}}})"
    "\n";

} // namespace


extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0) {
        return 0;
    }
    std::string job(reinterpret_cast<const char *>(data) + 1, size - 1);
    for (char &c : job) {
        if (c == '\n') {
            c = ' ';   // one job, one line
        }
    }
    const std::string text = std::string(1, static_cast<char>(data[0])) + '\0' + kLogin +
                             R"({"jsonrpc":"2.0","method":"job","params":)" + job + "}\n";
    fuzz::runPoolInput<corvex::StratumClient>(
        reinterpret_cast<const uint8_t *>(text.data()), text.size(), fuzz::classicPools(),
        [](fuzz::Connected<corvex::StratumClient> &client, fuzz::PoolListener &l) { fuzz::submitShare(client, l); });
    return 0;
}
