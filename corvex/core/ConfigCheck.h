#pragma once

#include <cstddef>

namespace corvex {

class ConfigChain;

// Lines that tell a person what in the configuration cannot work as meant,
// each naming where the value came from (a file's path, or the option on the
// command line), the key, the value, what is expected and what is used
// instead. The keys and what they take come from the readers' own tables
// (ConfigKey): the check names exactly the values the readers do not take.
// It only reports: the configuration is read exactly as without it. Lines go
// through the log core with the config tag; callers run it once per load, on
// the thread that loads. Not thread-safe (the log core is; the chain must
// not change).
namespace ConfigCheck {

// All lines for a finished load; returns how many of them name a problem:
// - root keys, in every document, whose value their reader does not take;
// - in the sections in use ("cpu", "randomx", "opencl", "cuda", "http",
//   "api", "tls", "dns"), every key the same way;
// - a "benchmark" object that asks for a run: its keys (such a run reads no
//   pools);
// - the pools in use (the most recent "pools" array): entries left out and
//   why (no "url", an address without host, a port that is not digits alone
//   from 1 to 65535, a proxy, node, ZMQ port or "tls" given in a form that
//   cannot be used), and every other key of each pool;
// - in the root of every document, the sections in use, a benchmark object
//   that is checked and each pool in use: every key that no reader of that
//   object knows (a backend section's thread profiles and algorithm names
//   are known), with the known key a misspelling is close to; keys holding
//   null are passed over. Such keys stay allowed and unused;
// - when usable is false: the cause when no pool was given at all, or when
//   every pool is disabled.
// An address without a port gets a notice (3333 is used), not counted.
size_t report(const ConfigChain &chain, bool usable);

// The closing line of a run without a usable configuration: "no valid
// configuration found, try " and the wizard address when the build sets one,
// else a pointer to --help. Logged at level EMERG.
void printNoConfig(const char *wizardUrl);

} // namespace ConfigCheck

} // namespace corvex
