#pragma once

namespace corvex {

// Installs the failover and single-pool strategies as the pool list's
// strategy factory. Called once at start-up (the Network does it).
void registerPoolStrategies();

} // namespace corvex
