#include "platform/mpegdec/decoder.h"

#include <mpg123.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>

namespace velmaro::mpegdec {

struct Decoder::Stream {
    std::unique_ptr<RegionReader> reader;
    mpg123_handle* mh = nullptr;
    int channels = 0;
    ~Stream() {
        // The handle reads through reader: it goes first.
        if (mh != nullptr) {
            mpg123_close(mh);
            mpg123_delete(mh);
        }
    }
};

namespace {

int32_t ClampToInt32(int64_t v) {
    return int32_t(std::clamp<int64_t>(v, 0, INT32_MAX));
}

// The most PCM one frame can yield at the given output rate: 1152 samples
// (layer II, and layer III of MPEG-1) of a frame at 8 kHz, the lowest rate,
// resampled up. libmpg123 rounds a resampled frame up by a sample.
size_t MaxFrameBytes(int32_t rate, int32_t blockAlign) {
    constexpr int64_t kMostSamples = 1152, kLowestRate = 8000;
    const int64_t samples = (kMostSamples * rate + kLowestRate - 1) / kLowestRate + 1;
    return size_t(samples * blockAlign);
}

}  // namespace

Decoder::Decoder(MpegNotifyProc notify_, void* user) : notify(notify_), notifyUser(user) {}

Decoder::~Decoder() = default;

int32_t Decoder::OpenStream(bool forDecoding, bool scan, std::unique_ptr<Stream>* out) const {
    int64_t size = 0;
    const int fd = OpenRegularFile(name_, &size);
    if (fd < 0) return fd;
    auto s = std::make_unique<Stream>();
    // The file may have shrunk since the name was set.
    s->reader = std::make_unique<RegionReader>(fd, region_.begin, std::min(region_.end, size));
    int err = MPG123_OK;
    s->mh = mpg123_new(nullptr, &err);
    if (s->mh == nullptr) return MPEGDEC_ERR_MEMORY;

    // Gapless decoding is left off: every frame yields its full PCM, so frame
    // positions and byte counts stay in step. A frame whose header differs
    // from the first one (channel mode, rate, layer; or a damaged header)
    // does not end the stream: the frames after it are played too, as
    // libmpg123's own player plays them.
    long flags = MPG123_QUIET;
    switch (channelMode_) {
        case MPEG_CM_LEFT: flags |= MPG123_MONO_LEFT; break;
        case MPEG_CM_RIGHT: flags |= MPG123_MONO_RIGHT; break;
        case MPEG_CM_DOWNMIX: flags |= MPG123_MONO_MIX; break;
        default: break;
    }
    const bool stereo = channelMode_ == MPEG_CM_BOTH && info_.Mode != MPEG_SM_SINGLE;
    if (forDecoding) {
        // The first frame fixes the PCM format for the whole file: later
        // frames with the other channel count are doubled or mixed down to
        // it, frames at another rate resampled to it.
        flags |= MPG123_AUTO_RESAMPLE;
        if (channelMode_ == MPEG_CM_BOTH) flags |= stereo ? MPG123_FORCE_STEREO : MPG123_MONO_MIX;
    }
    mpg123_param(s->mh, MPG123_FLAGS, flags, 0);
    mpg123_format_none(s->mh);
    if (forDecoding) {
        s->channels = stereo ? 2 : 1;
        if (mpg123_format(s->mh, info_.SampleRate, stereo ? MPG123_STEREO : MPG123_MONO,
                          MPG123_ENC_SIGNED_16) != MPG123_OK)
            return MPEGDEC_ERR_NOT_MPEG;
    } else {
        const long* rates = nullptr;
        size_t count = 0;
        mpg123_rates(&rates, &count);
        for (size_t i = 0; i < count; ++i)
            mpg123_format(s->mh, rates[i], MPG123_MONO | MPG123_STEREO, MPG123_ENC_SIGNED_16);
    }
    if (mpg123_replace_reader_handle(s->mh, &RegionReader::ReadCallback, &RegionReader::SeekCallback,
                                     nullptr) != MPG123_OK ||
        mpg123_open_handle(s->mh, s->reader.get()) != MPG123_OK)
        return MPEGDEC_ERR_READ;
    if (scan && mpg123_scan(s->mh) != MPG123_OK) return MPEGDEC_ERR_READ;
    long rate = 0;
    int channels = 0, encoding = 0;
    // The first frame is parsed here: no frame, no MPEG audio.
    if (mpg123_getformat(s->mh, &rate, &channels, &encoding) != MPG123_OK) return MPEGDEC_ERR_NOT_MPEG;
    if (forDecoding && (rate != info_.SampleRate || channels != s->channels)) return MPEGDEC_ERR_NOT_MPEG;
    *out = std::move(s);
    return MPEGDEC_OK;
}

int32_t Decoder::FillInfo(Stream& s) {
    mpg123_frameinfo fi{};
    if (mpg123_info(s.mh, &fi) != MPG123_OK || fi.rate <= 0) return MPEGDEC_ERR_NOT_MPEG;
    const int spf = mpg123_spf(s.mh);
    if (spf <= 0) return MPEGDEC_ERR_NOT_MPEG;
    MpegFileInfo info{};
    info.Version = fi.version == MPG123_1_0 ? MPEG_V1 : MPEG_V2LSF;
    info.Layer = fi.layer;
    info.SampleRate = int32_t(fi.rate);
    info.PlayBackRate = int32_t(fi.rate);
    info.Mode = uint8_t(std::clamp<int>(fi.mode, MPEG_SM_STEREO, MPEG_SM_SINGLE));
    info.FrameTime = double(spf) * 1000.0 / double(fi.rate);
    const off_t frames = mpg123_framelength(s.mh);
    info.Frames = frames > 0 ? ClampToInt32(frames) : 0;
    info.Time = ClampToInt32(std::llround(double(info.Frames) * info.FrameTime));
    const int64_t streamBytes = region_.end - region_.begin;
    const int32_t average =
        info.Time > 0 ? ClampToInt32(std::llround(double(streamBytes) * 8.0 / double(info.Time))) : 0;
    if (scanned_ || fi.vbr == MPG123_VBR) {
        // A scan counted every frame; a variable-rate header counted them for us.
        info.BitRate = average;
    } else if (fi.vbr == MPG123_ABR) {
        info.BitRate = fi.abr_rate > 0 ? fi.abr_rate : average;
    } else {
        info.BitRate = fi.bitrate;  // 0 for free format: unknown until scanned
    }
    std::memcpy(info.ID3Tag, region_.id3v1, sizeof info.ID3Tag);
    info_ = info;
    return MPEGDEC_OK;
}

int32_t Decoder::SetFileName(const char* name) {
    CloseFile();
    name_.clear();
    position_ = 0;
    scanned_ = false;
    info_ = MpegFileInfo{};
    std::string candidate = name != nullptr ? name : "";
    if (candidate.empty()) return MPEGDEC_OK;
    if (candidate.size() >= PATH_MAX) return MPEGDEC_ERR_NAME_LENGTH;
    if (IsRefusedName(candidate)) return MPEGDEC_ERR_NAME_REFUSED;

    int64_t size = 0;
    const int fd = OpenRegularFile(candidate, &size);
    if (fd < 0) return fd;
    FileRegion region;
    const int located = LocateStream(fd, size, fileOffset_, trailingHeader_, &region);
    ::close(fd);
    if (located != MPEGDEC_OK) return located;

    name_ = candidate;
    region_ = region;
    std::unique_ptr<Stream> probe;
    int32_t rc = OpenStream(false, exact_, &probe);
    if (rc == MPEGDEC_OK) {
        scanned_ = exact_;
        rc = FillInfo(*probe);
    }
    if (rc != MPEGDEC_OK) {
        name_.clear();
        info_ = MpegFileInfo{};
    }
    return rc;
}

int32_t Decoder::GetFileName(char* buffer, int32_t size) const {
    if (buffer == nullptr || size <= 0) return MPEGDEC_ERR_ARGUMENT;
    if (name_.size() + 1 > size_t(size)) return MPEGDEC_ERR_BUFFER;
    std::memcpy(buffer, name_.c_str(), name_.size() + 1);
    return MPEGDEC_OK;
}

int32_t Decoder::GetFileInfo(MpegFileInfo* info) const {
    if (info == nullptr) return MPEGDEC_ERR_ARGUMENT;
    if (Empty()) return MPEGDEC_ERR_EMPTY;
    *info = info_;
    return MPEGDEC_OK;
}

int32_t Decoder::Clear() {
    CloseFile();
    name_.clear();
    info_ = MpegFileInfo{};
    position_ = 0;
    scanned_ = false;
    return MPEGDEC_OK;
}

int32_t Decoder::SetTrailingHeader(int32_t bytes) {
    if (bytes < 0) return MPEGDEC_ERR_ARGUMENT;
    trailingHeader_ = bytes;
    return MPEGDEC_OK;
}

int32_t Decoder::SetFileOffset(int32_t bytes) {
    if (bytes < 0) return MPEGDEC_ERR_ARGUMENT;
    fileOffset_ = bytes;
    return MPEGDEC_OK;
}

int32_t Decoder::SetChannelMode(uint8_t mode) {
    if (mode > MPEG_CM_DOWNMIX) return MPEGDEC_ERR_ARGUMENT;
    if (opened_) return MPEGDEC_ERR_IS_OPEN;
    channelMode_ = mode;
    return MPEGDEC_OK;
}

int32_t Decoder::OpenFile() {
    if (Empty()) return MPEGDEC_ERR_EMPTY;
    if (opened_) return MPEGDEC_OK;
    std::unique_ptr<Stream> s;
    const int32_t rc = OpenStream(true, exact_, &s);
    if (rc != MPEGDEC_OK) return rc;
    // Buffers are made here, on the opening thread, so reads allocate nothing.
    blockAlign_ = s->channels * 2;
    pending_.assign(std::max(mpg123_outblock(s->mh), MaxFrameBytes(info_.SampleRate, blockAlign_)), 0);
    stream_ = std::move(s);
    opened_ = true;
    const int32_t target = position_;
    position_ = 0;
    eof_ = false;
    deferredError_ = 0;
    pendingLength_ = pendingRead_ = 0;
    if (target > 0) {
        const int32_t seek = SetPosition(target);
        if (seek != MPEGDEC_OK) {
            CloseFile();
            position_ = target;
            return seek;
        }
    }
    return MPEGDEC_OK;
}

int32_t Decoder::CloseFile() {
    opened_ = false;
    stream_.reset();
    pendingLength_ = pendingRead_ = 0;
    eof_ = false;
    deferredError_ = 0;
    return MPEGDEC_OK;
}

int32_t Decoder::SetPosition(int32_t frame) {
    if (frame < 0) return MPEGDEC_ERR_POSITION;
    if (!opened_) {
        position_ = frame;
        return MPEGDEC_OK;
    }
    pendingLength_ = pendingRead_ = 0;
    eof_ = false;
    deferredError_ = 0;
    const off_t landed = mpg123_seek_frame(stream_->mh, frame, SEEK_SET);
    if (landed < 0) {
        // Past the last frame: the stream simply has nothing more.
        if (info_.Frames > 0 && frame >= info_.Frames) {
            position_ = frame;
            eof_ = true;
            return MPEGDEC_OK;
        }
        return MPEGDEC_ERR_SEEK;
    }
    position_ = ClampToInt32(landed);
    if (landed < frame) eof_ = true;  // the stream ended before the frame
    return MPEGDEC_OK;
}

int32_t Decoder::ResetFile() {
    if (!opened_) return MPEGDEC_ERR_NOT_OPEN;
    return SetPosition(0);
}

bool Decoder::DecodeNext() {
    for (;;) {
        off_t num = 0;
        unsigned char* audio = nullptr;
        size_t bytes = 0;
        const int r = mpg123_decode_frame(stream_->mh, &num, &audio, &bytes);
        if (r == MPG123_DONE) {
            eof_ = true;
            return false;
        }
        if (r == MPG123_NEW_FORMAT) {
            long rate = 0;
            int channels = 0, encoding = 0;
            mpg123_getformat(stream_->mh, &rate, &channels, &encoding);
            if (rate != info_.SampleRate || channels != stream_->channels) {
                deferredError_ = MPEGDEC_ERR_READ;
                return false;
            }
            if (bytes == 0) continue;
        } else if (r != MPG123_OK) {
            deferredError_ = MPEGDEC_ERR_READ;
            return false;
        }
        if (bytes == 0) continue;
        if (bytes > pending_.size()) {
            deferredError_ = MPEGDEC_ERR_READ;
            return false;
        }
        std::memcpy(pending_.data(), audio, bytes);
        pendingLength_ = bytes;
        pendingRead_ = 0;
        pendingFrame_ = ClampToInt32(num);
        if (decodeMode_ == 1 && decodeCallback_ != nullptr) decodeCallback_(pendingFrame_, decodeUser_);
        return true;
    }
}

int32_t Decoder::Read(uint8_t* buffer, int32_t size) {
    if (!opened_) return MPEGDEC_ERR_NOT_OPEN;
    if (size < 0 || (buffer == nullptr && size > 0)) return MPEGDEC_ERR_ARGUMENT;
    if (deferredError_ != 0) {
        const int32_t rc = deferredError_;
        deferredError_ = 0;
        return rc;
    }
    // An abort concerns the read in progress only.
    abortRead.store(false, std::memory_order_relaxed);
    const size_t want = size_t(size - size % blockAlign_);
    size_t done = 0;
    while (done < want) {
        if (abortRead.load(std::memory_order_relaxed)) break;
        if (pendingRead_ == pendingLength_) {
            if (eof_ || !DecodeNext()) break;
        }
        const size_t take = std::min(pendingLength_ - pendingRead_, want - done);
        std::memcpy(buffer + done, pending_.data() + pendingRead_, take);
        pendingRead_ += take;
        done += take;
        if (pendingRead_ == pendingLength_) position_ = pendingFrame_ + 1;
    }
    if (done == 0 && deferredError_ != 0) {
        const int32_t rc = deferredError_;
        deferredError_ = 0;
        return rc;
    }
    // Decode one frame ahead, so the read that hands out the stream's last
    // bytes already knows they are the last (GetDone turns true with it).
    if (pendingRead_ == pendingLength_ && !eof_ && deferredError_ == 0) DecodeNext();
    return int32_t(done);
}

int32_t Decoder::Scan(MpegScanProgress progress, void* user) {
    if (Empty()) return MPEGDEC_ERR_EMPTY;
    if (progress != nullptr && progress(0, user) != 0) return MPEGDEC_OK;
    std::unique_ptr<Stream> s;
    int32_t rc = OpenStream(false, true, &s);
    if (rc != MPEGDEC_OK) return rc;
    const bool wasScanned = scanned_;
    scanned_ = true;
    rc = FillInfo(*s);
    if (rc != MPEGDEC_OK) scanned_ = wasScanned;
    if (progress != nullptr) progress(100, user);
    return rc;
}

}  // namespace velmaro::mpegdec
