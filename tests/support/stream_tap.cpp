/*
 * Digests audio buffers as they cross a pass-through stage, compares two such records, and plays a
 * tone whose end can be moved while it runs. On a pull the tap lets the base class fill the header
 * and then notes it; on a push it notes the header and then hands it on. Digests are worked out
 * before the lock is taken, so a reader copying a list waits only for the short append.
 */
#include "tests/support/stream_tap.h"

#include <algorithm>
#include <cstring>
#include <sstream>

namespace velmaro::testing {

// Takes whole 8-byte words first, then the tail byte by byte: 20 bytes give two words and four
// single bytes. Words are in host byte order, so digests compare only between machines of the same
// endianness.
uint64_t StreamDigest(const void* data, std::size_t bytes) {
    constexpr uint64_t kPrime = 0x100000001b3ull;
    uint64_t h = 0xcbf29ce484222325ull;
    const auto* p = static_cast<const uint8_t*>(data);
    std::size_t i = 0;
    for (; i + 8 <= bytes; i += 8) {
        uint64_t w;
        // Copied rather than cast, because p + i need not be aligned for a 64-bit read.
        std::memcpy(&w, p + i, 8);
        h = (h ^ w) * kPrime;
    }
    for (; i < bytes; ++i) h = (h ^ p[i]) * kPrime;
    // The length goes in last: one zero byte and eight zero bytes reach the same h up to here, and
    // only 1 against 8 tells them apart.
    return (h ^ bytes) * kPrime;
}

TStreamTap::TStreamTap(std::string name) { SetName(std::move(name)); }

void TStreamTap::BufferLoad(TMMWaveHeader* lpWaveHdr, bool& MoreBuffers) {
    TMMDSPComponent::BufferLoad(lpWaveHdr, MoreBuffers);
    const uint32_t n = lpWaveHdr->dwBytesRecorded;
    const uint64_t digest = StreamDigest(lpWaveHdr->lpData, n);
    std::lock_guard lk(mutex_);
    // The total is read before it grows, so buffers of 4096 and 1000 bytes get offsets 0 and 4096.
    loaded_.push_back({loadedBytes_.load(), n, digest});
    loadedBytes_.fetch_add(n);
}

void TStreamTap::BufferReady(TMMWaveHeader* lpWaveHdr) {
    const uint32_t n = lpWaveHdr->dwBytesRecorded;
    const uint64_t digest = StreamDigest(lpWaveHdr->lpData, n);
    {
        std::lock_guard lk(mutex_);
        ready_.push_back({readyBytes_.load(), n, digest});
        readyBytes_.fetch_add(n);
    }
    // Called after the lock is gone, so readers are not held up while the later stages run.
    TMMDSPComponent::BufferReady(lpWaveHdr);
}

std::vector<TStreamTap::Entry> TStreamTap::LoadedEntries() const {
    std::lock_guard lk(mutex_);
    return loaded_;
}

std::vector<TStreamTap::Entry> TStreamTap::Ready() const {
    std::lock_guard lk(mutex_);
    return ready_;
}

std::string FirstDifference(const std::vector<TStreamTap::Entry>& a, const std::vector<TStreamTap::Entry>& b,
                            bool wholly) {
    std::ostringstream s;
    const std::size_t n = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < n; ++i) {
        if (a[i] == b[i]) continue;
        s << "buffer " << i << " differs: " << a[i].bytes << " bytes at " << a[i].offset << " against "
          << b[i].bytes << " bytes at " << b[i].offset;
        if (a[i].bytes == b[i].bytes && a[i].offset == b[i].offset) s << " (other content)";
        // Looks for the expected content elsewhere, ignoring offsets, to tell a moved buffer from
        // a changed one. The first match wins, so repeated content such as silence may point to an
        // earlier copy.
        for (std::size_t j = 0; j < b.size(); ++j)
            if (j != i && b[j].digest == a[i].digest && b[j].bytes == a[i].bytes) {
                s << "; its content is at buffer " << j << " of the second list";
                break;
            }
        return s.str();
    }
    if (b.size() > a.size()) {
        s << "the second list has " << b.size() - a.size() << " buffers more (" << b.size() << ")";
        return s.str();
    }
    if (wholly && a.size() > b.size()) {
        s << "the second list lacks the last " << a.size() - b.size() << " of " << a.size() << " buffers";
        return s.str();
    }
    return "";
}

void TEndableTone::Open() {
    TToneSource::Open();
    std::lock_guard lk(mutex_);
    // Only the position starts again; end_ keeps its value, so an end set before Open still holds.
    delivered_.store(0);
}

void TEndableTone::BufferLoad(TMMWaveHeader* lpWaveHdr, bool& MoreBuffers) {
    // The event first, as every component raises it; there is no Input.
    TMMDSPComponent::BufferLoad(lpWaveHdr, MoreBuffers);
    const WAVEFORMATEX* f = GetPWaveFormat();
    if (!f || f->nBlockAlign == 0) return;
    std::lock_guard lk(mutex_);
    const int64_t pos = delivered_.load();
    // With end_ 1000, pos 900 and room for 1024 frames this gives 100, and MoreBuffers turns false
    // below. A position already past the end gives 0, not a negative count.
    const int64_t frames =
        std::clamp<int64_t>(end_ - pos, 0, lpWaveHdr->dwBufferLength / f->nBlockAlign);
    const std::vector<uint8_t> bytes = ExpectedBytes(pos, frames);
    if (!bytes.empty()) std::memcpy(lpWaveHdr->lpData, bytes.data(), bytes.size());  // an empty vector's data() may be null
    lpWaveHdr->dwBytesRecorded = static_cast<uint32_t>(bytes.size());
    delivered_.store(pos + frames);
    MoreBuffers = pos + frames < end_;
}

void TEndableTone::EndAfter(int64_t frames, int64_t atLeast) {
    std::lock_guard lk(mutex_);
    // With 5000 frames delivered, EndAfter(1000, 8000) ends at 8000 and EndAfter(1000, 2000) at
    // 6000.
    end_ = std::max(atLeast, delivered_.load() + frames);
}

}  // namespace velmaro::testing
