#pragma once

#include <string>

#include <rapidjson/document.h>

namespace corvex {
namespace test {

rapidjson::Document parseJson(const char *text);
std::string toText(const rapidjson::Value &value);

} // namespace test
} // namespace corvex
