#pragma once
// Environment variables changed for a test and put back as they were when
// the object goes (or at Restore), so one test's folders never leak into the
// next one's.
#include <stdlib.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace velmaro::testing {

class TScopedEnv {
public:
    TScopedEnv() = default;
    TScopedEnv(const char* name, const std::string& value) { Set(name, value.c_str()); }
    ~TScopedEnv() { Restore(); }
    TScopedEnv(const TScopedEnv&) = delete;
    TScopedEnv& operator=(const TScopedEnv&) = delete;

    // value nullptr unsets the variable.
    void Set(const char* name, const char* value) {
        Keep(name);
        if (value)
            ::setenv(name, value, 1);
        else
            ::unsetenv(name);
    }
    // Notes the variable's value to put back, for a test that changes it itself.
    void Keep(const char* name) {
        for (const auto& s : saved_)
            if (s.first == name) return;
        const char* old = std::getenv(name);
        saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
    }
    void Restore() {
        for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
            if (it->second)
                ::setenv(it->first.c_str(), it->second->c_str(), 1);
            else
                ::unsetenv(it->first.c_str());
        }
        saved_.clear();
    }

private:
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

}  // namespace velmaro::testing
