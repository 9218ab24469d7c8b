/*
 * Builds the monitoring interface's statistics from one Farm telemetry snapshot and the
 * PoolManager, both reached through their m_this pointers. Either pointer may be null, which
 * yields zero, empty or null values. getMinerStat1 packs the figures into an array of ';'-joined
 * strings. getMinerStatDetail builds a JSON object with connection, per-device, host and mining
 * parts. getHttpMinerStatDetail renders that object as a self-refreshing HTML table, parsing the
 * hex hash-rate text back into numbers for display and totals.
 */
#include "vashmore/api/ApiStats.h"

#include <unistd.h>

#include <chrono>
#include <iomanip>
#include <sstream>

#include "vashmore/libdevcore/BuildInfo.h"
#include "vashmore/mining/Farm.h"
#include "vashmore/mining/Miner.h"
#include "vashmore/pool/EthStratumClient.h"
#include "vashmore/pool/PoolManager.h"

namespace dev
{
std::string toString(int64_t value)
{
    return std::to_string(value);
}

namespace eth
{
namespace
{
// Escapes the five characters that carry meaning in HTML text and attribute values; every device,
// pool and host string on the page passes through here.
std::string htmlEscape(const std::string& s)
{
    std::string out;
    for (char c : s)
    {
        switch (c)
        {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&#39;"; break;
        default: out += c;
        }
    }
    return out;
}

uint32_t rateAsUInt32(float rate)
{
    // NaN and negative rates fail this test and give 0. Rates at or above 2^32-1 are clamped to
    // it, so 1e10 gives 4294967295.
    if (!(rate > 0))
        return 0;
    if (rate >= 4294967295.0f)
        return 4294967295u;
    return static_cast<uint32_t>(rate);
}

std::string fixed2(double v)
{
    std::ostringstream ss;
    ss << std::fixed << std::setprecision(2) << v;
    return ss.str();
}

std::string rateKh(float rate)
{
    std::ostringstream ss;
    // Converts hashes per second to thousands, rounded to a whole number: 31250600 gives "31251".
    ss << std::fixed << std::setprecision(0) << rate / 1000.0f;
    return ss.str();
}

template <class Dur>
uint64_t wholeSeconds(Dur d)
{
    // Whole seconds, truncated; a negative span, such as a stamp later than now, gives 0.
    auto s = std::chrono::duration_cast<std::chrono::seconds>(d).count();
    return s < 0 ? 0 : static_cast<uint64_t>(s);
}
}  // namespace

const char* apiNameWithVersion()
{
    return vashmore_get_buildinfo()->projectNameWithVersion;
}

Json::Value getMinerStat1()
{
    Farm* farm = Farm::m_this;
    TelemetryType t = farm ? farm->Telemetry() : TelemetryType();
    // Minutes since the telemetry start, truncated.
    auto runningTime = std::chrono::duration_cast<std::chrono::minutes>(std::chrono::steady_clock::now() - t.start);

    std::ostringstream totalMhEth, detailedMhEth, tempAndFans, poolAddresses, invalidStats, noneFields;
    // Total rate in thousands, then accepted and rejected counts, for example "31251;10;2".
    totalMhEth << rateKh(t.farm.hashrate) << ";" << t.farm.solutions.accepted << ";" << t.farm.solutions.rejected;
    for (size_t i = 0; i < t.miners.size(); ++i)
    {
        // Per-miner entries are joined with ';': two miners give "a;b" for rates and "t1;f1;t2;f2"
        // for temperatures and fans.
        if (i)
        {
            detailedMhEth << ";";
            noneFields << ";";
            tempAndFans << ";";
        }
        detailedMhEth << rateKh(t.miners[i].hashrate);
        noneFields << "off";
        tempAndFans << t.miners[i].sensors.tempC << ";" << t.miners[i].sensors.fanP;
    }
    PoolManager* pm = PoolManager::m_this;
    auto uri = pm ? pm->getActiveConnection() : nullptr;
    // With no manager or no active connection, the pool field stays empty.
    if (uri)
        poolAddresses << uri->Host() << ":" << uri->Port();
    invalidStats << t.farm.solutions.failed << ";0;0;0";

    // Nine strings in fixed order: name, minutes, totals, per-miner rates, a constant field, one
    // "off" per miner, temperatures and fans, pool, and failed count followed by three zeros.
    Json::Value r(Json::arrayValue);
    r.append(apiNameWithVersion());
    r.append(toString(runningTime.count()));
    r.append(totalMhEth.str());
    r.append(detailedMhEth.str());
    r.append("0;0;0");
    r.append(noneFields.str());
    r.append(tempAndFans.str());
    r.append(poolAddresses.str());
    r.append(invalidStats.str());
    return r;
}

namespace
{
Json::Value getMinerStatDetailPerMiner(const TelemetryType& t, std::shared_ptr<Miner> miner)
{
    unsigned i = miner->Index();
    auto now = std::chrono::steady_clock::now();
    DeviceDescriptor d = miner->getDescriptor();
    // at throws out_of_range when the miner's index has no telemetry entry; the exception
    // propagates out of getMinerStatDetail.
    const TelemetryAccountType& r = t.miners.at(i);

    Json::Value j;
    j["_index"] = i;
    j["_mode"] = d.subscription == DeviceSubscription::Cuda ? "CUDA" : "OpenCL";

    Json::Value hw;
    // Prefers the OpenCL name when one was detected, followed by the memory size.
    hw["name"] = (d.clDetected ? d.clName : d.name) + " " +
                 getFormattedMemory(static_cast<double>(d.totalMemory), ScaleSuffix::Add, 2);
    hw["pci"] = d.uniqueId;
    hw["sensors"].append(r.sensors.tempC);
    hw["sensors"].append(r.sensors.fanP);
    hw["sensors"].append(r.sensors.powerW);
    hw["type"] = d.kind == DeviceKind::Gpu ? "GPU" : d.kind == DeviceKind::Accelerator ? "ACCELERATOR" : "CPU";
    j["hardware"] = hw;

    Json::Value mining;
    // Clamped to 32 bits and written as prefixed hex; getHttpMinerStatDetail parses it back.
    mining["hashrate"] = toHex(rateAsUInt32(r.hashrate), HexPrefix::Add, 8);
    bool paused = miner->paused();
    mining["paused"] = paused;
    mining["pause_reason"] = paused ? Json::Value(miner->pausedString()) : Json::Value::null;
    Farm* farm = Farm::m_this;
    uint64_t s = farm ? farm->get_nonce_scrambler() : 0;
    unsigned w = farm ? farm->get_segment_width() : 0;
    // Each miner's nonce range starts at s plus index times 2^w and is 2^w wide: s=0, w=40 and
    // index 2 give 0x20000000000 to 0x30000000000. With a width of 64 or more, both ends are s.
    uint64_t start = s + (w < 64 ? (uint64_t(i) << w) : 0);
    uint64_t end = start + (w < 64 ? (uint64_t(1) << w) : 0);
    mining["segment"].append(toHex(start, HexPrefix::Add, 16));
    mining["segment"].append(toHex(end, HexPrefix::Add, 16));
    mining["shares"].append(r.solutions.accepted);
    mining["shares"].append(r.solutions.rejected);
    mining["shares"].append(r.solutions.failed);
    // Age of the last share, in whole seconds.
    mining["shares"].append(Json::UInt64(wholeSeconds(now - r.solutions.tstamp)));
    j["mining"] = mining;
    return j;
}

}  // namespace

Json::Value getMinerStatDetail()
{
    Farm* farm = Farm::m_this;
    PoolManager* pm = PoolManager::m_this;
    auto now1 = std::chrono::steady_clock::now();
    TelemetryType t = farm ? farm->Telemetry() : TelemetryType();
    auto now2 = std::chrono::steady_clock::now();

    Json::Value j;
    auto uri = pm ? pm->getActiveConnection() : nullptr;
    j["connection"]["connected"] = pm ? pm->isConnected() : false;
    j["connection"]["switches"] = pm ? pm->getConnectionSwitches() : 0u;
    j["connection"]["uri"] = uri ? uri->Text() : std::string();

    j["devices"] = Json::Value(Json::arrayValue);
    if (farm)
        for (auto& miner : farm->getMiners())
            j["devices"].append(getMinerStatDetailPerMiner(t, miner));

    char hostName[256];
    if (gethostname(hostName, sizeof(hostName)) == 0)
    {
        // gethostname need not terminate a name that fills the buffer, so the last byte is forced
        // to zero.
        hostName[sizeof(hostName) - 1] = 0;
        j["host"]["name"] = hostName;
    }
    else
        j["host"]["name"] = Json::Value::null;
    j["host"]["runtime"] = Json::UInt64(wholeSeconds(now2 - t.start));
    j["host"]["version"] = apiNameWithVersion();

    j["mining"]["difficulty"] = pm ? pm->getCurrentDifficulty() : 0.0;
    // Without a pool manager the epoch is reported as -1.
    j["mining"]["epoch"] = pm ? pm->getCurrentEpoch() : -1;
    j["mining"]["epoch_changes"] = pm ? pm->getEpochChanges() : 0u;
    j["mining"]["hashrate"] = toHex(rateAsUInt32(t.farm.hashrate), HexPrefix::Add, 8);
    j["mining"]["shares"].append(t.farm.solutions.accepted);
    j["mining"]["shares"].append(t.farm.solutions.rejected);
    j["mining"]["shares"].append(t.farm.solutions.failed);
    j["mining"]["shares"].append(Json::UInt64(wholeSeconds(now1 - t.farm.solutions.tstamp)));

    // A stop temperature of 0, or no farm, gives null; otherwise the start temperature, then the
    // stop temperature.
    if (!farm || farm->get_tstop() == 0)
        j["monitors"] = Json::Value::null;
    else
    {
        j["monitors"]["temperatures"].append(farm->get_tstart());
        j["monitors"]["temperatures"].append(farm->get_tstop());
    }
    return j;
}

std::string getHttpMinerStatDetail()
{
    Json::Value j = getMinerStatDetail();
    uint64_t runtime = j["host"]["runtime"].asUInt64();
    // Runtime as hours and two-digit minutes: 3725 s gives "1:02". Hours do not wrap, so 90000 s
    // gives "25:00".
    uint64_t hours = runtime / 3600;
    uint64_t minutes = (runtime - hours * 3600) / 60;
    std::ostringstream rt;
    rt << hours << ":" << std::setw(2) << std::setfill('0') << minutes;

    std::ostringstream h;
    h << "<!doctype html><html lang=\"en\"><head><meta charset=\"utf-8\">"
      << "<meta http-equiv=\"refresh\" content=\"30\">"
      << "<title>" << htmlEscape(j["host"]["name"].isNull() ? "" : j["host"]["name"].asString()) << "</title>"
      << "<style>"
      << "body{font-family:-apple-system,BlinkMacSystemFont,\"Segoe UI\",Roboto,\"Helvetica Neue\",Helvetica,Arial,"
         "sans-serif;font-size:16px;line-height:1.5;text-align:center;}"
      << "table,td,th{border:1px inset #000;}"
      << "table{border-spacing:0;}"
      << "td,th{padding:3px;}"
      << "tbody tr:nth-child(even){background-color:#f8f8f8;}"
      << "tbody tr:nth-child(odd){background-color:#ffffff;}"
      << ".mx-auto{margin-left:auto;margin-right:auto;}"
      << ".bg-header1{background-color:#f0f0f0;}"
      << ".bg-header0{background-color:#e8e8e8;}"
      << ".bg-red{color:#f46542;}"
      << ".right{text-align:right;}"
      << "</style><meta http-equiv=refresh content=30></head><body>"
      << "<table class=mx-auto><thead><tr class=bg-header1><th colspan=9>"
      << htmlEscape(j["host"]["version"].asString()) << " - " << rt.str() << "<br>Pool: "
      << htmlEscape(j["connection"]["uri"].asString()) << "</th></tr>"
      << "<tr class=bg-header0><th>PCI</th><th>Device</th><th>Mode</th><th>Paused</th>"
      << "<th class=right>Hash Rate</th><th class=right>Solutions</th><th class=right>Temp.</th>"
      << "<th class=right>Fan %</th><th class=right>Power</th></tr></thead><tbody>";

    double totalRate = 0, totalPower = 0;
    uint64_t totalAccepted = 0;
    // Reads back the fields written by getMinerStatDetailPerMiner and sums rate, power and
    // accepted shares for the footer.
    for (const auto& d : j["devices"])
    {
        bool paused = d["mining"]["paused"].asBool();
        // With base 16, stoull accepts the hex prefix written by toHex.
        double rate = static_cast<double>(std::stoull(d["mining"]["hashrate"].asString(), nullptr, 16));
        double power = d["hardware"]["sensors"][2].asDouble();
        totalRate += rate;
        totalPower += power;
        totalAccepted += d["mining"]["shares"][0].asUInt64();
        // Paused rows get the red class and show the pause reason instead of "No".
        h << "<tr" << (paused ? " class=bg-red" : "") << ">"
          << "<td>" << htmlEscape(d["hardware"]["pci"].asString()) << "</td>"
          << "<td>" << htmlEscape(d["hardware"]["name"].asString()) << "</td>"
          << "<td>" << htmlEscape(d["_mode"].asString()) << "</td>"
          << "<td>" << htmlEscape(paused ? d["mining"]["pause_reason"].asString() : "No") << "</td>"
          << "<td class=right>" << getFormattedHashes(rate, ScaleSuffix::Add, 2) << "</td>"
          << "<td class=right>A" << d["mining"]["shares"][0].asUInt64() << ":R"
          << d["mining"]["shares"][1].asUInt64() << ":F" << d["mining"]["shares"][2].asUInt64() << "</td>"
          << "<td class=right>" << d["hardware"]["sensors"][0].asInt() << "</td>"
          << "<td class=right>" << d["hardware"]["sensors"][1].asInt() << "</td>"
          << "<td class=right>" << fixed2(power) << "</td></tr>";
    }
    // The footer's total spans the first four columns; the power total spans the last three.
    h << "</tbody><tfoot><tr class=bg-header0><td class=right colspan=4>Total</td>"
      << "<td class=right>" << getFormattedHashes(totalRate, ScaleSuffix::Add, 2) << "</td>"
      << "<td class=right>" << totalAccepted << "</td>"
      << "<td class=right colspan=3>" << fixed2(totalPower) << "</td></tr></tfoot></table></body></html>";
    return h.str();
}

}  // namespace eth
}  // namespace dev
