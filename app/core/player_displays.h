#pragma once
// The windows beside the main view that show the player's displays too (the
// compact panel). The main view passes each display call on to them, so a
// panel lives in its own window's code alone. Main thread only.
#include <vector>

#include "app/core/color_scheme.h"
#include "app/core/player_ports.h"

namespace velmaro {

class IPanelDisplay : public IPlayerDisplay {
public:
    // The main window's colours for the current power state.
    virtual void SetDisplayColors(const TMainWindowColors& c) = 0;
};

// Passes each call on to every panel added and not yet removed.
class TPanelDisplays final : public IPanelDisplay {
public:
    void Add(IPanelDisplay& d) { panels_.push_back(&d); }
    void Remove(IPanelDisplay& d) { std::erase(panels_, &d); }

    void SetElapsedHoursDigits(int v) override { each(&IPanelDisplay::SetElapsedHoursDigits, v); }
    void SetElapsedMinutesDigits(int v) override { each(&IPanelDisplay::SetElapsedMinutesDigits, v); }
    void SetTotalClock(int hoursDigits, int minutesDigits) override {
        each(&IPanelDisplay::SetTotalClock, hoursDigits, minutesDigits);
    }
    void SetIndexLed(int v) override { each(&IPanelDisplay::SetIndexLed, v); }
    void SetCountLed(int v) override { each(&IPanelDisplay::SetCountLed, v); }
    void SetLedPanelsEnabled(bool on) override { each(&IPanelDisplay::SetLedPanelsEnabled, on); }
    void SetCommandEnabled(TPlayerCommand command, bool on) override {
        each(&IPanelDisplay::SetCommandEnabled, command, on);
    }
    void SetDisplayColors(const TMainWindowColors& c) override { each(&IPanelDisplay::SetDisplayColors, c); }

private:
    template <typename F, typename... A>
    void each(F f, const A&... a) {
        for (IPanelDisplay* d : panels_) (d->*f)(a...);
    }
    std::vector<IPanelDisplay*> panels_;
};

}  // namespace velmaro
