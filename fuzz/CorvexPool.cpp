/*
 * Helpers behind runPoolInput. A log sink checks every coloured line the client prints. The
 * listener checks each job, lays it out in LaneJob buffers of 1, 3 and 8 lanes, and stores it with
 * a newJob flag that runPoolInput clears before it calls submitShare. rebaseIds and requestId map
 * the harness's fixed ids onto the client's real ones, and finishClients runs the default libuv
 * loop after deleteLater until the client registry is empty. The logger, the allocator and the
 * per-N lane buffers are process-wide, so they carry over from one input to the next.
 */
#include "CorvexPool.h"

#include <cctype>
#include <cstring>

#include <rapidjson/document.h>

#include "corvex/backend/LaneJob.h"
#include "corvex/backend/NonceAllocator.h"
#include "corvex/network/JobResult.h"
#include "corvex/network/PoolClientRegistry.h"
#include "corvex/network/PoolEntry.h"
#include "corvex/runtime/ILogSink.h"
#include "corvex/runtime/Logger.h"

namespace fuzz {

namespace {

// Every line, in its coloured form.
class CheckingSink : public corvex::ILogSink
{
public:
    void print(uint64_t, int, const char *line, size_t, size_t size, bool colors) override
    {
        // Lines handed over without colours are ignored. The check sees the form that holds the
        // program's own ESC [ ... m sequences, which are the only escapes checkLogLine lets
        // through.
        if (colors) {
            checkLogLine(std::string(line, size));
        }
    }
};


// What a CPU worker of N lanes makes of a job: the blob once per lane, each
// with its own nonces, the bits above the nonce mask (a nicehash pool's
// byte) as the pool sent them, the rest of the blob untouched.
template<size_t N>
void checkLanes(const corvex::Job &job)
{
    // One LaneJob per lane count, created on the first call and reused for every later job and
    // input. save overwrites it each time.
    static auto *lanes = new corvex::LaneJob<N>();
    // The nonce allocator is process-wide, so it is reset for this job's index before the lanes
    // take their nonces, and each of the three lane counts starts alike.
    corvex::NonceAllocator::reset(job.index());
    lanes->save(job, 16, corvex::NonceAllocator::CPU);

    // A KawPow nonce is 64 bits wide, any other 32.
    const size_t width  = job.algorithm().family() == corvex::Algorithm::FAMILY_KAWPOW ? 8 : 4;
    const size_t size   = job.size();
    const size_t offset = job.nonceOffset();
    FUZZ_CHECK(size >= offset + width, "the nonce does not fit the blob");
    // Reading into a zeroed 64-bit value leaves the upper four bytes at zero for a 32-bit nonce,
    // so sent and each lane's value compare the same way.
    uint64_t sent = 0;
    memcpy(&sent, job.blob() + offset, width);
    // The nonce bits the mask does not cover, cut to the nonce's width. With a 32-bit nonce and a
    // mask of 0x00FFFFFF, high is 0xFF000000, so each lane must keep the pool's top byte. With a
    // full mask, high is 0 and the check at 112 always holds.
    const uint64_t high = ~lanes->nonceMask() & (width == 8 ? ~0ull : 0xFFFFFFFFull);
    for (int round = 0; round < 20; ++round) {
        for (size_t i = 0; i < N; ++i) {
            // The lanes lie back to back in one buffer, each a full copy of size bytes.
            const uint8_t *lane = lanes->blob() + i * size;
            // The bytes before the nonce and the bytes after it must match the job. Only the width
            // bytes at offset may change.
            FUZZ_CHECK(memcmp(lane, job.blob(), offset) == 0 &&
                           memcmp(lane + offset + width, job.blob() + offset + width, size - offset - width) == 0,
                       "a lane's blob differs from the job's beyond the nonce");
            uint64_t value = 0;
            memcpy(&value, lane + offset, width);
            FUZZ_CHECK((value & high) == (sent & high), "a lane's nonce loses the pool's part");
            // Compares each lane with every earlier one, so 8 lanes make 28 comparisons in each
            // round.
            for (size_t j = 0; j < i; ++j) {
                FUZZ_CHECK(lanes->nonceValue(i) != lanes->nonceValue(j), "two lanes hash the same nonce");
            }
        }
        // Stops early once nextRound reports no further round. Otherwise the layout is checked for
        // up to 20 rounds.
        if (!lanes->nextRound(16)) {
            break;
        }
    }
}

} // namespace


void PoolListener::onClose(corvex::IPoolClient *, int) {}


void PoolListener::onJobReceived(corvex::IPoolClient *, const corvex::Job &received, const rapidjson::Value &)
{
    FUZZ_CHECK(received.isValid(), "an invalid job was handed to the miner");
    FUZZ_CHECK(!received.id().isEmpty(), "a job without an id");
    // Jobs that carry a pool wallet skip the blob, target and lane checks. They are only stored.
    if (received.poolWallet().isEmpty()) {
        // Unlike checkLanes, this check assumes a 4-byte nonce, and the blob must stay strictly
        // below kMaxBlobSize.
        FUZZ_CHECK(received.size() >= received.nonceOffset() + 4 && received.size() < corvex::Job::kMaxBlobSize,
                   "the nonce does not fit the blob");
        FUZZ_CHECK(received.diff() > 0 && received.target() > 0, "a job that no hash can meet");
        checkLanes<1>(received);
        checkLanes<3>(received);
        checkLanes<8>(received);
    }
    // The newest job is kept whether or not it was checked. newJob makes runPoolInput submit a
    // share for it after the current read.
    job    = received;
    newJob = true;
}


void PoolListener::onLogin(corvex::IPoolClient *, rapidjson::Document &, rapidjson::Value &) {}


void PoolListener::onLoginSuccess(corvex::IPoolClient *) {}


void PoolListener::onResultAccepted(corvex::IPoolClient *, const corvex::ShareSubmission &, const char *) {}


void PoolListener::onVerifyAlgorithm(const corvex::IPoolClient *, const corvex::Algorithm &algorithm, bool *ok)
{
    // Every offered algorithm must be valid, including when the top bit of byte 0 has set
    // refuseAlgorithms and it will be refused.
    FUZZ_CHECK(algorithm.isValid(), "an invalid algorithm offered for checking");
    *ok = !refuseAlgorithms;
}


const std::vector<std::string> &classicPools()
{
    // Built once. runPoolInput picks an entry by the low seven bits of byte 0 modulo the table's
    // size, which is 8 here. The hosts are under the reserved .invalid name, so they never
    // resolve.
    static const std::vector<std::string> pools = {
        R"({"url":"pool.invalid:3333","user":"wallet","pass":"x","algo":"rx/0"})",
        R"({"url":"pool.invalid:3333","user":"wallet","pass":"x","algo":"cn/r"})",
        R"({"url":"pool.invalid:3333","user":"wallet","pass":"x","coin":"monero"})",
        R"({"url":"pool.invalid:3333","user":"wallet","pass":"x"})",
        R"({"url":"pool.invalid:3333","user":"wallet","pass":"x","algo":"rx/0","nicehash":true})",
        R"({"url":"pool.invalid:3333","user":"wallet","pass":"x","algo":"cn/r","keepalive":true,"rig-id":"rig"})",
        R"({"url":"pool.invalid:3333","user":"wallet","pass":"x","algo":"rx/0","self-select":"node.invalid:18081"})",
        R"({"url":"pool.invalid:3333","user":"wallet","pass":"x","algo":"kawpow"})",
    };
    return pools;
}


void submitShare(corvex::IPoolClient &client, const PoolListener &listener)
{
    // A fixed result: a hash whose only nonzero byte is the last one, header bytes counting up
    // from 0, mix bytes counting down from 0xff, and nonce 0x1234.
    uint8_t hash[32] = {};
    hash[31] = 0x01;
    uint8_t header[32];
    uint8_t mix[32];
    for (int i = 0; i < 32; ++i) {
        header[i] = static_cast<uint8_t>(i);
        mix[i]    = static_cast<uint8_t>(0xff - i);
    }
    uint8_t signature[64] = {};
    // A zeroed signature is passed only when the job asks for a miner signature. Otherwise null is
    // passed.
    client.submit(corvex::JobResult(listener.job, 0x1234, hash, header, mix,
                                    listener.job.hasMinerSignature() ? signature : nullptr));
}


void setUpCorvexLog()
{
    // The static initializer runs once per process, so repeated inputs never add a second sink.
    static const bool ready = [] {
        corvex::Logger::init();
        corvex::Logger::add(new CheckingSink());
        return true;
    }();
    (void)ready;
}


corvex::PoolEntry poolEntry(const std::string &json)
{
    rapidjson::Document doc;
    doc.Parse(json.c_str());
    corvex::PoolEntry entry(doc);
    FUZZ_CHECK(entry.isValid(), "a pool entry of the harness is invalid: " + json);
    return entry;
}


std::string rebaseIds(const char *text, size_t size, int64_t base)
{
    // The search matches "id": with no space after the colon, so the harness text must use exactly
    // that form.
    static const char kKey[] = "\"id\":";
    std::string out;
    // The extra 16 bytes are room for ids that grow when rebased.
    out.reserve(size + 16);
    size_t i = 0;
    while (i < size) {
        if (size - i >= sizeof(kKey) - 1 && memcmp(text + i, kKey, sizeof(kKey) - 1) == 0) {
            out.append(kKey);
            i += sizeof(kKey) - 1;
            size_t j = i;
            // At most four digits are read, so stoi cannot overflow. For example, "id":12345
            // copies 1234 unchanged, and the loop then copies the 5 as an ordinary byte.
            while (j < size && j - i < 4 && isdigit(static_cast<unsigned char>(text[j]))) {
                ++j;
            }
            const std::string digits(text + i, j - i);
            // No digits gives -1, which never matches the 100-199 test.
            const int n = digits.empty() ? -1 : std::stoi(digits);
            // Only exactly three digits in 100-199 are rebased. For example, with base 57,
            // "id":103 becomes "id":60, while "id":99 and "id":1000 stay as written.
            if (j - i == 3 && n >= 100 && n <= 199) {
                out += std::to_string(base + n - 100);
            }
            else {
                out += digits;
            }
            i = j;
            continue;
        }
        out += text[i++];
    }
    return out;
}


std::string requestId(const std::string &body, rapidjson::Document &doc)
{
    doc.Parse(body.c_str());
    FUZZ_CHECK(!doc.HasParseError() && doc.IsObject(), "a request body that is not a JSON object");
    // Only integer ids count. A string, float or missing id returns "".
    if (doc.HasMember("id") && doc["id"].IsInt64()) {
        return std::to_string(doc["id"].GetInt64());
    }
    return std::string();
}


void finishClients()
{
    // deleteLater releases the client only on a later loop turn, so the loop is run without
    // blocking until the registry is empty.
    while (corvex::PoolClientRegistry::size() != 0) {
        uv_run(uv_default_loop(), UV_RUN_NOWAIT);
    }
    // One more turn, so that work queued while the last client was released runs before the next
    // input.
    uv_run(uv_default_loop(), UV_RUN_NOWAIT);
}

} // namespace fuzz
