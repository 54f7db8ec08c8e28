#pragma once
// A mixer for tests: it keeps its volume and switch, and a pipe stands in for
// the sound card's notices, so that an outside change reaches the owner's
// main loop as a real mixer's would.
#include <fcntl.h>
#include <unistd.h>

#include "platform/mixer/mixer.h"

namespace velmaro::testing {

class TFakeMixer final : public TMixer {
public:
    TFakeMixer() {
        if (::pipe2(fds_, O_NONBLOCK | O_CLOEXEC) != 0) fds_[0] = fds_[1] = -1;
    }
    ~TFakeMixer() override {
        for (int fd : fds_)
            if (fd >= 0) ::close(fd);
    }
    bool Available() const override { return true; }
    int Volume() const override { return volume; }
    void SetVolume(int percent) override {
        volume = percent;
        ++sets;
    }
    bool Muted() const override { return muted; }
    void SetMuted(bool m) override { muted = m; }
    std::vector<int> PollDescriptors() const override { return {fds_[0]}; }
    void HandleEvents() override {
        char buf[16];
        bool any = false;
        while (::read(fds_[0], buf, sizeof buf) > 0) any = true;
        if (any && OnChange) OnChange();
    }
    // Another program sets the volume.
    void ChangeOutside(int percent) {
        volume = percent;
        const char c = 1;
        (void)::write(fds_[1], &c, 1);
    }

    int volume = 50;
    bool muted = false;
    int sets = 0;

private:
    int fds_[2] = {-1, -1};
};

}  // namespace velmaro::testing
