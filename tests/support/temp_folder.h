#pragma once
// A private folder under /tmp for the files a test writes, removed with all it
// holds when it goes. TempFolderTest gives every test of a fixture its own.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>

namespace velmaro::testing {

class TTempFolder {
public:
    explicit TTempFolder(const std::string& prefix = "velmaro-test") {
        std::string tmpl = "/tmp/" + prefix + "-XXXXXX";
        if (::mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("no temporary folder");
        root_ = tmpl;
    }
    ~TTempFolder() {
        std::error_code ec;
        std::filesystem::remove_all(root_, ec);
    }
    TTempFolder(const TTempFolder&) = delete;
    TTempFolder& operator=(const TTempFolder&) = delete;

    const std::filesystem::path& Root() const { return root_; }
    std::filesystem::path Path(const std::string& leaf) const { return root_ / leaf; }
    // Files in the folder, hidden ones included (left-over temporaries show up).
    size_t FileCount() const {
        size_t n = 0;
        for (const auto& e : std::filesystem::directory_iterator(root_)) n += e.is_regular_file() ? 1 : 0;
        return n;
    }

private:
    std::filesystem::path root_;
};

class TempFolderTest : public ::testing::Test {
protected:
    void SetUp() override {
        folder_.emplace();
        root_ = folder_->Root();
    }
    void TearDown() override { folder_.reset(); }
    std::filesystem::path path(const std::string& leaf) const { return root_ / leaf; }
    size_t fileCount() const { return folder_->FileCount(); }

    std::filesystem::path root_;

private:
    std::optional<TTempFolder> folder_;
};

}  // namespace velmaro::testing
