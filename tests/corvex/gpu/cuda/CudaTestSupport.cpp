#include "CudaTestSupport.h"

#include <stdexcept>

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

namespace corvex {
namespace test {

rapidjson::Document parseJson(const char *text)
{
    rapidjson::Document doc;
    if (doc.Parse(text).HasParseError()) {
        throw std::runtime_error(std::string("bad JSON in test: ") + text);
    }
    return doc;
}


std::string toText(const rapidjson::Value &value)
{
    rapidjson::StringBuffer buffer;
    rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
    value.Accept(writer);
    return buffer.GetString();
}

} // namespace test
} // namespace corvex
