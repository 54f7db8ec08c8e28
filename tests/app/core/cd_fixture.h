#pragma once
// A simulated drive, stepped by hand, for the CD player's tests.
#include <memory>
#include <optional>

#include "platform/cd/cd_drive.h"
#include "platform/cd/cd_simulated.h"

namespace velmaro::testing {

struct SimulatedDrive {
    TManualClock clock;
    TSimulatedCdBackend* sim = nullptr;
    std::unique_ptr<TCdDrive> drive;

    explicit SimulatedDrive(std::optional<TCdToc> disc) {
        auto b = std::make_unique<TSimulatedCdBackend>(&clock);
        sim = b.get();
        sim->InsertDisc(std::move(disc));
        drive = std::make_unique<TCdDrive>(std::move(b), false);
    }
    void advanceSeconds(double s) {
        clock.Advance(int64_t(s * 1e6));
        drive->Refresh();
    }
};

// Frames of m:s:f.
constexpr uint32_t Frames(uint32_t m, uint32_t s, uint32_t f) { return m * 4500 + s * 75 + f; }

}  // namespace velmaro::testing
