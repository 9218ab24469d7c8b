#pragma once

#include "corvex/runtime/ILogSink.h"

#include <uv.h>

namespace corvex {

// Log sink on standard output. Holds a TTY handle when stdout is a terminal
// or a pipe and writes one form per line: coloured when colours are on,
// plain otherwise. Stdout stays in blocking mode, so a slow reader of the
// pipe slows the writer instead of losing lines. Colours are switched off
// when stdout is neither a terminal nor a pipe (nothing is written then);
// the first such sink of the process then writes kNotice on standard error,
// unless stdout is the null device.
class ConsoleSink : public ILogSink
{
public:
    static constexpr const char *kNotice = "the console writes only to a terminal or a pipe; use --log-file=FILE";

    ConsoleSink();
    ~ConsoleSink() override;

    static bool isSupported();

    void print(uint64_t timestamp, int level, const char *line, size_t offset, size_t size, bool colors) override;

private:
    bool m_open     = false;   // stdout is a terminal or a pipe
    uv_tty_t *m_tty = nullptr;
};

} // namespace corvex
