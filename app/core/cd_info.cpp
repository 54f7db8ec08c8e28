/*
 * Watches a CD drive from a poll timer and keeps the disc's ID, texts and play order. Poll
 * refreshes the drive, turns mode changes into door callbacks and, while needRead_ is set, looks
 * for an audio disc. Once there is one, its ID is computed, the ini section of that name is read
 * over default texts, and OnReady is called. An opened door or a disc that is gone or changed sets
 * needRead_ again.
 */
#include "app/core/cd_info.h"

#include <algorithm>
#include <charconv>

#include "app/core/busy_scope.h"
#include "app/core/paths.h"
#include "platform/core/string_table.h"

namespace velmaro {
namespace {

constexpr size_t kMaxNameLength = 100;

std::string defaultTrackTitle(int number) { return LoadCompStr(kMsgTrack) + " " + std::to_string(number); }

// Delphi's StrToInt on one field: an optional sign and decimal digits, nothing else.
bool parseField(std::string_view s, int32_t& v) {
    if (s.empty()) return false;
    // from_chars accepts a minus but no plus, so a plus is removed first. "+7" gives 7, while "7a"
    // fails because the parse stops before the end.
    if (s.front() == '+') s.remove_prefix(1);
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    return ec == std::errc() && end == s.data() + s.size();
}

}  // namespace

TMMCDInfo::TMMCDInfo(IPollTimer* timer) : DiscID(LoadCompStr(kMsgNoDisc)), timer_(timer) {
    if (timer_) {
        timer_->SetInterval(interval_);
        timer_->SetEnabled(enabled_);
    }
    SetIniFile(UserConfigFolder() / "cdplayer.ini");
}

void TMMCDInfo::SetEnabled(bool on) {
    enabled_ = on;
    if (timer_) timer_->SetEnabled(on);
}

void TMMCDInfo::SetInterval(int ms) {
    interval_ = ms;
    if (timer_) timer_->SetInterval(ms);
}

// The path already in use is not read again, and a path without a file name is ignored. A bare
// file name is placed in the user's configuration folder.
void TMMCDInfo::SetIniFile(const std::filesystem::path& name) {
    if (name == iniFile_ || !name.has_filename()) return;
    iniFile_ = name.has_parent_path() ? name : UserConfigFolder() / name;
    ini_ = TIniText::FromFile(iniFile_);
    ResetDiscInfo();
}

void TMMCDInfo::SetIniText(std::string_view text) {
    ini_ = TIniText::FromText(text);
    ResetDiscInfo();
}

// The callbacks may let messages run, so a timer tick can arrive inside this one; polling_ turns
// it away.
void TMMCDInfo::Poll() {
    if (polling_) return;
    const TBusyScope busy(polling_);
    if (player_ && player_->IsOpen()) {
        player_->Refresh();
        const bool open = player_->Mode() == mpOpen;
        if (open && !doorOpen_) {
            DoDoorOpen();
        } else if (!open && doorOpen_) {
            DoDoorClose();
        }
        // A disc that was read has gone or been swapped. DoDiscGone sets needRead_, so the block
        // below can read a new disc in this same poll.
        if (!needRead_ && (!AudioDiscPresent() || player_->DiscSerial() != readSerial_)) {
            DiscID = LoadCompStr(kMsgNoDisc);
            DoDiscGone();
        }
        if (needRead_) {
            if (AudioDiscPresent()) {
                readSerial_ = player_->DiscSerial();
                DiscID = ComputeDiscID();
                ReadDiscInfo();
                DoReady();
            } else {
                // needRead_ stays set, so the next poll looks again.
                DiscID = LoadCompStr(kMsgNoDisc);
            }
        }
    }
    // Called after the reading, so the handler sees current data, and also when no drive is open.
    if (OnTimer) OnTimer();
    UpdateResting();
}

// The timer rests only when Tag is 0 and the drive is absent, closed or not polling.
void TMMCDInfo::UpdateResting() {
    if (timer_) timer_->SetResting(!(player_ && player_->IsOpen() && player_->Polling()) && Tag == 0);
}

void TMMCDInfo::DoReady() {
    needRead_ = false;
    if (OnReady) OnReady();
}

void TMMCDInfo::DoDoorOpen() {
    doorOpen_ = true;
    needRead_ = true;
    if (OnDoorOpen) OnDoorOpen();
}

void TMMCDInfo::DoDiscGone() {
    needRead_ = true;
    if (OnDiscGone) OnDiscGone();
}

void TMMCDInfo::DoDoorClose() {
    doorOpen_ = false;
    if (OnDoorClose) OnDoorClose();
}

// Track 1 decides: a disc that begins with a data track counts as no audio disc.
bool TMMCDInfo::AudioDiscPresent() const {
    return player_ && player_->IsOpen() && player_->MediaPresent() && player_->TrackIsAudio(1);
}

// The ID names the ini section, so its arithmetic must stay as it is. Tracks at 0:02:00 and
// 3:10:15 add 0x000200 + 0x030A0F = 0x030C0F. With fewer than three tracks the length in frames is
// added, at 75 a second and 4500 a minute: 6:00:00 adds 27000, or 0x6978, and the ID becomes
// "37587".
std::string TMMCDInfo::ComputeDiscID() const {
    uint32_t sum = 0;
    const int tracks = player_ ? player_->Tracks() : 0;
    for (int t = 1; t <= tracks; ++t) {
        const uint32_t msf = player_->TrackPosition(t);
        // The bytes go in the reverse of MCI's packing: minute highest.
        sum += uint32_t(MciMSFMinute(msf)) << 16 | uint32_t(MciMSFSecond(msf)) << 8 | uint32_t(MciMSFFrame(msf));
    }
    if (tracks < 3 && player_) {
        const uint32_t len = player_->Length();
        sum += MciMSFFrame(len) + MciMSFSecond(len) * 75u + MciMSFMinute(len) * 4500u;
    }
    char buf[16];
    const auto r = std::to_chars(buf, buf + sizeof buf, sum, 16);
    return std::string(buf, r.ptr);
}

// An order that already has n entries is kept, so the default order survives when an entry's
// numplay matches it. Any other size starts again with zeros.
void TMMCDInfo::setNumPlay(uint8_t n) {
    if (n == NumPlay && PlayOrder.size() == n) return;
    NumPlay = n;
    PlayOrder.assign(n, 0);
}

// Titles count from 1 but play order entries from 0. Without an open drive both lists end up
// empty.
void TMMCDInfo::ResetDiscInfo() {
    Artist = LoadCompStr(kMsgNewArtist);
    Title = LoadCompStr(kMsgNewTitle);
    TrackTitles.clear();
    if (player_ && player_->IsOpen()) {
        NumTracks = uint8_t(player_->Tracks());
        setNumPlay(NumTracks);
        for (int i = 0; i < NumTracks; ++i) {
            TrackTitles.push_back(defaultTrackTitle(i + 1));
            PlayOrder[i] = uint8_t(i);
        }
    } else {
        NumTracks = 0;
        setNumPlay(0);
    }
}

void TMMCDInfo::ReadDiscInfo() {
    ResetDiscInfo();
    const std::string& sec = DiscID;
    // An entry without EntryType counts as type 1; any other type leaves the defaults in place.
    if (ini_.ReadInteger(sec, "EntryType", 1) != 1) return;
    Artist = Utf8Left(ini_.ReadString(sec, "artist", Artist), kMaxNameLength);
    Title = Utf8Left(ini_.ReadString(sec, "title", Title), kMaxNameLength);
    NumTracks = uint8_t(ini_.ReadInteger(sec, "numtracks", NumTracks));
    // An entry can name fewer tracks than the disc has, never more: a title
    // without a track would be shown and counted as one.
    if (player_ && player_->IsOpen()) NumTracks = uint8_t(std::min<int>(NumTracks, player_->Tracks()));
    for (int i = 0; i < NumTracks; ++i) {
        const std::string def = i < int(TrackTitles.size()) ? TrackTitles[i] : defaultTrackTitle(i + 1);
        const std::string v = ini_.ReadString(sec, std::to_string(i), def);
        if (i < int(TrackTitles.size())) {
            TrackTitles[i] = v;
        } else {
            TrackTitles.push_back(v);
        }
    }
    setNumPlay(uint8_t(ini_.ReadInteger(sec, "numplay", NumPlay)));
    std::string order = ini_.ReadString(sec, "order", "");
    if (order.empty()) return;
    // The added blank ends the last field, so it is found like the others.
    order += ' ';
    // A field that does not parse stays at the front, so each later entry fails on it too and
    // takes its own index. With five tracks and NumPlay 5, "2 0 x 1" gives 2, 0, 2, 3, 4.
    for (int i = 0; i < NumPlay; ++i) {
        const size_t blank = order.find(' ');
        const std::string_view field = std::string_view(order).substr(0, blank == std::string::npos ? 0 : blank);
        int32_t v = 0;
        if (parseField(field, v)) {
            PlayOrder[i] = uint8_t(v);
            order.erase(0, blank + 1);
        } else {
            PlayOrder[i] = uint8_t(i);
        }
        // A number beyond the last track is also replaced by the entry's own index, but its field
        // has been used up and reading goes on.
        if (PlayOrder[i] > NumTracks - 1) PlayOrder[i] = uint8_t(i);
    }
}

}  // namespace velmaro
