/*
 * Carries out the drive calls as ioctls on one descriptor, fd_, which Open sets once the node has
 * proved to be a CD-ROM drive and Close puts back to -1. While it is -1, queries answer empty and
 * commands fail with EBADF, without reaching the kernel. Addresses are converted at this border:
 * minute, second and frame towards the kernel, one absolute frame count towards the callers. No
 * drive state is kept between calls, so each query asks the kernel afresh.
 */
#include "platform/cd/cd_linux.h"

#include <fcntl.h>
#include <grp.h>
#include <climits>  // linux/cdrom.h uses INT_MAX
#include <linux/cdrom.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

namespace velmaro {
namespace {

// Absolute addresses keep the two seconds before the first track: 00:02:00 gives 150 at 75 frames
// a second.
uint32_t toFrames(const cdrom_msf0& m) {
    return m.minute * kCdFramesPerMinute + m.second * kCdFramesPerSecond + m.frame;
}

void fromFrames(uint32_t f, uint8_t& m, uint8_t& s, uint8_t& fr) {
    m = uint8_t(f / kCdFramesPerMinute);
    s = uint8_t(f / kCdFramesPerSecond % 60);
    fr = uint8_t(f % kCdFramesPerSecond);
}

// A signal can interrupt an ioctl before it is done, so EINTR alone is tried again. Other failures
// return at once with errno still set for the caller.
int retryIoctl(int fd, unsigned long request, void* arg) {
    int r;
    do {
        r = ::ioctl(fd, request, arg);
    } while (r < 0 && errno == EINTR);
    return r;
}

}  // namespace

TLinuxCdBackend::TLinuxCdBackend(std::string devicePath) : path_(std::move(devicePath)) {}

TLinuxCdBackend::~TLinuxCdBackend() { Close(); }

// Looks at the path, not at fd_, so it also answers when Open was refused. A group without an
// entry comes back as its number, a missing node as an empty string.
std::string TLinuxCdBackend::AccessGroup() const {
    struct stat st {};
    if (::stat(path_.c_str(), &st) != 0) return {};
    group g{};
    group* found = nullptr;
    std::vector<char> buf(4096);
    // ERANGE means the entry did not fit; the buffer doubles from 4096 bytes and the last try is
    // made with 1 MiB.
    while (::getgrgid_r(st.st_gid, &g, buf.data(), buf.size(), &found) == ERANGE && buf.size() < (1u << 20))
        buf.resize(buf.size() * 2);
    return found ? std::string(found->gr_name) : std::to_string(st.st_gid);
}

int TLinuxCdBackend::Open() {
    if (fd_ >= 0) return 0;
    fd_ = ::open(path_.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd_ < 0) return errno;
    // Only a block device that answers the CD-ROM capability query is a
    // drive. The kernel answers that one from what it knows of the drive;
    // a status query would wait for the drive itself, on the caller's thread.
    struct stat st {};
    if (::fstat(fd_, &st) != 0 || !S_ISBLK(st.st_mode) || ::ioctl(fd_, CDROM_GET_CAPABILITY) < 0) {
        // Closing resets fd_, otherwise the next Open would take the rejected node for an open
        // drive.
        Close();
        return ENODEV;
    }
    return 0;
}

void TLinuxCdBackend::Close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

// The status is the ioctl's return value, so an error (-1) falls into the default with the unknown
// values.
TCdDriveStatus TLinuxCdBackend::DriveStatus() {
    if (fd_ < 0) return TCdDriveStatus::NoInfo;
    switch (::ioctl(fd_, CDROM_DRIVE_STATUS, CDSL_CURRENT)) {
        case CDS_NO_DISC: return TCdDriveStatus::NoDisc;
        case CDS_TRAY_OPEN: return TCdDriveStatus::TrayOpen;
        case CDS_DRIVE_NOT_READY: return TCdDriveStatus::NotReady;
        case CDS_DISC_OK: return TCdDriveStatus::DiscOk;
        default: return TCdDriveStatus::NoInfo;
    }
}

// Use toc only after true: a failure part way leaves the tracks read so far in it.
bool TLinuxCdBackend::ReadToc(TCdToc& toc) {
    toc = {};
    if (fd_ < 0) return false;
    cdrom_tochdr hdr{};
    if (retryIoctl(fd_, CDROMREADTOCHDR, &hdr) < 0 || hdr.cdth_trk0 < 1 || hdr.cdth_trk1 < hdr.cdth_trk0) return false;
    // The disc may number its tracks from above 1; the player counts its first as track 1.
    for (int t = hdr.cdth_trk0; t <= hdr.cdth_trk1; ++t) {
        cdrom_tocentry e{};
        e.cdte_track = uint8_t(t);
        e.cdte_format = CDROM_MSF;
        if (retryIoctl(fd_, CDROMREADTOCENTRY, &e) < 0) return false;
        // Both vectors grow together, so one index serves both: a disc numbered 3 to 5 fills
        // indexes 0 to 2.
        toc.start.push_back(toFrames(e.cdte_addr.msf));
        toc.audio.push_back((e.cdte_ctrl & CDROM_DATA_TRACK) == 0);
    }
    // The lead-out has a track number of its own outside the loop's range; its start is where the
    // last track ends.
    cdrom_tocentry lead{};
    lead.cdte_track = CDROM_LEADOUT;
    lead.cdte_format = CDROM_MSF;
    if (retryIoctl(fd_, CDROMREADTOCENTRY, &lead) < 0) return false;
    toc.leadOut = toFrames(lead.cdte_addr.msf);
    return true;
}

TCdSubchannel TLinuxCdBackend::Subchannel() {
    TCdSubchannel r;
    if (fd_ < 0) return r;
    cdrom_subchnl sc{};
    sc.cdsc_format = CDROM_MSF;
    if (retryIoctl(fd_, CDROMSUBCHNL, &sc) < 0) return r;
    // The absolute address, not the one relative to the track, so that it compares directly with
    // the starts in the TOC.
    r.frame = toFrames(sc.cdsc_absaddr.msf);
    switch (sc.cdsc_audiostatus) {
        case CDROM_AUDIO_PLAY: r.status = TCdAudioStatus::Playing; break;
        case CDROM_AUDIO_PAUSED: r.status = TCdAudioStatus::Paused; break;
        case CDROM_AUDIO_COMPLETED: r.status = TCdAudioStatus::Completed; break;
        case CDROM_AUDIO_ERROR: r.status = TCdAudioStatus::Error; break;
        default: r.status = TCdAudioStatus::None; break;
    }
    return r;
}

int TLinuxCdBackend::command(unsigned long request, void* arg) {
    if (fd_ < 0) return EBADF;
    return retryIoctl(fd_, request, arg) == 0 ? 0 : errno;
}

// Plays from up to but not including to. For 150 to 4650 the last frame sent is 4649, which is
// 01:01:74. The check for an empty range also keeps to - 1 from wrapping at 0.
int TLinuxCdBackend::PlayFrames(uint32_t from, uint32_t to) {
    if (to <= from) return EINVAL;
    cdrom_msf m{};
    fromFrames(from, m.cdmsf_min0, m.cdmsf_sec0, m.cdmsf_frame0);
    // The end address is inclusive.
    fromFrames(to - 1, m.cdmsf_min1, m.cdmsf_sec1, m.cdmsf_frame1);
    return command(CDROMPLAYMSF, &m);
}

int TLinuxCdBackend::Pause() { return command(CDROMPAUSE); }
int TLinuxCdBackend::Resume() { return command(CDROMRESUME); }
int TLinuxCdBackend::Stop() { return command(CDROMSTOP); }
int TLinuxCdBackend::Eject() { return command(CDROMEJECT); }
int TLinuxCdBackend::CloseTray() { return command(CDROMCLOSETRAY); }

// Tests existence only; whether the node may be opened and is a drive shows in Open.
std::string FindCdDevice() {
    for (const char* p : {"/dev/cdrom", "/dev/sr0"}) {
        if (::access(p, F_OK) == 0) return p;
    }
    return {};
}

}  // namespace velmaro
