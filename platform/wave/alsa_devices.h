#pragma once
// The PCMs the ALSA drivers offer, one list per direction: those ALSA lists
// (read on first use) or those given. kWaveMapper is the "default" PCM.
// Only built when the build found ALSA (VELMARO_HAVE_ALSA).
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace velmaro {

struct AlsaDevice {
    std::string pcm;          // the name ALSA opens
    std::string description;  // the product name shown
};

enum class AlsaDirection { Playback, Capture };

// The PCMs ALSA lists for direction, without the per-channel-layout variants.
std::vector<AlsaDevice> listAlsaDevices(AlsaDirection direction);

// Lock rules: the list is read once under its mutex and not changed after.
class AlsaDeviceList {
public:
    // With no devices given, the list is what ALSA lists for direction.
    AlsaDeviceList(AlsaDirection direction, std::vector<AlsaDevice> given);

    // Any thread.
    uint32_t size();
    // deviceId is kWaveMapper or 0 .. size() - 1.
    std::string pcmName(int deviceId);
    std::string description(int deviceId, const char* mapperName);

private:
    const std::vector<AlsaDevice>& devices();

    const AlsaDirection direction_;
    std::mutex mutex_;
    bool listed_;
    std::vector<AlsaDevice> devices_;
};

}  // namespace velmaro
