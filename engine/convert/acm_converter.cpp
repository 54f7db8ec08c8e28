#include "engine/convert/acm_converter.h"

#include <algorithm>
#include <cstring>

namespace velmaro {
namespace {

// Blocks a conversion may take in without giving anything before the pull
// gives up (2 MiB of input at the 8192-byte block).
constexpr int kMostSilentBlocks = 256;

void CopyLoopFields(const TMMWaveHeader& from, TMMWaveHeader& to) {
    to.dwLooping = from.dwLooping;
    to.dwLoopCount = from.dwLoopCount;
    to.dwLoopsLeft = from.dwLoopsLeft;
    to.dwLooped = from.dwLooped;
}

}  // namespace

TMMACMConverter::TMMACMConverter() = default;

TMMACMConverter::~TMMACMConverter() {
    // Unlink while the overrides still run, so the stop and format changes
    // reach this converter's own state.
    UnlinkForDestroy();
    CloseConversion();
}

void TMMACMConverter::Loaded() {
    // Skips the base's re-push of the held format: UpdateConversion works the
    // output format out from the input and hands it on.
    TComponent::Loaded();
    UpdateConversion();
}

void TMMACMConverter::SetWaveFormat(const WAVEFORMATEX* format) {
    if (format == inputFormat_.get()) return;
    inputFormat_ = wioCopyFormatOwned(format);
    UpdateConversion();
}

void TMMACMConverter::SetPWaveFormat(const WAVEFORMATEX* format) {
    if (format == nullptr || HasState(csLoading) || HasState(csDestroying)) return;
    requestedFormat_ = wioCopyFormatOwned(format);
    UpdateConversion();
}

void TMMACMConverter::UpdateConversion() {
    conversionNeeded_ = false;
    conversionPossible_ = false;
    if (inputFormat_ && enabled_) {
        CreateDestFormat();
        if (ACMFormatsDiffer(inputFormat_.get(), destFormat_.get())) {
            conversionNeeded_ = true;
            if (ACMQueryConvert(inputFormat_.get(), destFormat_.get(), quality_ == cqLow)) {
                conversionPossible_ = true;
                TMMDSPComponent::SetPWaveFormat(destFormat_.get());
                return;
            }
        }
    }
    // Needed but impossible still announces the input format; Open tells.
    TMMDSPComponent::SetPWaveFormat(inputFormat_.get());
}

void TMMACMConverter::CreateDestFormat() {
    destFormat_.reset();
    if (enabled_) destFormat_ = wioCopyFormatOwned(requestedFormat_.get());
}

void TMMACMConverter::OpenConversion() {
    if (convOpened_ || !enabled_) return;
    if (conversionNeeded_) {
        if (conversionPossible_) {
            blockSize_ = 8192;
            conv_ = ACMConvertOpen(inputFormat_.get(), GetPWaveFormat(), nullptr, blockSize_, quality_ == cqLow);
            if (conv_ == nullptr) conversionPossible_ = false;
        }
        if (!conversionPossible_) throw EMMConverterError(kUnableToConvert);
    }
    convOpened_ = true;
}

void TMMACMConverter::CloseConversion() {
    if (!convOpened_) return;
    StopConversion();
    convOpened_ = false;
    ACMConvertClose(conv_);
}

void TMMACMConverter::StartConversion() {
    if (!convOpened_ || ConvStarted()) return;
    inputMore_ = false;
    inputDone_ = false;
    drained_ = false;
    convStarted_.store(true, std::memory_order_release);
}

void TMMACMConverter::StopConversion() {
    if (!ConvStarted()) return;
    convStarted_.store(false, std::memory_order_release);
    if (conv_ != nullptr) {
        // Carry-over and what the streams hold belong to the stopped stream;
        // a later start must not play them.
        ACMConvertReset(conv_);
        inputDone_ = false;
        drained_ = false;
    }
}

void TMMACMConverter::Open() {
    OpenConversion();
    TMMDSPComponent::Open();
}

void TMMACMConverter::Close() {
    CloseConversion();
    TMMDSPComponent::Close();
}

void TMMACMConverter::Start() {
    TMMDSPComponent::Start();
    StartConversion();
}

void TMMACMConverter::Stop() {
    StopConversion();
    TMMDSPComponent::Stop();
}

void TMMACMConverter::Reset() {
    TMMDSPComponent::Reset();
    if (conv_ != nullptr) {
        ACMConvertReset(conv_);
        inputDone_ = false;
        drained_ = false;
    }
}

bool TMMACMConverter::DrainAtEnd() {
    while (!drained_ && ConvStarted()) {
        if (ACMConvertFlush(conv_, 0) > 0) return true;
        drained_ = true;
    }
    return false;
}

void TMMACMConverter::BufferLoad(TMMWaveHeader* h, bool& MoreBuffers) {
    if (!convOpened_ || !ConvStarted()) {
        TMMDSPComponent::BufferLoad(h, MoreBuffers);
        return;
    }
    if (GetInput() == nullptr) return;
    if (!ConversionRuns()) {
        TMMDSPComponent::BufferLoad(h, MoreBuffers);
        return;
    }
    TACMConvert* c = conv_;
    const auto* out = static_cast<const uint8_t*>(c->DstBuffer);
    uint32_t want = h->dwBufferLength > h->dwBytesRecorded ? h->dwBufferLength - h->dwBytesRecorded : 0;
    int failures = 0, silentBlocks = 0;
    for (;;) {
        const uint32_t k = std::min<uint32_t>(want, uint32_t(std::max(0, c->OutLength - c->ReadPos)));
        if (k > 0) {
            std::memcpy(h->lpData + h->dwBytesRecorded, out + c->ReadPos, k);
            c->ReadPos += int32_t(k);
            h->dwBytesRecorded += k;
            want -= k;
        }
        // A rewind in this buffer ends it at the loop point.
        if (h->dwLooped != 0 || !ConvStarted() || want == 0) break;

        int32_t n = 0;
        if (!inputDone_) {
            workHeader_ = TMMWaveHeader{};
            workHeader_.lpData = static_cast<char*>(c->SrcBuffer);
            workHeader_.dwBufferLength = uint32_t(c->SrcBlock);
            CopyLoopFields(*h, workHeader_);
            inputMore_ = false;
            TMMDSPComponent::BufferLoad(&workHeader_, inputMore_);
            n = int32_t(std::min<uint32_t>(workHeader_.dwBytesRecorded, uint32_t(c->SrcBlock)));
            CopyLoopFields(workHeader_, *h);
            if (!inputMore_ || n == 0) inputDone_ = true;
        }
        if (!ConvStarted()) break;
        if (n > 0) {
            if (ACMConvert(c, n) > 0) continue;
            if (inputDone_) {
                if (DrainAtEnd()) continue;
                break;
            }
            // A block taken in with nothing out yet is a filter filling up
            // (a resampler's delay spans several blocks), not a failure; only
            // a long stretch of it is. A block not taken at all is one.
            const bool took = c->CarryPending || c->ConsumedNoOutput;
            if (took ? ++silentBlocks < kMostSilentBlocks : ++failures < 5) continue;
            conversionPossible_ = false;
            throw EMMConverterError(kUnableToConvert);
        }
        if (DrainAtEnd()) continue;
        break;
    }
    // More is announced only when it is certain to come: once the input has
    // ended, the streams are flushed now, so a kept fragment that converts to
    // nothing never promises a buffer that would arrive empty.
    MoreBuffers = inputMore_ || c->ReadPos < c->OutLength;
    if (!MoreBuffers && inputDone_ && ConvStarted()) MoreBuffers = DrainAtEnd();
}

void TMMACMConverter::BufferReady(TMMWaveHeader* h) {
    if (!convOpened_ || !ConvStarted()) {
        TMMDSPComponent::BufferReady(h);
        return;
    }
    if (GetOutput() == nullptr) return;
    if (!ConversionRuns()) {
        TMMDSPComponent::BufferReady(h);
        return;
    }
    TACMConvert* c = conv_;
    try {
        uint32_t pos = 0;
        const uint32_t total = h->dwBytesRecorded;
        while (ConvStarted() && pos < total) {
            const uint32_t n = std::min<uint32_t>(total - pos, uint32_t(c->SrcBlock));
            std::memcpy(c->SrcBuffer, h->lpData + pos, n);
            pos += n;
            const int32_t out = ACMConvert(c, int32_t(n));
            if (out <= 0 && !c->CarryPending && !c->ConsumedNoOutput) throw EMMConverterError(kUnableToConvert);
            while (ConvStarted() && c->ReadPos < c->OutLength) {
                const int32_t k = std::min(c->OutLength - c->ReadPos, GetBufferSize());
                workHeader_ = TMMWaveHeader{};
                workHeader_.lpData = static_cast<char*>(c->DstBuffer) + c->ReadPos;
                workHeader_.dwBufferLength = uint32_t(k);
                workHeader_.dwBytesRecorded = uint32_t(k);
                c->ReadPos += k;
                TMMDSPComponent::BufferReady(&workHeader_);
            }
        }
    } catch (...) {
        conversionPossible_ = false;
        throw;
    }
}

}  // namespace velmaro
