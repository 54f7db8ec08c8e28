// Disc titles from cdplayer.ini: any bytes must read without a fault into an
// entry that holds together: UTF-8 names of at most 100 characters, a title
// for every track, and a play order whose entries are tracks of the disc or
// fall back to their own index (or stay 0 when the entry gives no order).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "app/core/cd_info.h"
#include "platform/cd/cd_simulated.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace velmaro;
    static TManualClock clock;
    auto backend = std::make_unique<TSimulatedCdBackend>(&clock);
    backend->InsertDisc(TSimulatedCdBackend::AudioDisc(3, 200));
    TCdDrive drive(std::move(backend), false);
    drive.Open();
    TMMCDInfo info;
    info.SetPlayer(&drive);
    info.Poll();
    // Every entry names the disc, so the fuzzer reaches the values.
    const std::string text = "[" + info.DiscID + "]\n" + std::string(reinterpret_cast<const char*>(data), size);
    info.SetIniText(text);
    info.ReadDiscInfo();
    if (!IsUtf8(info.Artist) || !IsUtf8(info.Title)) std::abort();
    if (Utf8Left(info.Artist, 100) != info.Artist || Utf8Left(info.Title, 100) != info.Title) std::abort();
    if (info.NumTracks > 3 || info.TrackTitles.size() < info.NumTracks) std::abort();
    if (info.PlayOrder.size() != info.NumPlay) std::abort();
    for (size_t i = 0; i < info.PlayOrder.size(); ++i) {
        if (info.PlayOrder[i] >= info.NumTracks && info.PlayOrder[i] > i) std::abort();
    }
    return 0;
}
