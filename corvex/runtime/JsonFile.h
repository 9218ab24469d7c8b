#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <rapidjson/document.h>

namespace corvex {

// JSON files of the configuration: read with comments and trailing commas,
// written with four-space indentation (arrays on one line).
class JsonFile
{
public:
    // Why a read failed.
    struct Failure
    {
        bool opened         = false;    // false: no such file, no access, or a folder
        bool folder         = false;    // the path names a folder
        const char *message = nullptr;  // what did not parse; null when the text parsed but its root
                                        // is neither an object nor an array
        uint64_t offset     = 0;        // byte offset in the file of what did not parse
    };

    // True when the text parsed and its root is an object or an array. A
    // leading UTF-8 byte-order mark is skipped. Text nested deeper than
    // JsonNesting::kMaxDepth is refused before it is parsed, with the
    // nesting message. On false, failure (when given) says why; the parse
    // error also stays in doc.
    static bool read(const char *path, rapidjson::Document &doc, Failure *failure = nullptr);

    // Writes doc to a private temporary file in the same folder and renames
    // it over path, so a failed save leaves the old file intact. Returns
    // false, after logging the reason, when anything fails.
    static bool save(const char *path, const rapidjson::Value &doc);

    // The 1-based line and byte position of offset in the file, with the
    // previous non-empty line and the line itself in lines.
    static bool errorPosition(const char *path, uint64_t offset, uint64_t &line, uint64_t &position,
                              std::vector<std::string> &lines);

    // The indented text that save() writes.
    static std::string toIndentedText(const rapidjson::Value &doc);
};

} // namespace corvex
