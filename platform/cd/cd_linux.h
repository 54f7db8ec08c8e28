#pragma once
// A real drive through the Linux kernel's CD-ROM interface (linux/cdrom.h).
// The device is opened read-only and non-blocking: a blocking open would close
// an open tray and wait for the disc to spin up.
#include <string>

#include "platform/cd/cd_backend.h"

namespace velmaro {

class TLinuxCdBackend final : public ICdBackend {
public:
    explicit TLinuxCdBackend(std::string devicePath);
    ~TLinuxCdBackend() override;
    TLinuxCdBackend(const TLinuxCdBackend&) = delete;
    TLinuxCdBackend& operator=(const TLinuxCdBackend&) = delete;

    const std::string& DevicePath() const { return path_; }

    std::string Name() const override { return path_; }
    // The group owning the device node: the one whose members may open it.
    std::string AccessGroup() const override;
    int Open() override;
    void Close() override;
    TCdDriveStatus DriveStatus() override;
    bool ReadToc(TCdToc& toc) override;
    TCdSubchannel Subchannel() override;
    int PlayFrames(uint32_t from, uint32_t to) override;
    int Pause() override;
    int Resume() override;
    int Stop() override;
    int Eject() override;
    int CloseTray() override;

private:
    int command(unsigned long request, void* arg = nullptr);

    std::string path_;
    int fd_ = -1;
};

// The first of /dev/cdrom and /dev/sr0 that exists; empty when neither does.
std::string FindCdDevice();

}  // namespace velmaro
