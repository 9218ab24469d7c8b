#pragma once
// Names of OpenCL error codes and the miner's error message form.

#ifndef CL_HPP_ENABLE_EXCEPTIONS
#define CL_HPP_ENABLE_EXCEPTIONS
#endif
#include <CL/opencl.hpp>

#include <string>

namespace dev
{
namespace eth
{
// The published name of codes 0 .. -68; "Unknown CL error encountered" for
// -20 .. -29 and every other code.
const char* clErrorName(int code);

// msg + ": " + failing call + ": " + error name + " (" + code + ")".
std::string ethCLErrorHelper(const char* msg, const cl::Error& e);
}  // namespace eth
}  // namespace dev
