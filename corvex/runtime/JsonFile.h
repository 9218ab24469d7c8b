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
    // True when the text parsed and its root is an object or an array; the
    // parse error and its offset stay in doc. An unopenable file leaves doc
    // without a parse error (opened, when given, tells the two apart).
    static bool read(const char *path, rapidjson::Document &doc, bool *opened = nullptr);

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
