#pragma once
// One log line per temporary stream object: the constructor writes the prefix
// (channel mark, local time, thread name), the destructor writes the whole line
// with a single write. Colour escapes are stripped when g_logNoColor is set.

#include <atomic>
#include <sstream>
#include <string>

namespace dev
{
extern bool g_logNoColor;             // strip every escape sequence
extern bool g_logSyslog;              // prefix is only the thread name
extern bool g_logStdout;              // lines go to stdout instead of stderr
extern std::atomic<unsigned> g_logOptions;  // verbosity bits (-v)

// Channel marks, colour code first.
struct NoteChannel { static const char* name() { return "\x1b[94m i"; } };
struct WarnChannel { static const char* name() { return "\x1b[91m X"; } };
struct MiningChannel { static const char* name() { return "\x1b[32m m"; } };
struct CLChannel { static const char* name() { return "\x1b[33mcl"; } };

// Writes one finished line (a line break is appended) to the log destination.
// Never throws; a failed write loses the line.
void simpleDebugOut(const std::string& line);

// Removes every escape sequence: from an escape byte up to and including the next 'm'.
std::string stripEscapes(const std::string& text);

// Names the calling thread (the system limits names to 15 bytes; longer ones are cut).
void setThreadName(const std::string& name);
// The system name of the calling thread, empty when it has none.
std::string getThreadName();

// The locale that every log line uses: the user's preferred locale, or the
// classic one when the environment names a locale that is not installed.
const std::locale& logLocale();

class LogOutputStreamBase
{
public:
    explicit LogOutputStreamBase(const char* channelName);
    LogOutputStreamBase(const LogOutputStreamBase&) = delete;
    LogOutputStreamBase& operator=(const LogOutputStreamBase&) = delete;

    template <class T>
    void append(const T& value) { m_sstr << value; }

protected:
    std::stringstream m_sstr;
};

template <class Channel>
class LogOutputStream : public LogOutputStreamBase
{
public:
    LogOutputStream() : LogOutputStreamBase(Channel::name()) {}
    ~LogOutputStream() { simpleDebugOut(m_sstr.str()); }

    template <class T>
    LogOutputStream& operator<<(const T& value)
    {
        append(value);
        return *this;
    }
};

using NoteLog = LogOutputStream<NoteChannel>;
using WarnLog = LogOutputStream<WarnChannel>;
using MiningLog = LogOutputStream<MiningChannel>;
using CLLog = LogOutputStream<CLChannel>;

}  // namespace dev
