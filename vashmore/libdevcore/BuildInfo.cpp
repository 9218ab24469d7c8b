/*
 * Builds the build record once from compile-time macros and returns the address of that one static
 * copy.
 */
#include "vashmore/libdevcore/BuildInfo.h"

extern "C" const BuildInfo* vashmore_get_buildinfo()
{
    static const BuildInfo info = {
        "vashmore",
        VASHMORE_VERSION,
        "vashmore-" VASHMORE_VERSION,
        VASHMORE_SYSTEM_NAME,
        VASHMORE_SYSTEM_PROCESSOR,
        VASHMORE_COMPILER_ID,
        VASHMORE_COMPILER_VERSION,
        VASHMORE_BUILD_TYPE,
    };
    return &info;
}
