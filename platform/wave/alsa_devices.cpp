/*
 * Finds the ALSA PCMs usable in one direction and maps device numbers to their names.
 * listAlsaDevices filters ALSA's hints through listedFor. AlsaDeviceList keeps the result, or the
 * list it was given, and looks names up in it by index.
 */
#include "platform/wave/alsa_devices.h"

#include <alsa/asoundlib.h>

#include <algorithm>
#include <cstdlib>

#include "platform/wave/wave_out.h"

namespace velmaro {
namespace {

bool listedFor(AlsaDirection direction, const char* name, const char* ioid) {
    if (!name) return false;
    const bool playback = direction == AlsaDirection::Playback;
    // ALSA gives no IOID for a PCM that works both ways, so a null one passes for either
    // direction.
    if (ioid && std::string(ioid) == (playback ? "Input" : "Output")) return false;
    // Matched as prefixes: "surround" also drops a name such as "surround51:CARD=0".
    static const char* const kVariants[] = {"surround", "front:", "rear:", "center_lfe:", "side:",
                                            "iec958:", "dmix", "usbstream"};
    const std::string n = name;
    for (const char* v : kVariants)
        if (n.rfind(v, 0) == 0) return false;
    // The capture mixer is no place to play to.
    if (playback && n.rfind("dsnoop", 0) == 0) return false;
    return true;
}

}  // namespace

std::vector<AlsaDevice> listAlsaDevices(AlsaDirection direction) {
    std::vector<AlsaDevice> out;
    void** hints = nullptr;
    if (snd_device_name_hint(-1, "pcm", &hints) < 0 || !hints) return out;
    for (void** h = hints; *h; ++h) {
        char* name = snd_device_name_get_hint(*h, "NAME");
        char* desc = snd_device_name_get_hint(*h, "DESC");
        char* ioid = snd_device_name_get_hint(*h, "IOID");
        if (listedFor(direction, name, ioid)) {
            std::string d = desc ? desc : name;
            // ALSA may spread a description over several lines; the product name is one.
            std::replace(d.begin(), d.end(), '\n', ' ');
            out.push_back({name, d});
        }
        // The hint strings are separate allocations, to be freed one by one; the hint array has
        // its own release call.
        std::free(name);
        std::free(desc);
        std::free(ioid);
    }
    snd_device_name_free_hint(hints);
    return out;
}

// listed_ is declared before devices_, so given is tested before it is moved from.
AlsaDeviceList::AlsaDeviceList(AlsaDirection direction, std::vector<AlsaDevice> given)
    : direction_(direction), listed_(!given.empty()), devices_(std::move(given)) {}

const std::vector<AlsaDevice>& AlsaDeviceList::devices() {
    std::lock_guard lk(mutex_);
    if (!listed_) {
        devices_ = listAlsaDevices(direction_);
        // Set for an empty result too, so ALSA is asked only once.
        listed_ = true;
    }
    return devices_;
}

uint32_t AlsaDeviceList::size() { return static_cast<uint32_t>(devices().size()); }

std::string AlsaDeviceList::pcmName(int deviceId) {
    if (deviceId == kWaveMapper) return "default";
    // at() throws std::out_of_range for a number outside the list.
    return devices().at(static_cast<std::size_t>(deviceId)).pcm;
}

std::string AlsaDeviceList::description(int deviceId, const char* mapperName) {
    if (deviceId == kWaveMapper) return mapperName;
    return devices().at(static_cast<std::size_t>(deviceId)).description;
}

}  // namespace velmaro
