/*
 * Defines the process-wide random device declared in the header, constructed during static
 * initialisation.
 */
#include "vashmore/libdevcore/FixedHash.h"

namespace dev
{
std::random_device s_fixedHashEngine("/dev/urandom");
}
