// The error type of the whole program: an exception that carries a message.
#pragma once

#include <stdexcept>
#include <string>

class Exception : public std::runtime_error {
public:
    explicit Exception(const std::string& message) : std::runtime_error(message) {}
    // The message, as it is shown to the user.
    std::string Message() const { return what(); }
};

// printf-style formatting for error messages ("Cannot open file %s").
std::string Format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
