/*
 * Chooses between the ALSA mixer and the null one, so callers never receive a null pointer.
 */
#include "platform/mixer/mixer.h"

#include <cstdlib>
#include <string>

#ifdef VELMARO_HAVE_ALSA
#include "platform/mixer/alsa_mixer.h"
#endif

namespace velmaro {

std::unique_ptr<TMixer> OpenSystemMixer() {
    const char* audio = std::getenv("VELMARO_AUDIO");
    const std::string a = audio ? audio : "";
    // Tested before ALSA, so a silent run opens no card.
    if (a == "null" || a == "null-fast") return std::make_unique<TNullMixer>();
#ifdef VELMARO_HAVE_ALSA
    if (auto m = OpenAlsaMixer("default", "Master")) return m;
#endif
    return std::make_unique<TNullMixer>();
}

}  // namespace velmaro
