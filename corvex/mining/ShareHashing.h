#pragma once

namespace corvex {

// Gives the share queue the RandomX, CryptoNight and KawPow hashing it uses
// to check GPU results on the CPU. Loop thread, before the Network exists.
void installShareHashing();

} // namespace corvex
