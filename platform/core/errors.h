#pragma once
// Every audio component reports failures with one exception class of its own,
// carrying the message the user reads (no code to look up).
#include <stdexcept>
#include <string>

namespace velmaro {

class EMMError : public std::runtime_error {
public:
    explicit EMMError(const std::string& message) : std::runtime_error(message) {}
};

#define VELMARO_DECLARE_ERROR(Name)                                              \
    class Name : public ::velmaro::EMMError {                                    \
    public:                                                                      \
        explicit Name(const std::string& message) : ::velmaro::EMMError(message) {} \
    }

}  // namespace velmaro
