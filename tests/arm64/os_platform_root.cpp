// The arm64 test build links the RandomX core without the rest of the runtime. Of the platform
// layer its memory code asks only for the root folder of /proc and /sys: the real system here.
#include "corvex/runtime/OsPlatform.h"

namespace corvex {

const String &OsPlatform::root()
{
    static const String system("");
    return system;
}

} // namespace corvex
