#pragma once
// The ALSA simple mixer behind TMixer.
#include <memory>
#include <string>

#include "platform/mixer/mixer.h"

namespace velmaro {

// The element named element (index 0) of card, or nullptr when the card
// cannot be opened or has no such element with a playback volume.
std::unique_ptr<TMixer> OpenAlsaMixer(const std::string& card, const std::string& element);

}  // namespace velmaro
