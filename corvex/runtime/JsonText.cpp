/*
 * Parses outside JSON in two passes: JsonNesting first measures the depth, and only text within
 * the limit reaches rapidjson's iterative parser, which does not recurse.
 */
#include "corvex/runtime/JsonText.h"

#include <rapidjson/error/en.h>

#include "corvex/runtime/JsonNesting.h"

namespace corvex {

const char *JsonText::parse(rapidjson::Document &doc, const char *text, size_t size, bool comments)
{
    if (!JsonNesting::fits(text, size)) {
        // Cleared so that, next to the nesting message, the caller never finds content from an
        // earlier parse in doc.
        doc.SetNull();
        return JsonNesting::kMessage;
    }

    // Both flag sets parse without recursion; they differ only in whether comments are accepted.
    constexpr unsigned kStrict   = rapidjson::kParseIterativeFlag;
    constexpr unsigned kComments = rapidjson::kParseIterativeFlag | rapidjson::kParseCommentsFlag;

    if (comments) {
        doc.Parse<kComments>(text, size);
    }
    else {
        doc.Parse<kStrict>(text, size);
    }

    return doc.HasParseError() ? errorText(doc.GetParseError()) : nullptr;
}


const char *JsonText::errorText(rapidjson::ParseErrorCode code)
{
    return static_cast<unsigned>(code) > 17 ? "Unknown error." : rapidjson::GetParseError_En(code);
}


} // namespace corvex
