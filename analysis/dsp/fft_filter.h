#pragma once
// The equalizer's signal path: a linear-phase FIR filter set bin by bin in
// dB, designed by frequency sampling and run over interleaved 16-bit PCM by
// FFT block convolution with overlap-add. The response has a delay of N/4
// samples; 0 dB passes a signal at 10^(6/20)/2 = 0.99763 of its amplitude.
//
// One continuous stream: every call filters all the frames it is given, in
// blocks of at most N frames, and carries the overlap of the response into
// the next call. The output is the input delayed by N/4 frames whatever the
// call sizes; nothing is held back and no silence is inserted. The last N/4
// frames of a stream come out when that many frames of silence follow it
// (GetFFTFilterLatency).
//
// Threads: DoFFTFilter runs on the audio thread; band, window and reset calls
// come from the main thread at any time.
// Lock rules (one filter):
// - DesignLock guards Gains, Window and DesignWork; held by SetFFTFilterBins
//   and SetFFTFilterWindow for the whole redesign. Only the main thread takes it.
// - Lock guards Kernel, Work and each channel's Block and Tail;
//   (and PureDelay, DelayGain) held by DoFFTFilter for one call, by
//   ResetFFTFilter, and by a redesign
//   only while it copies the finished kernel in. The audio thread thus never
//   waits for a design, only for a copy or a clear.
// - Order: DesignLock before Lock, never the reverse.
#include <cstdint>
#include <mutex>

#include "analysis/dsp/fft.h"
#include "engine/chain/pcm.h"
#include "platform/core/wave_format.h"

namespace velmaro {

inline constexpr int32_t kMaxFFTFilterLength = 1024;
inline constexpr int32_t kFFTFilterEntries = kMaxFFTFilterLength + 2;

// The response of a block of N frames reaches 3M frames past its start.
inline constexpr int32_t kFFTFilterTailEntries = 3 * (kMaxFFTFilterLength / 2) + 2;

struct TFFTFilterChannel {
    int32_t Block[kFFTFilterEntries];  // up to N samples of one channel: input, then output
    // The sums of the output from the next frame on; between calls only the
    // first M are in use (the overlap carried to the next block).
    float Tail[kFFTFilterTailEntries];
};

struct TFFTFilterRec {
    int32_t PCMType;
    int32_t SampleRate;
    int32_t Channels;     // 1 or 2
    int32_t FFTLength;    // N: a power of two, 8 .. 1024
    int32_t HalfLength;   // M = N/2, the block length
    int32_t Order;        // log2 N
    TFFTRec* Plan;
    int32_t Window;       // TMMFFTWindow ordinal of the design
    TFFTFilterChannel Chan[2];
    float Gains[kFFTFilterEntries];           // linear gain of bins 0 .. M
    float Kernel[2 * kFFTFilterEntries];      // the response in use (N complex)
    // Every bin at one gain makes the response a single tap at N/4: the
    // blocks are then delayed and scaled without a transform. Set with Kernel.
    bool PureDelay;
    float DelayGain;  // that tap
    float Work[2 * kFFTFilterEntries];        // block convolution
    float DesignWork[2 * kFFTFilterEntries];  // the design, before it is installed
    std::mutex Lock;
    std::mutex DesignLock;
};

// -1 for no format or a tag other than PCM; else bit 0 = 16 bits, bit 1 = stereo.
int32_t GetPCMType(const WAVEFORMATEX* format);

// A new filter with every bin at 0 dB and the Hamming design window, or nullptr
// when the format is not 16-bit PCM of one or two channels at a positive rate,
// when fftLength is below 8, or when no memory is left. fftLength above 1024
// works as 1024; otherwise the largest power of two not above it.
TFFTFilterRec* CreateFFTFilter(const WAVEFORMATEX* format, int32_t fftLength);
void FreeFFTFilter(TFFTFilterRec*& filter);

// Main thread. f1, f2 in Hz (ends inclusive), gain in dB.
void SetFFTFilterBand(TFFTFilterRec* filter, float f1, float f2, float gain);
// Main thread. Bins k1 .. k2, clamped to 0 .. M.
void SetFFTFilterBins(TFFTFilterRec* filter, int32_t k1, int32_t k2, float gain);
// Main thread. Every bin to 0 dB, then each band in order (a later band wins
// the bins it shares with an earlier one), and a single design: the audio
// thread never filters with part of the list.
struct TFFTFilterBand {
    float F1, F2, Gain;  // Hz, dB
};
void SetFFTFilterBands(TFFTFilterRec* filter, const TFFTFilterBand* bands, int32_t count);
void SetFFTFilterWindow(TFFTFilterRec* filter, int32_t window);
// Any thread. Clears every channel's history, so a new stream starts; the
// gains and the kernel stay.
void ResetFFTFilter(TFFTFilterRec* filter);

// Any thread. The delay of the output behind the input, in frames (N/4): the
// frames of silence that release the last frame of a stream. 0 for none.
int32_t GetFFTFilterLatency(const TFFTFilterRec* filter);

// Audio thread. Filters bytes of interleaved 16-bit PCM at buffer in place,
// the channels chosen by channel (a TMMChannel). Returns whether an output
// sample had to be clamped. A trailing part frame is left as it is. Any
// number of bytes per call; takes no memory.
bool DoFFTFilter(TFFTFilterRec* filter, int32_t channel, void* buffer, int32_t bytes);

}  // namespace velmaro
