// The work-group size and the platform of a KawPow program: GROUP_SIZE and
// PLATFORM come from the build options, else the defaults below (AMD when the
// media-ops extension is there).

#ifndef GROUP_SIZE
#   define GROUP_SIZE 256
#endif

#define OPENCL_PLATFORM_UNKNOWN 0
#define OPENCL_PLATFORM_NVIDIA  1
#define OPENCL_PLATFORM_AMD     2

#ifndef PLATFORM
#   ifdef cl_amd_media_ops
#       define PLATFORM OPENCL_PLATFORM_AMD
#   else
#       define PLATFORM OPENCL_PLATFORM_UNKNOWN
#   endif
#endif
