/*
 * Stamps each diagnostic message with the local time of day and writes it to standard error as one
 * line.
 */
#include "quarrow/diag.h"

#include <cstdio>
#include <ctime>

namespace quarrow {

std::string diagLine(const std::string& message) {
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char stamp[16];
    std::strftime(stamp, sizeof stamp, "%H:%M:%S", &local);
    return std::string(stamp) + " " + message;
}

void diag(const std::string& message) {
    std::string line = diagLine(message) + "\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
    // Flushed at once, so the line is out before anything that follows.
    std::fflush(stderr);
}

}  // namespace quarrow
