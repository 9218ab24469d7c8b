/*
 * Loads and saves JSON configuration files. read rejects folders and skips a UTF-8 byte-order
 * mark. It then scans the text with JsonNesting and only afterwards parses it with rapidjson,
 * allowing comments and trailing commas, and it reports why and where it failed through Failure.
 * save writes indented text to a temporary file beside the target and renames it over the target.
 * errorPosition turns a failure offset into a line, a position and the nearby text for messages.
 */
#include "corvex/runtime/JsonFile.h"

#include "corvex/runtime/JsonFields.h"
#include "corvex/runtime/JsonNesting.h"
#include "corvex/runtime/LogTag.h"
#include "corvex/runtime/Logger.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <fstream>
#include <memory>
#include <unistd.h>

#include <rapidjson/error/en.h>
#include <rapidjson/filereadstream.h>
#include <rapidjson/prettywriter.h>
#include <rapidjson/stringbuffer.h>

namespace corvex {

namespace {

constexpr unsigned kReadFlags = rapidjson::kParseCommentsFlag | rapidjson::kParseTrailingCommasFlag;

void logSaveFailure(const char *path, const char *what, int error)
{
    // The escape sequences colour the message red on a terminal.
    Logger::print(LogLevel::ERR, "%s \x1b[0;31mfailed to save configuration to \"%s\": %s: %s\x1b[0m",
                  LogTag::config(), path, what, strerror(error));
}

bool writeAll(int fd, const char *data, size_t size)
{
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        // An interrupted write is retried; a short write advances the pointer and loops for the
        // rest.
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            if (n == 0) {
                // A zero-byte write sets no errno, so EIO gives the logged strerror text a
                // meaning.
                errno = EIO;
            }
            return false;
        }
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

} // namespace

bool JsonFile::read(const char *path, rapidjson::Document &doc, Failure *failure)
{
    Failure local;
    // Writes go to a local Failure when the caller passes none, so the body never tests for null.
    Failure &f = failure ? *failure : local;
    f = Failure();
    // Reset first so neither a stale document nor an old failure survives an early return.
    doc.SetNull();
    FILE *fp = path ? fopen(path, "rb") : nullptr;
    if (!fp) {
        return false;
    }

    struct stat st {};
    if (fstat(fileno(fp), &st) == 0 && S_ISDIR(st.st_mode)) {
        fclose(fp);
        f.folder = true;
        return false;
    }
    // From here on, failures are parse failures. opened tells callers the file exists and was
    // readable, as against a missing file (both flags false) or a folder.
    f.opened = true;

    // A byte-order mark is not part of the text.
    unsigned char mark[3] = {};
    // A file shorter than three bytes, or one without the mark, gives start 0; both passes below
    // seek back to start.
    const size_t start = fread(mark, 1, sizeof(mark), fp) == 3 && mark[0] == 0xEF && mark[1] == 0xBB && mark[2] == 0xBF ? 3 : 0;

    char buffer[65536];
    JsonNesting nesting;
    fseek(fp, static_cast<long>(start), SEEK_SET);
    for (size_t n; (n = fread(buffer, 1, sizeof(buffer), fp)) > 0;) {
        if (!nesting.feed(buffer, n)) {
            fclose(fp);
            f.message = JsonNesting::kMessage;
            // Offsets include start, so they count bytes of the file as errorPosition reads it,
            // mark included.
            f.offset  = start + nesting.offset();
            return false;
        }
    }

    // The scan consumed the file, so it is rewound past the mark and buffer is reused for
    // rapidjson's stream.
    fseek(fp, static_cast<long>(start), SEEK_SET);
    rapidjson::FileReadStream stream(fp, buffer, sizeof(buffer));
    doc.ParseStream<kReadFlags, rapidjson::UTF8<>>(stream);
    fclose(fp);

    if (doc.HasParseError()) {
        const rapidjson::ParseErrorCode code = doc.GetParseError();
        f.message = static_cast<unsigned>(code) > 17 ? "Unknown error." : rapidjson::GetParseError_En(code);
        f.offset  = start + doc.GetErrorOffset();
        return false;
    }

    // A parsed scalar root such as 5 returns false with an empty message.
    return doc.IsObject() || doc.IsArray();
}

std::string JsonFile::toIndentedText(const rapidjson::Value &doc)
{
    rapidjson::StringBuffer buffer(nullptr, 24 * 1024);
    rapidjson::PrettyWriter<rapidjson::StringBuffer> writer(buffer);
    writer.SetIndent(' ', 4);
    // Arrays stay on one line, while objects put one member per line with four spaces of indent.
    writer.SetFormatOptions(rapidjson::kFormatSingleLineArray);
    doc.Accept(writer);
    return std::string(buffer.GetString(), buffer.GetSize());
}

bool JsonFile::save(const char *path, const rapidjson::Value &doc)
{
    if (!path || !*path) {
        return false;
    }

    // Replace the file a link points to, not the link.
    std::string target(path);
    char resolved[PATH_MAX];
    // When realpath fails, for example because the file does not exist yet, the path is used as
    // given.
    if (realpath(path, resolved)) {
        target = resolved;
    }

    const size_t slash     = target.rfind('/');
    const std::string dir  = slash == std::string::npos ? std::string(".") : target.substr(0, slash + 1);
    // The temporary file sits in the target's directory, so rename stays within one file system
    // and replaces the target in one step. A bare file name gets no prefix, which means the
    // current directory.
    std::string tmpl       = (slash == std::string::npos ? std::string() : dir) + ".corvex-save-XXXXXX";
    std::unique_ptr<char[]> name(new char[tmpl.size() + 1]);
    memcpy(name.get(), tmpl.c_str(), tmpl.size() + 1);

    const int fd = mkostemp(name.get(), O_CLOEXEC);   // created 0600
    if (fd < 0) {
        logSaveFailure(path, "cannot create a temporary file", errno);
        return false;
    }

    const std::string text = toIndentedText(doc);
    // fsync comes before rename so the new content is on disk before the name points to it.
    if (!writeAll(fd, text.data(), text.size()) || fsync(fd) != 0) {
        // errno is saved before close and unlink can change it.
        const int error = errno;
        ::close(fd);
        unlink(name.get());
        logSaveFailure(path, "write failed", error);
        return false;
    }
    if (::close(fd) != 0) {
        const int error = errno;
        unlink(name.get());
        logSaveFailure(path, "write failed", error);
        return false;
    }
    // On success the temporary name disappears with the rename; on failure it is removed and the
    // target is left untouched.
    if (rename(name.get(), target.c_str()) != 0) {
        const int error = errno;
        unlink(name.get());
        logSaveFailure(path, "cannot replace the file", error);
        return false;
    }
    return true;
}

bool JsonFile::errorPosition(const char *path, uint64_t offset, uint64_t &line, uint64_t &position,
                             std::vector<std::string> &lines)
{
    // Binary mode keeps the bytes as read counted them, so offsets reported by read line up.
    std::ifstream in(path, std::ios::binary);
    if (!in.is_open()) {
        return false;
    }
    return JsonFields::offsetToLine(in, offset, line, position, lines);
}

} // namespace corvex
