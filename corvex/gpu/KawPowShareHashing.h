#pragma once

namespace corvex {

struct GpuShareHashing;

// Fills the KawPow entries of the share queue's hashing services with the
// process-wide KawPowCache, its lock and KawPowHash::calculate.
void fillKawPowShareHashing(GpuShareHashing &hashing);

} // namespace corvex
