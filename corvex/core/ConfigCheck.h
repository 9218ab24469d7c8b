#pragma once

#include <string>

#include <rapidjson/document.h>

namespace corvex {

class ConfigChain;

// Lines that tell a person what in the configuration cannot work as meant,
// each naming where the value came from (a file's path or the command line),
// the key, the value and what is expected. They only report: the
// configuration is read exactly as without them. Lines go through the log
// core with the config tag; callers run them once per load, on the thread
// that loads. Not thread-safe (the log core is; the chain must not change).
namespace ConfigCheck {

// All lines for a finished load:
// - top-level keys whose value has a type their reader skips;
// - for the pools that will be used (the most recent "pools" array, unless a
//   benchmark run replaces them): entries left out and why (no "url", an
//   address without host, a port that is not a number or is 0), addresses
//   that work other than written (no port: 3333; a port above 65535, which is
//   kept in 16 bits), and "algo" or "coin" names that are not known;
// - a "benchmark" object whose size is not one of the accepted sizes;
// - when usable is false: the cause when no pool was given at all, or when
//   every pool is disabled.
void report(const ConfigChain &chain, bool usable);

// The closing line of a run without a usable configuration: "no valid
// configuration found, try " and the wizard address when the build sets one,
// else a pointer to --help. Logged at level EMERG.
void printNoConfig(const char *wizardUrl);

// How a value is named in a line: a scalar as compact JSON, cut to 64 bytes;
// an object or an array by its kind only (it may hold secrets).
std::string describe(const rapidjson::Value &value);

} // namespace ConfigCheck

} // namespace corvex
