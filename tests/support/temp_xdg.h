#pragma once
// Private configuration, data and runtime folders for one test, in a new
// folder under /tmp: the settings store, schemes and the single-instance
// channel of a player started in the test live there. The environment and
// the store's folder are put back, and the folder removed, when it goes.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "platform/registry/registry.h"
#include "tests/support/temp_folder.h"

namespace velmaro::testing {

class TTempXdgDirs {
public:
    explicit TTempXdgDirs(const std::string& prefix) : folder_(prefix) {
        for (const char* v : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_RUNTIME_DIR"}) {
            const char* old = std::getenv(v);
            saved_.emplace_back(v, old ? std::optional<std::string>(old) : std::nullopt);
        }
        ::setenv("XDG_CONFIG_HOME", folder_.Path("config").c_str(), 1);
        ::setenv("XDG_DATA_HOME", folder_.Path("data").c_str(), 1);
        ::setenv("XDG_RUNTIME_DIR", folder_.Path("run").c_str(), 1);
        std::filesystem::create_directories(folder_.Path("run"));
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
    }
    TTempXdgDirs(const TTempXdgDirs&) = delete;
    TTempXdgDirs& operator=(const TTempXdgDirs&) = delete;

    const std::filesystem::path& Root() const { return folder_.Root(); }

private:
    TTempFolder folder_;
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// A private folder per test, with the settings store pointed into it.
class TempStoreTest : public TempFolderTest {
protected:
    void SetUp() override {
        TempFolderTest::SetUp();
        SetRegistryDirectory(root_ / "store");
    }
    void TearDown() override {
        SetRegistryDirectory({});
        TempFolderTest::TearDown();
    }
    void writeFile(const std::filesystem::path& p, const std::string& data) const {
        std::ofstream(p, std::ios::binary) << data;
    }
    static std::string readFile(const std::filesystem::path& p) {
        std::ifstream in(p, std::ios::binary);
        std::ostringstream s;
        s << in.rdbuf();
        return s.str();
    }
};

}  // namespace velmaro::testing
