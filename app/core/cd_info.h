#pragma once
// TMMCDInfo watches the CD drive: it notices the door opening and closing and
// a new audio disc, computes the disc's identifier and reads its artist, title,
// track titles and play order from "cdplayer.ini" (never written), offering
// default names where the file has no entry. Main thread only: the poll runs
// from the owner's timer and reads the drive layer's cached state.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "app/core/ini_text.h"
#include "platform/cd/cd_drive.h"

namespace velmaro {

// The poll timer, as the component drives it (a QTimer in the program).
class IPollTimer {
public:
    virtual ~IPollTimer() = default;
    virtual void SetInterval(int ms) = 0;
    virtual void SetEnabled(bool on) = 0;
    // Resting, it polls no more until told otherwise, keeping its pace.
    virtual void SetResting(bool resting) = 0;
};

class TMMCDInfo {
public:
    // timer: may be null (a test polls by hand); outlives the component.
    explicit TMMCDInfo(IPollTimer* timer = nullptr);

    bool Enabled() const { return enabled_; }
    void SetEnabled(bool on);
    int Interval() const { return interval_; }
    void SetInterval(int ms);
    TCdDrive* Player() const { return player_; }
    void SetPlayer(TCdDrive* p) { player_ = p; }
    const std::filesystem::path& IniFile() const { return iniFile_; }
    // A bare name is looked for in the program's configuration folder; an
    // empty name, or the current one, changes nothing.
    void SetIniFile(const std::filesystem::path& name);
    // Reads the titles from text instead of the file (tests).
    void SetIniText(std::string_view text);

    std::function<void()> OnTimer, OnReady, OnDoorOpen, OnDoorClose;
    // The disc read before has gone without the door being seen open: a
    // slot-loading drive has no tray to report, and a quick change may fall
    // between two polls. The next disc found is read as after the door.
    std::function<void()> OnDiscGone;

    std::string DiscID;
    std::string Artist, Title;
    uint8_t NumTracks = 0;
    std::vector<std::string> TrackTitles;
    uint8_t NumPlay = 0;
    std::vector<uint8_t> PlayOrder;
    // The owner's own flag (the CD player window's playing flag).
    int Tag = 0;

    // The timer's handler. A handler that lets messages run may bring the
    // timer back while a poll is still running: that tick is dropped.
    void Poll();
    // The poll rests while no open, polled player is there to watch and the
    // owner's flag is clear (each poll would do nothing); the owner calls this
    // after opening the player or changing its polling, each poll after it ran.
    void UpdateResting();
    bool DoorOpen() const { return doorOpen_; }
    bool NeedRead() const { return needRead_; }

    bool AudioDiscPresent() const;
    std::string ComputeDiscID() const;
    void ResetDiscInfo();
    void ReadDiscInfo();

protected:
    virtual void DoReady();
    virtual void DoDoorOpen();
    virtual void DoDoorClose();
    virtual void DoDiscGone();

private:
    void setNumPlay(uint8_t n);

    IPollTimer* timer_;
    bool enabled_ = true;
    int interval_ = 500;
    TCdDrive* player_ = nullptr;
    std::filesystem::path iniFile_;
    TIniText ini_;
    bool doorOpen_ = false;
    bool needRead_ = true;
    uint32_t readSerial_ = 0;  // the drive's disc serial when the disc was read
    bool polling_ = false;
};

}  // namespace velmaro
