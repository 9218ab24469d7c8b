#pragma once
// Base error type of the GPU miner and the bad-hex error of the hex decoder.

#include <boost/exception/exception.hpp>
#include <boost/exception/info.hpp>

#include <exception>
#include <string>

namespace dev
{
struct Exception : virtual std::exception, virtual boost::exception
{
    explicit Exception(std::string message = {}) : m_message(std::move(message)) {}
    // The message, or the standard exception's own text when there is none.
    const char* what() const noexcept override
    {
        return m_message.empty() ? std::exception::what() : m_message.c_str();
    }

private:
    std::string m_message;
};

struct BadHexCharacter : virtual Exception
{
    const char* what() const noexcept override { return "BadHexCharacter"; }
};

// The offending character, attached when a single digit failed to decode.
using errinfo_invalidSymbol = boost::error_info<struct tag_invalidSymbol, char>;

}  // namespace dev
