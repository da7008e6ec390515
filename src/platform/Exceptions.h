#pragma once

#include <stdexcept>
#include <string>

// The root of every error the program raises on purpose; its text is what the
// error box shows.
class Exception : public std::runtime_error {
public:
    explicit Exception(const std::string& message) : std::runtime_error(message) {}
};

class ERegistryException : public Exception {
public:
    using Exception::Exception;
};

class EConvertError : public Exception {
public:
    using Exception::Exception;
};
