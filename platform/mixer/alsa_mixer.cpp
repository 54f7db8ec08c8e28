/*
 * Opens one playback volume element of a sound card and drives it in percent. The open function
 * builds the ALSA handle step by step and hands it to the mixer object, which then owns it.
 * Changes come back when the owner calls HandleEvents: ALSA runs the static callback, which finds
 * the object through the element's private pointer and raises OnChange.
 */
#include "platform/mixer/alsa_mixer.h"

#include <alsa/asoundlib.h>
#include <poll.h>

#include <algorithm>
#include <cmath>

namespace velmaro {
namespace {

class TAlsaMixer final : public TMixer {
public:
    TAlsaMixer(snd_mixer_t* handle, snd_mixer_elem_t* elem) : handle_(handle), elem_(elem) {
        snd_mixer_selem_get_playback_volume_range(elem_, &min_, &max_);
        snd_mixer_elem_set_callback_private(elem_, this);
        snd_mixer_elem_set_callback(elem_, &TAlsaMixer::ElemEvent);
    }
    // The callback goes first, because closing removes the elements and reports each removal,
    // which could otherwise raise OnChange during destruction.
    ~TAlsaMixer() override {
        snd_mixer_elem_set_callback(elem_, nullptr);
        snd_mixer_close(handle_);
    }

    bool Available() const override { return true; }

    // Reads the front left channel alone; a failed read or an empty range gives 0.
    int Volume() const override {
        long v = min_;
        if (snd_mixer_selem_get_playback_volume(elem_, SND_MIXER_SCHN_FRONT_LEFT, &v) < 0 || max_ <= min_) return 0;
        return int(std::lround(100.0 * double(v - min_) / double(max_ - min_)));
    }

    void SetVolume(int percent) override {
        percent = std::clamp(percent, 0, 100);
        // Rounds to the nearest step, so a coarse range may read back differently: with 0 to 87,
        // 50 percent stores 44, which Volume reports as 51.
        const long v = min_ + std::lround(double(max_ - min_) * percent / 100.0);
        snd_mixer_selem_set_playback_volume_all(elem_, v);
    }

    bool Muted() const override {
        if (!snd_mixer_selem_has_playback_switch(elem_)) return false;
        int on = 1;
        snd_mixer_selem_get_playback_switch(elem_, SND_MIXER_SCHN_FRONT_LEFT, &on);
        // The switch is on while sounding, hence the inversion; a failed read leaves 1, not muted.
        return on == 0;
    }

    void SetMuted(bool muted) override {
        if (snd_mixer_selem_has_playback_switch(elem_)) snd_mixer_selem_set_playback_switch_all(elem_, muted ? 0 : 1);
    }

    std::vector<int> PollDescriptors() const override {
        const int n = snd_mixer_poll_descriptors_count(handle_);
        if (n <= 0) return {};
        std::vector<pollfd> p(static_cast<size_t>(n));
        const int got = snd_mixer_poll_descriptors(handle_, p.data(), unsigned(n));
        std::vector<int> fds;
        for (int i = 0; i < got; ++i) fds.push_back(p[size_t(i)].fd);
        return fds;
    }

    void HandleEvents() override { snd_mixer_handle_events(handle_); }

private:
    static int ElemEvent(snd_mixer_elem_t* elem, unsigned int mask) {
        auto* self = static_cast<TAlsaMixer*>(snd_mixer_elem_get_callback_private(elem));
        if (self && (mask & SND_CTL_EVENT_MASK_VALUE) && self->OnChange) self->OnChange();
        return 0;
    }

    snd_mixer_t* handle_;
    snd_mixer_elem_t* elem_;
    long min_ = 0, max_ = 0;
};

}  // namespace

std::unique_ptr<TMixer> OpenAlsaMixer(const std::string& card, const std::string& element) {
    snd_mixer_t* h = nullptr;
    if (snd_mixer_open(&h, 0) < 0) return nullptr;
    // Load comes after register, which supplies the class that builds the simple elements searched
    // below.
    if (snd_mixer_attach(h, card.c_str()) < 0 || snd_mixer_selem_register(h, nullptr, nullptr) < 0 ||
        snd_mixer_load(h) < 0) {
        snd_mixer_close(h);
        return nullptr;
    }
    snd_mixer_selem_id_t* sid = nullptr;
    snd_mixer_selem_id_alloca(&sid);
    snd_mixer_selem_id_set_index(sid, 0);
    snd_mixer_selem_id_set_name(sid, element.c_str());
    snd_mixer_elem_t* elem = snd_mixer_find_selem(h, sid);
    if (!elem || !snd_mixer_selem_has_playback_volume(elem)) {
        snd_mixer_close(h);
        return nullptr;
    }
    // From here the handle is closed by the mixer's destructor.
    return std::make_unique<TAlsaMixer>(h, elem);
}

}  // namespace velmaro
