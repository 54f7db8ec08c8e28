#pragma once
// Private configuration, data and runtime folders for one test, in a new
// folder under /tmp: the settings store, schemes and the single-instance
// channel of a player started in the test live there. The environment and
// the store's folder are put back, and the folder removed, when it goes.
#include <stdlib.h>

#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "platform/registry/registry.h"

namespace velmaro::testing {

class TTempXdgDirs {
public:
    explicit TTempXdgDirs(const std::string& prefix) {
        std::string tmpl = "/tmp/" + prefix + "-XXXXXX";
        if (::mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("no temporary folder");
        root_ = tmpl;
        for (const char* v : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_RUNTIME_DIR"}) {
            const char* old = std::getenv(v);
            saved_.emplace_back(v, old ? std::optional<std::string>(old) : std::nullopt);
        }
        ::setenv("XDG_CONFIG_HOME", (root_ / "config").c_str(), 1);
        ::setenv("XDG_DATA_HOME", (root_ / "data").c_str(), 1);
        ::setenv("XDG_RUNTIME_DIR", (root_ / "run").c_str(), 1);
        std::filesystem::create_directories(root_ / "run");
        SetRegistryDirectory({});
    }
    ~TTempXdgDirs() {
        for (const auto& [name, value] : saved_) {
            if (value)
                ::setenv(name.c_str(), value->c_str(), 1);
            else
                ::unsetenv(name.c_str());
        }
        SetRegistryDirectory({});
        std::error_code ec;
        std::filesystem::remove_all(root_, ec);
    }
    TTempXdgDirs(const TTempXdgDirs&) = delete;
    TTempXdgDirs& operator=(const TTempXdgDirs&) = delete;

    const std::filesystem::path& Root() const { return root_; }

private:
    std::filesystem::path root_;
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

}  // namespace velmaro::testing
