/*
 * SetUp makes a uniquely named directory and hands the registry a subpath of it; TearDown undoes
 * both, and the helpers resolve names against that directory and move whole files as raw bytes.
 */
#pragma once
// A private folder per test, with the settings store pointed into it.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/registry/registry.h"

namespace velmaro::testing {

class TempStoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp overwrites the X characters in place, so this must be a writable array.
        char tmpl[] = "/tmp/velmaro-app-XXXXXX";
        ASSERT_NE(::mkdtemp(tmpl), nullptr);
        root_ = tmpl;
        SetRegistryDirectory(root_ / "store");
    }
    void TearDown() override {
        // Comes first, so the registry no longer points into the folder being deleted.
        SetRegistryDirectory({});
        std::filesystem::remove_all(root_);
    }
    std::filesystem::path path(const std::string& name) const { return root_ / name; }
    void writeFile(const std::filesystem::path& p, const std::string& data) const {
        std::ofstream(p, std::ios::binary) << data;
    }
    static std::string readFile(const std::filesystem::path& p) {
        std::ifstream in(p, std::ios::binary);
        std::ostringstream s;
        s << in.rdbuf();
        return s.str();
    }
    std::filesystem::path root_;
};

}  // namespace velmaro::testing
