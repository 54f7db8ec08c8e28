// The settings store as the player uses it: WriteSettings when the program
// ends (goal: under 15 ms), and ReadSettings on a file that changed on disk,
// both for the player's own values and with 5000 keys of other programs'
// settings beside them (goal: well under a second).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "app/core/settings.h"
#include "platform/registry/registry.h"

using namespace velmaro;
namespace fs = std::filesystem;

namespace {

class TempStore {
public:
    TempStore() {
        std::string tmpl = (fs::temp_directory_path() / "velmaro-bench-XXXXXX").string();
        if (::mkdtemp(tmpl.data()) == nullptr) std::abort();
        root_ = tmpl;
        SetRegistryDirectory(root_ / "store");
    }
    ~TempStore() {
        SetRegistryDirectory({});
        fs::remove_all(root_);
    }
    const fs::path& root() const { return root_; }

private:
    fs::path root_;
};

void BM_WriteSettings(benchmark::State& state) {
    TempStore store;
    TPlayerSettings s;
    s.SchemeMark = "Y";
    int32_t left = 0;
    for (auto _ : state) WriteSettings(s, ++left % 1000, 100);  // a changed place: a real write each time
}
BENCHMARK(BM_WriteSettings)->Unit(benchmark::kMillisecond);

void BM_ReadSettings(benchmark::State& state) {
    TempStore store;
    WriteSettings(TPlayerSettings{.SchemeMark = "Y"}, 100, 100);
    {
        TRegistryBatch batch;
        TRegistry reg;
        for (int64_t k = 0; k < state.range(0); ++k) {
            if (!reg.OpenKey("\\Software\\Other\\Key" + std::to_string(k), true)) std::abort();
            reg.WriteInteger("Value", int32_t(k));
        }
    }
    const fs::path file = RegistryFileFor(HKEY_CURRENT_USER), copy = store.root() / "copy";
    TSettingsEnvironment env;
    for (auto _ : state) {
        // Another process's write: a new file, so the store parses it again.
        state.PauseTiming();
        fs::copy_file(file, copy, fs::copy_options::overwrite_existing);
        fs::rename(copy, file);
        state.ResumeTiming();
        TPlayerSettings s;
        ReadSettings(s, env, "", store.root());
        benchmark::DoNotOptimize(s);
    }
}
BENCHMARK(BM_ReadSettings)->Arg(0)->Arg(5000)->Unit(benchmark::kMillisecond);

}  // namespace
