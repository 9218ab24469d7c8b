#pragma once
// The miner's view of the Argon2 segment-fill selection: selected once per process, its name kept
// for the CPU backend's log line.

#include "corvex/runtime/String.h"

namespace argon2 {

// First call only: records the selected implementation's name and returns true; later calls false.
bool selectImpl();

// The recorded name; empty before the first selectImpl.
const corvex::String &implName();

} // namespace argon2
