#pragma once
// Private configuration, data and runtime folders for one test, in a new
// folder under /tmp: the settings store, schemes and the single-instance
// channel of a player started in the test live there. The environment and
// the store's folder are put back, and the folder removed, when it goes.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/registry/registry.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_folder.h"

namespace velmaro::testing {

class TTempXdgDirs {
public:
    explicit TTempXdgDirs(const std::string& prefix) : folder_(prefix) {
        env_.Set("XDG_CONFIG_HOME", folder_.Path("config").c_str());
        env_.Set("XDG_DATA_HOME", folder_.Path("data").c_str());
        env_.Set("XDG_RUNTIME_DIR", folder_.Path("run").c_str());
        std::filesystem::create_directories(folder_.Path("run"));
        SetRegistryDirectory({});
    }
    ~TTempXdgDirs() {
        env_.Restore();
        SetRegistryDirectory({});
    }
    TTempXdgDirs(const TTempXdgDirs&) = delete;
    TTempXdgDirs& operator=(const TTempXdgDirs&) = delete;

    const std::filesystem::path& Root() const { return folder_.Root(); }

private:
    TTempFolder folder_;
    TScopedEnv env_;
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
