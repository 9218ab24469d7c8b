/*
 * Names the vendor of an OpenCL device, with Unknown as zero.
 */
#pragma once

namespace corvex {

enum class OclVendor : unsigned {
    Unknown = 0,
    Amd     = 1,
    Nvidia  = 2,
    Intel   = 3,
    Apple   = 4
};

} // namespace corvex
