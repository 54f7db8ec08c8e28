/*
 * Turns the VELMARO_CD setting into a backend and moves it into a new TCdDrive, which owns it from
 * then on.
 */
#include "platform/cd/cd_system.h"

#include <cstdlib>
#include <string>

#include "platform/cd/cd_linux.h"
#include "platform/cd/cd_simulated.h"

namespace velmaro {

std::unique_ptr<TCdDrive> MakeSystemCdDrive() {
    const char* env = std::getenv("VELMARO_CD");
    const std::string choice = env ? env : "";
    std::unique_ptr<ICdBackend> backend;
    if (choice == "none") {
        backend = std::make_unique<TNoCdBackend>();
    } else if (choice.rfind("sim", 0) == 0) {
        int tracks = 12;
        // "sim:5" passes both tests and atoi reads "5" from index 4. "sim" and "sim:" keep 12, and
        // text that gives 0, or a number such as 100, is put back to 12 below.
        if (choice.size() > 4 && choice[3] == ':') tracks = std::atoi(choice.c_str() + 4);
        if (tracks < 1 || tracks > 99) tracks = 12;
        auto sim = std::make_unique<TSimulatedCdBackend>();
        sim->InsertDisc(TSimulatedCdBackend::AudioDisc(tracks, 215));
        backend = std::move(sim);
    } else if (!choice.empty()) {
        backend = std::make_unique<TLinuxCdBackend>(choice);
    } else if (const std::string dev = FindCdDevice(); !dev.empty()) {
        backend = std::make_unique<TLinuxCdBackend>(dev);
    } else {
        backend = std::make_unique<TNoCdBackend>();
    }
    return std::make_unique<TCdDrive>(std::move(backend), true);
}

}  // namespace velmaro
