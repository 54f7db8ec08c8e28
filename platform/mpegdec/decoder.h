#pragma once
// One decoder of the library: a file name, what was learnt about its stream,
// and, while open, a libmpg123 handle that decodes it. Internal to the
// library; the exported entry points lock `lock` around every call.
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/mpegdec/file_region.h"
#include "platform/mpegdec/mpegdec.h"

struct mpg123_handle_struct;

namespace velmaro::mpegdec {

class Decoder {
public:
    Decoder(MpegNotifyProc notify, void* user);
    ~Decoder();
    Decoder(const Decoder&) = delete;
    Decoder& operator=(const Decoder&) = delete;

    // Serialises the calls on this decoder. The notify procedure is called
    // after it is released; the decode callback runs under it.
    std::mutex lock;
    // Set by mpeg_AbortReadData without the lock; checked once per frame by
    // the read in progress and cleared when a read starts.
    std::atomic<bool> abortRead{false};

    MpegNotifyProc notify;
    void* notifyUser;

    // Every operation below expects `lock` held and returns a result code.
    int32_t SetFileName(const char* name);
    int32_t GetFileName(char* buffer, int32_t size) const;
    bool Empty() const { return name_.empty(); }
    int32_t GetFileInfo(MpegFileInfo* info) const;
    int32_t Clear();
    int32_t SetTrailingHeader(int32_t bytes);
    int32_t SetFileOffset(int32_t bytes);
    void SetExact(bool exact) { exact_ = exact; }
    int32_t SetChannelMode(uint8_t mode);
    uint8_t ChannelMode() const { return channelMode_; }
    void SetDecodeCallback(MpegDecodeCallback callback, void* user) {
        decodeCallback_ = callback;
        decodeUser_ = user;
    }
    void SetDecodeMode(uint8_t mode) { decodeMode_ = mode; }

    int32_t OpenFile();
    int32_t CloseFile();
    int32_t SetPosition(int32_t frame);
    int32_t Position() const { return position_; }
    int32_t ResetFile();
    int32_t Read(uint8_t* buffer, int32_t size);
    bool Done() const { return opened_ && eof_ && pendingLength_ == pendingRead_; }
    int32_t Scan(MpegScanProgress progress, void* user);

private:
    struct Stream;  // a libmpg123 handle over its own reader
    int32_t OpenStream(bool forDecoding, bool scan, std::unique_ptr<Stream>* out) const;
    int32_t FillInfo(Stream& s);
    // Decodes the next frame into pending_. False at the end of the stream
    // or on an error (kept in deferredError_).
    bool DecodeNext();

    std::string name_;
    FileRegion region_;
    int64_t trailingHeader_ = 0;  // both take effect with the next name
    int64_t fileOffset_ = 0;
    bool exact_ = false;
    bool scanned_ = false;  // Frames, Time and BitRate are exact
    uint8_t channelMode_ = MPEG_CM_BOTH;
    MpegFileInfo info_{};

    MpegDecodeCallback decodeCallback_ = nullptr;
    void* decodeUser_ = nullptr;
    uint8_t decodeMode_ = 0;

    bool opened_ = false;
    std::unique_ptr<Stream> stream_;
    int32_t position_ = 0;        // frame whose PCM the next read delivers
    bool eof_ = false;
    int32_t deferredError_ = 0;   // met while decoding ahead; reported by the next read
    int32_t blockAlign_ = 4;
    std::vector<uint8_t> pending_;  // PCM of one decoded frame not yet handed out
    size_t pendingLength_ = 0;
    size_t pendingRead_ = 0;
    int32_t pendingFrame_ = 0;
};

}  // namespace velmaro::mpegdec
