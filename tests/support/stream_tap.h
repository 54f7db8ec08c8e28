#pragma once
// Fakes for runs of whole chains on the null devices, where the audio is too
// long to keep: a tap that notes a digest of every buffer crossing it, and a
// tone source whose end the test decides while it plays.
#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "tests/support/chain_fakes.h"

namespace velmaro::testing {

// FNV-1a over the bytes, eight at a time where it can.
uint64_t StreamDigest(const void* data, std::size_t bytes);

// A pass-through stage that notes each buffer crossing it: what came back from
// Input on a pull (BufferLoad) and what is pushed through it (BufferReady),
// each in a list of its own, as the buffer's place in that stream, its length
// and a digest of its bytes. Two taps around a stage show a lost, repeated or
// reordered buffer without keeping the audio. Safe to read from the main
// thread while a device thread drives it.
class TStreamTap : public TMMDSPComponent {
public:
    struct Entry {
        uint64_t offset = 0;  // bytes of this stream before the buffer
        uint32_t bytes = 0;
        uint64_t digest = 0;
        bool operator==(const Entry&) const = default;
    };

    explicit TStreamTap(std::string name = "tap");

    // The driving thread: pulls from Input, then notes what came back.
    void BufferLoad(TMMWaveHeader* lpWaveHdr, bool& MoreBuffers) override;
    // The driving thread: notes the buffer, then passes it on.
    void BufferReady(TMMWaveHeader* lpWaveHdr) override;

    std::vector<Entry> LoadedEntries() const;
    std::vector<Entry> Ready() const;
    uint64_t LoadedBytes() const { return loadedBytes_.load(); }
    uint64_t ReadyBytes() const { return readyBytes_.load(); }

private:
    mutable std::mutex mutex_;
    std::vector<Entry> loaded_;
    std::vector<Entry> ready_;
    std::atomic<uint64_t> loadedBytes_{0};
    std::atomic<uint64_t> readyBytes_{0};
};

// "" when b is a prefix of a (the whole of a when wholly is set), else where
// and how the two lists part.
std::string FirstDifference(const std::vector<TStreamTap::Entry>& a, const std::vector<TStreamTap::Entry>& b,
                            bool wholly);

// A tone source without a set length: it plays until the test ends it with
// EndAfter, which any thread may call while the chain pulls. The last data
// carries MoreBuffers false, as a file's source does; nothing is recorded.
class TEndableTone : public TToneSource {
public:
    explicit TEndableTone(std::string name = "tone") : TToneSource(nullptr, std::move(name)) {}

    void Open() override;
    void BufferLoad(TMMWaveHeader* lpWaveHdr, bool& MoreBuffers) override;

    // Ends the stream after at least `frames` more frames, and not before
    // frame atLeast.
    void EndAfter(int64_t frames, int64_t atLeast);
    // Frames handed out so far.
    int64_t Delivered() const { return delivered_.load(); }

private:
    mutable std::mutex mutex_;  // pairs the end with the position it is measured from
    std::atomic<int64_t> delivered_{0};
    int64_t end_ = INT64_MAX;
};

}  // namespace velmaro::testing
