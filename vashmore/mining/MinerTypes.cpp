/*
 * Builds the status line text; the classic locale keeps numbers free of locale separators, and the
 * farm rate's unit also scales every miner entry.
 */
#include "vashmore/mining/MinerTypes.h"

#include "vashmore/libdevcore/Log.h"

#include <iomanip>
#include <locale>
#include <sstream>

namespace dev
{
namespace eth
{
std::string HwSensorsType::str() const
{
    std::ostringstream s;
    s.imbue(std::locale::classic());
    s << tempC << "C " << fanP << "%";
    // Power is shown only when non-zero, with two decimals.
    if (powerW != 0.0)
        s << " " << std::fixed << std::setprecision(2) << powerW << "W";
    return s.str();
}

std::string SolutionAccountType::str() const
{
    // Only non-zero counters after accepted appear, e.g. "A12:R1".
    std::string out = "A" + std::to_string(accepted);
    if (wasted)
        out += ":W" + std::to_string(wasted);
    if (rejected)
        out += ":R" + std::to_string(rejected);
    if (failed)
        out += ":F" + std::to_string(failed);
    return out;
}

std::string TelemetryType::str(SteadyTime now) const
{
    static const char* const units[] = {"h", "Kh", "Mh", "Gh"};
    // Clamped at 0 if now precedes start; 125 minutes print as 2:05.
    auto elapsed = std::chrono::duration_cast<std::chrono::minutes>(now - start).count();
    if (elapsed < 0)
        elapsed = 0;

    std::ostringstream s;
    s.imbue(std::locale::classic());
    s << "\x1b[32m" << elapsed / 60 << ":" << std::setw(2) << std::setfill('0') << elapsed % 60;
    s << "\x1b[0m" << "\x1b[1;97m" << " " << farm.solutions.str() << "\x1b[0m" << " ";

    double rate = farm.hashrate;
    double divisor = 1.0;
    unsigned p = 0;
    // E.g. 45,300,000 H/s becomes 45.30 Mh with divisor 1e6.
    while (rate > 1000.0 && p < 3)
    {
        rate /= 1000.0;
        divisor *= 1000.0;
        ++p;
    }
    s << std::fixed << std::setprecision(2);
    s << "\x1b[1;36m" << rate << " " << units[p] << "\x1b[0m" << " - ";

    for (size_t i = 0; i < miners.size(); ++i)
    {
        const TelemetryAccountType& m = miners[i];
        if (i)
            s << ", ";
        if (m.paused)
            s << "\x1b[91m";
        double minerRate = m.hashrate;
        // A miner at 22,650,000 H/s then shows 22.65.
        if (minerRate > 0)
            minerRate /= divisor;
        s << m.prefix << i << " " << "\x1b[36m" << minerRate << "\x1b[0m";
        if (hwmon)
            s << " " << "\x1b[36m" << m.sensors.str() << "\x1b[0m";
        if (g_logOptions.load(std::memory_order_relaxed) & 2)
            s << " " << "\x1b[36m" << m.solutions.str() << "\x1b[0m";
    }
    return s.str();
}

}  // namespace eth
}  // namespace dev
