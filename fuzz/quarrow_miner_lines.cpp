// The desktop application's reading of its miners' output: bytes from a pipe
// are cut into lines as the pump does, cleaned, and offered to the parsers of
// both miners. Every event a line gives must be writable as JSON, since the
// hub drops the others without a word.
#include <fcntl.h>
#include <unistd.h>

#include <string>
#include <string_view>

#include "FuzzCheck.h"
#include "quarrow/events.h"
#include "quarrow/parse.h"
#include "quarrow/procs.h"
#include "quarrow/utf8.h"

namespace {

void checkClean(const std::string &line)
{
    for (unsigned char c : line) {
        FUZZ_CHECK(c >= 0x20 && c != 0x7f, "a control byte left in a cleaned line");
    }
    FUZZ_CHECK(line.empty() || line.back() != ' ', "a trailing blank left in a cleaned line");
    for (size_t i = 0; i < line.size();) {
        size_t len = 1;
        const char32_t c = quarrow::decodeUtf8(line, i, len);
        FUZZ_CHECK(c != quarrow::kReplacementChar || len == 3, "a cleaned line that is not UTF-8");
        FUZZ_CHECK(c < 0x80 || c > 0x9f, "a C1 control left in a cleaned line");
        i += len;
    }
}


void offer(quarrow::lineParser &parser, const std::string &line)
{
    for (const quarrow::Event &e : parser.Parse(line)) {
        FUZZ_CHECK(quarrow::toJson(e).has_value(), "an event the hub would drop: " + line);
    }
    FUZZ_CHECK(parser.accepted() >= 0 && parser.rejected() >= 0, "a negative share count: " + line);
}

} // namespace


extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) {
        return 0;
    }
    // The pipe holds 64 KiB; longer inputs are cut to what it takes at once.
    fuzz::writeAll(fds[1], data, size < 65536 ? size : 65536);
    close(fds[1]);

    quarrow::lineParser cpu("cpu");
    quarrow::lineParser gpu("gpu");
    quarrow::readLines(fds[0], [&](std::string_view piece) {
        FUZZ_CHECK(piece.size() <= quarrow::kLineCut, "a piece longer than the cut");
        const std::string line = quarrow::cleanLine(piece);
        checkClean(line);
        if (line.empty()) {
            return;
        }
        FUZZ_CHECK(quarrow::toJson(quarrow::LogEvent{"cpu", line}).has_value(), "a log line the hub would drop");
        offer(cpu, line);
        offer(gpu, line);
    });
    close(fds[0]);
    return 0;
}
