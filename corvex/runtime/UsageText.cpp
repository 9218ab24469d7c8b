/*
 * Builds the command-line help text from a fixed table of option lines grouped under section
 * headers. buildUsage walks the sections in order and prints a blank line and the header for each.
 * Then it prints one line per option: the short form or an equal-width gap, the long form, and the
 * description aligned to a shared column. EntryAction::usage builds this text on its first call
 * and returns the same string on every later call.
 */
#include "corvex/runtime/EntryAction.h"

#include <algorithm>
#include <initializer_list>

namespace corvex {

namespace {

// One help line: an optional short form, a long form with its argument placeholder, and the
// description.
struct OptionLine
{
    // With a short form the line gets "-o, ", otherwise four spaces of the same width, so every
    // long form starts in the same column.
    const char *shortForm;   // "-o" or null
    // Printed as written, placeholder included, so "--url=URL" appears as is; its length decides
    // how much padding follows.
    const char *longForm;
    // Starts at the description column unless the text before it is too long.
    const char *description;
};

// A titled group of option lines printed in the order given.
struct Section
{
    const char *header;
    // Braced lists of OptionLine literals, read in order by buildUsage.
    std::initializer_list<OptionLine> options;
};

// Only buildUsage reads this table, since it sits in an unnamed namespace. The order of sections
// and lines here is the printed order, and an option appears in the help only if it has a line
// here.
const Section kSections[] = {
    { "Network:", {
        { "-o", "--url=URL",                 "address of the pool or node to mine on" },
        { "-a", "--algo=ALGO",               "mining algorithm, see https://corvex.invalid/docs/algorithms" },
        { nullptr, "--coin=COIN",            "coin to mine, in place of an algorithm" },
        { "-u", "--user=USERNAME",           "login name for the pool" },
        { "-p", "--pass=PASSWORD",           "password for the pool" },
        { "-O", "--userpass=U:P",            "login name and password as one pair" },
        { "-x", "--proxy=HOST:PORT",         "reach the pool through a SOCKS5 proxy" },
        { "-k", "--keepalive",               "keep the pool connection alive with periodic requests" },
        { nullptr, "--nicehash",             "enable NiceHash support" },
        { nullptr, "--rig-id=ID",            "rig name reported to the pool" },
        { nullptr, "--tls",                  "connect to the pool over TLS" },
        { nullptr, "--tls-fingerprint=HEX",  "pin the pool certificate by its SHA-256 fingerprint" },
        { nullptr, "--dns-ipv6",             "prefer IPv6 addresses when resolving names" },
        { nullptr, "--dns-ttl=N",            "DNS cache lifetime in seconds (default: 30)" },
        { nullptr, "--daemon",               "mine solo against a node RPC in place of a pool" },
        { nullptr, "--daemon-zmq-port",      "ZMQ notification port of the node, when it has one" },
        { nullptr, "--daemon-poll-interval=N", "node poll interval in milliseconds (default: 1000)" },
        { nullptr, "--daemon-job-timeout=N", "node job timeout in milliseconds (default: 15000)" },
        { nullptr, "--self-select=URL",      "take block templates from the node at URL" },
        { nullptr, "--submit-to-origin",     "also send found blocks to that node" },
        { nullptr, "--spend-secret-key=KEY", "wallet spend secret key given to the node (--daemon)" },
        { "-r", "--retries=N",               "retries before switching to the backup server (default: 5)" },
        { "-R", "--retry-pause=N",           "seconds to pause between retries (default: 5)" },
        { nullptr, "--user-agent",           "user agent sent to the pool" },
        { nullptr, "--donate-level=N",       "donation level, default 1% (1 minute in 100 minutes)" },
        { nullptr, "--donate-over-proxy=N",  "control donating through a mining proxy" },
    } },
    { "CPU backend:", {
        { nullptr, "--no-cpu",               "do not mine on the CPU" },
        { "-t", "--threads=N",               "number of CPU hashing threads" },
        { nullptr, "--cpu-affinity=N",       "CPU affinity as a mask, 0x3 meaning cores 0 and 1" },
        { "-v", "--av=N",                    "algorithm variation, 0 chooses automatically" },
        { nullptr, "--cpu-priority=N",       "process priority from 0 (idle) and 2 (normal) to 5 (highest)" },
        { nullptr, "--cpu-max-threads-hint=N", "thread-count hint in percent for automatic configuration" },
        { nullptr, "--cpu-memory-pool=N",    "persistent memory pool in 2 MB pages, -1 automatic, 0 off" },
        { nullptr, "--cpu-no-yield",         "never yield the CPU between hashes" },
        { nullptr, "--no-huge-pages",        "do not use huge pages" },
        { nullptr, "--huge-pages-jit",       "use huge pages for RandomX JIT code" },
        { nullptr, "--asm=ASM",              "ASM optimizations, possible values: auto, none, intel, ryzen, bulldozer" },
        { nullptr, "--randomx-init=N",       "threads that initialise the RandomX dataset" },
        { nullptr, "--randomx-no-numa",      "no NUMA awareness for RandomX" },
        { nullptr, "--randomx-mode=MODE",    "RandomX mode: auto, fast or light" },
        { nullptr, "--randomx-1gb-pages",    "1 GB pages for the RandomX dataset (Linux only)" },
        { nullptr, "--randomx-wrmsr=N",      "MSR value to write, or -1 to turn the MSR change off" },
        { nullptr, "--randomx-no-rdmsr",     "keep the changed MSR values at exit" },
        { nullptr, "--randomx-cache-qos",    "use cache quality of service" },
    } },
    { "OpenCL backend:", {
        { nullptr, "--opencl",               "mine on OpenCL devices" },
        { nullptr, "--opencl-devices=N",     "OpenCL device indexes to use, comma separated" },
        { nullptr, "--opencl-platform=N",    "OpenCL platform, by index or name" },
        { nullptr, "--opencl-loader=PATH",   "path of the OpenCL loader (OpenCL.dll or libOpenCL.so)" },
        { nullptr, "--opencl-no-cache",      "do not cache compiled OpenCL programs" },
        { nullptr, "--print-platforms",      "list the OpenCL platforms and exit" },
    } },
    { "CUDA backend:", {
        { nullptr, "--cuda",                 "mine on CUDA devices" },
        { nullptr, "--cuda-loader=PATH",     "path of the CUDA plug-in (corvex-cuda.dll or libcorvex-cuda.so)" },
        { nullptr, "--cuda-devices=N",       "CUDA device indexes to use, comma separated" },
        { nullptr, "--cuda-bfactor-hint=N",  "bfactor hint for automatic configuration (0-12)" },
        { nullptr, "--cuda-bsleep-hint=N",   "bsleep hint for automatic configuration" },
    } },
    { "API:", {
        { nullptr, "--api-worker-id=ID",     "worker id shown by the API" },
        { nullptr, "--api-id=ID",            "instance id shown by the API" },
        { nullptr, "--http-host=HOST",       "HTTP API bind host (default: 127.0.0.1)" },
        { nullptr, "--http-port=N",          "HTTP API bind port" },
        { nullptr, "--http-access-token=T",  "HTTP API access token" },
        { nullptr, "--http-no-restricted",   "full remote access to the HTTP API (only with an access token)" },
    } },
    { "TLS:", {
        { nullptr, "--tls-gen=HOSTNAME",     "generate a TLS certificate for this host name" },
        { nullptr, "--tls-cert=FILE",        "TLS certificate chain file (PEM)" },
        { nullptr, "--tls-cert-key=FILE",    "TLS private key file (PEM)" },
        { nullptr, "--tls-dhparam=FILE",     "Diffie-Hellman parameters file (PEM)" },
        { nullptr, "--tls-protocols=N",      "TLS protocols to allow, example: \"TLSv1 TLSv1.1 TLSv1.2 TLSv1.3\"" },
        { nullptr, "--tls-ciphers=S",        "cipher list for TLSv1.2 and below" },
        { nullptr, "--tls-ciphersuites=S",   "cipher suites for TLSv1.3" },
    } },
    { "Logging:", {
        { "-S", "--syslog",                  "log to the system log" },
        { "-l", "--log-file=FILE",           "log to a file (the console writes only to a terminal or a pipe: output redirected to a file stays empty, use this)" },
        { nullptr, "--print-time=N",         "hash-rate report every N seconds" },
        { nullptr, "--no-color",             "no colours in the output" },
        { nullptr, "--verbose",              "more detailed output" },
    } },
    { "Misc:", {
        { "-c", "--config=FILE",             "read a JSON configuration file" },
        { "-B", "--background",              "run in the background" },
        { "-V", "--version",                 "print version information and exit" },
        { "-h", "--help",                    "print this help and exit" },
        { nullptr, "--dry-run",              "check the configuration and exit" },
        { nullptr, "--export-topology",      "write the hardware topology to an XML file and exit" },
        { nullptr, "--pause-on-battery",     "pause mining on battery power" },
        { nullptr, "--pause-on-active=N",    "pause mining while the user is active, resuming N seconds after the last activity" },
        { nullptr, "--stress",               "run a continuous stress test of the system" },
        { nullptr, "--bench=N",              "run a benchmark of size N: 250K, 500K or 1M to 10M" },
        { nullptr, "--submit",               "submit the benchmark result online" },
        { nullptr, "--verify=ID",            "verify a submitted benchmark by its id" },
        { nullptr, "--seed=SEED",            "RandomX seed for the benchmark" },
        { nullptr, "--hash=HASH",            "expected hash of the benchmark" },
    } },
};

// Width of the text before each description: "  -o, --url=URL" is 15 characters and gets 17
// spaces, so its description starts after 32 characters.
constexpr size_t kOptionColumns = 32;

// Starts with the usage line, then adds each section's header and padded option lines; every line,
// the last included, ends with a newline.
std::string buildUsage()
{
    std::string text = "Usage: corvex [OPTIONS]\n";

    // This leading newline puts a blank line between each header and the usage line or the
    // previous section.
    for (const Section &section : kSections) {
        text += '\n';
        text += section.header;
        text += '\n';

        for (const OptionLine &option : section.options) {
            // Two spaces indent every option line under its header.
            std::string line = "  ";
            // Both arms are std::string so the conditional has a single type; "-o, " and "    "
            // are both four characters wide.
            line += option.shortForm ? std::string(option.shortForm) + ", " : std::string("    ");
            line += option.longForm;
            // Pads with spaces to 32, but never to less than one more than the current size, so a
            // long prefix still gets one space: a 36-character prefix becomes 37. In the present
            // table the longest prefix is 30 characters (indent, four spaces,
            // "--daemon-poll-interval=N"), so every line is padded to 32.
            line.resize(std::max(line.size() + 1, kOptionColumns), ' ');

            // Descriptions are appended whole, without wrapping.
            line += option.description;

            text += line;
            text += '\n';
        }
    }

    return text;
}

} // namespace


// Every call returns the same string object.
const std::string &EntryAction::usage()
{
    // Built on the first call only; C++ runs the initialisation of a function-local static once,
    // even with concurrent callers, and the reference stays valid until the program exits.
    static const std::string text = buildUsage();
    return text;
}

} // namespace corvex
