#pragma once
// The equalizer's signal path: a linear-phase FIR filter set bin by bin in
// dB, designed by frequency sampling and run over interleaved 16-bit PCM by
// FFT block convolution with overlap-add. The response has a delay of N/4
// samples; 0 dB passes a signal at 10^(6/20)/2 = 0.99763 of its amplitude.
//
// Threads: DoFFTFilter runs on the audio thread; band, window and reset calls
// come from the main thread at any time.
// Lock rules (one filter):
// - DesignLock guards Gains, Window and DesignWork; held by SetFFTFilterBins
//   and SetFFTFilterWindow for the whole redesign. Only the main thread takes it.
// - Lock guards Kernel, Work, the FIFOs and each channel's Block and Tail;
//   held by DoFFTFilter for one call, by ResetFFTFilter, and by a redesign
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

struct TFFTFilterChannel {
    int32_t Block[kFFTFilterEntries];  // N samples of one channel: input, then output
    float Tail[kFFTFilterEntries];     // the M overlap values carried to the next block
};

struct TFFTFilterRec {
    int32_t PCMType;
    int32_t SampleRate;
    int32_t Channels;     // 1 or 2
    int32_t FFTLength;    // N: a power of two, 8 .. 1024
    int32_t HalfLength;   // M = N/2, the block length
    int32_t Order;        // log2 N
    TFFTRec* Plan;
    uint8_t* InFIFO;      // 2 * BufferBytes
    int32_t InBytes;
    uint8_t* OutFIFO;     // 2 * BufferBytes
    int32_t OutBytes;
    int32_t BufferBytes;  // the most one DoFFTFilter step takes in
    int32_t Window;       // TMMFFTWindow ordinal of the design
    TFFTFilterChannel Chan[2];
    float Gains[kFFTFilterEntries];           // linear gain of bins 0 .. M
    float Kernel[2 * kFFTFilterEntries];      // the response in use (N complex)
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
// works as 1024; otherwise the largest power of two not above it. bufferBytes
// is raised to one block of all channels when smaller.
TFFTFilterRec* CreateFFTFilter(const WAVEFORMATEX* format, int32_t fftLength, int32_t bufferBytes);
void FreeFFTFilter(TFFTFilterRec*& filter);

// Main thread. f1, f2 in Hz (ends inclusive), gain in dB.
void SetFFTFilterBand(TFFTFilterRec* filter, float f1, float f2, float gain);
// Main thread. Bins k1 .. k2, clamped to 0 .. M.
void SetFFTFilterBins(TFFTFilterRec* filter, int32_t k1, int32_t k2, float gain);
void SetFFTFilterWindow(TFFTFilterRec* filter, int32_t window);
// Any thread. Empties both FIFOs and clears every channel's history; the
// gains and the kernel stay.
void ResetFFTFilter(TFFTFilterRec* filter);

// Audio thread. Filters bytes of interleaved 16-bit PCM at buffer in place,
// the channels chosen by channel (a TMMChannel). Returns whether an output
// sample had to be clamped. Output not ready yet comes out as silence at the
// start of the buffer. Calls larger than BufferBytes are taken in steps of
// BufferBytes. Takes no memory.
bool DoFFTFilter(TFFTFilterRec* filter, int32_t channel, void* buffer, int32_t bytes);

}  // namespace velmaro
