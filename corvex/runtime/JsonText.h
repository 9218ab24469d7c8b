#pragma once

#include <cstddef>

#include <rapidjson/document.h>

namespace corvex {

// JSON text from outside (HTTP bodies, replies of peers) parsed into a
// document without recursion and with a bounded nesting depth (JsonNesting),
// so hostile input can neither exhaust the stack nor reach code that walks
// the document recursively.
class JsonText
{
public:
    // Parses size bytes (no NUL needed) into doc. comments allows "/* */" and
    // "//" comments. Returns null on success, else the parser's English text
    // for its error ("Unknown error." for codes it has no text for), or
    // JsonNesting's message when arrays and objects nest too deep.
    static const char *parse(rapidjson::Document &doc, const char *text, size_t size, bool comments);

    // The parser's English text for an error code; "Unknown error." above 17.
    static const char *errorText(rapidjson::ParseErrorCode code);
};

} // namespace corvex
