#pragma once

#include <cstdarg>
#include <cstddef>
#include <string>

namespace corvex {

class ILogSink;

// Syslog priorities; None marks a raw line (no time stamp, no level colour).
struct LogLevel
{
    enum : int { None = -1, EMERG = 0, ALERT = 1, CRIT = 2, ERR = 3, WARNING = 4, NOTICE = 5, INFO = 6, DEBUG = 7 };
};

// The process-wide log core. Each line is built in one fixed buffer under one
// lock: "[date time.ms] " stamp, level colour, message, "\x1b[0m\n"; a plain
// copy without escape sequences is made, and both forms go to every sink in
// registration order (only the plain form to stdout when no sink exists).
// print/printRaw are safe from any thread and do nothing before init() and
// after destroy(); add() and destroy() run while no other thread logs.
class Logger
{
public:
    static constexpr size_t kBufferSize  = 16384;
    static constexpr size_t kMessageRoom = 16352;

    static void init();
    static void add(ILogSink *sink);       // takes ownership
    static void destroy();                 // deletes every sink, then the core
    static bool exists();

    static void print(int level, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
    static void printRaw(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
    static void vprint(int level, const char *fmt, va_list args);

    // The plain form of a line: every ESC '[' ... 'm' sequence erased (an
    // unclosed one to the end); an ESC not followed by '[' stays.
    static std::string stripColors(const char *line, size_t size);

    static bool colorsEnabled;   // default true; "colors" setting, cleared by the console sink
    static int verboseLevel;     // default 0; "verbose" setting
    static bool background;      // set when running detached: no sink means no output at all
};

} // namespace corvex
