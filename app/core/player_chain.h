#pragma once
// The audio chain, wired as the player plays. The file chain (source mode 1):
//
//   MPEGFile or WaveFile -> MMPCMConverter1 (16-bit) -> MasterVolume -> EQRight
//     -> WaveOut -> MMConnector1 -> displays
//
// and the CD chain (source mode 2), the sound card's input through the same
// middle and end:
//
//   MMWaveIn -> MMRingBuffer1 -> MasterVolume -> EQRight -> WaveOut -> ...
//
// The chain object outlives every window. It owns the components, carries the output device's events to the
// controller on the main thread, and answers the controller's IPlayerChain
// calls. The displays are attached by the window that shows them.
#include <functional>
#include <memory>
#include <optional>

#include "analysis/dsp/equalizer.h"
#include "app/core/player_ports.h"
#include "app/core/settings.h"
#include "engine/buffers/connector.h"
#include "engine/buffers/ring_buffer.h"
#include "engine/buffers/volume.h"
#include "engine/convert/pcm_converter.h"
#include "engine/devices/wave_in.h"
#include "engine/devices/wave_out.h"
#include "engine/sources/mpeg_file.h"
#include "engine/sources/wave_file.h"

namespace velmaro {

class TPlayerChain : public IPlayerChain {
public:
    TPlayerChain();
    ~TPlayerChain() override;

    // Main thread. Gives the output device the settings' buffers, buffer size,
    // device and callback mode, and the volume stage the file volume (in CD
    // mode the CD player's wheel governs the stage: cdVolume, its value); then
    // CopyOutputSettingsToInput. A value equal to the current one is left
    // alone (a device in use refuses even those); a refused one is skipped and
    // reported. Then the settings take the values the output device kept.
    std::vector<TRefusal> ApplySettings(TPlayerSettings& s, std::optional<int32_t> cdVolume = std::nullopt);
    // Main thread. The CD source's input and ring buffer take the output
    // device's buffer count and size, the input its callback mode; the input
    // keeps the system's default capture device. Refusals as above.
    std::vector<TRefusal> CopyOutputSettingsToInput();

    // The device's events, always delivered on the main thread.
    std::function<void()> OnStart, OnPause, OnRestart, OnStop;

    TMMMPEGFile& MPEGFile() { return *mpeg_; }
    TMMWaveFile& WaveFile() { return *wave_; }
    TMMPCMConverter& Converter() { return *converter_; }
    TMMVolume& MasterVolume() { return *volume_; }
    TMMEqualizer& EQRight() { return *eq_; }
    TMMWaveOut& WaveOut() { return *out_; }
    TMMConnector& MMConnector1() { return *connector_; }
    // The CD source: the input records into the ring buffer; the equalizer
    // window's source switch makes the ring buffer MasterVolume's input.
    TMMWaveIn& MMWaveIn() { return *waveIn_; }
    TMMRingBuffer& MMRingBuffer1() { return *ring_; }
    // The level meters the connector feeds; nullptr detaches. Displays must be
    // detached before they are destroyed.
    void SetLevelMeters(TMMDisplaySink* left, TMMDisplaySink* right);

    // IPlayerChain
    void OpenDevice() override { out_->OpenDevice(); }
    void CloseDevice() override { out_->CloseDevice(); }
    void ResetDevice() override { out_->ResetDevice(); }
    void StartDevice() override { out_->StartDevice(); }
    void PauseDevice() override { out_->PauseDevice(); }
    void RestartDevice() override { out_->RestartDevice(); }
    void StopDevice() override { out_->StopDevice(); }
    bool Playing() const override;
    bool Paused() const override;
    uint32_t GetPosition() override { return static_cast<uint32_t>(out_->GetPosition()); }
    bool IsMpegFile(const std::string& path) override;
    bool IsWaveFile(const std::string& path) override;
    void SetMpegFileName(const std::string& path) override { mpeg_->SetFileName(path); }
    bool MpegEmpty() const override { return mpeg_->GetEmpty(); }
    TMpegFileInfo MpegInfo() const override;
    void MpegSeekFrame(int32_t frame) override { mpeg_->SetPosition(frame); }
    void SetWaveFileName(const std::string& path) override { wave_->Wave().SetFileName(path); }
    bool WaveEmpty() const override { return wave_->Wave().GetEmpty(); }
    std::string WaveFileName() const override { return wave_->Wave().FileName(); }
    int32_t WaveLengthMs() const override { return wave_->Wave().GetLength(); }
    uint32_t WaveSampleRate() const override { return uint32_t(wave_->Wave().SampleRate()); }
    // GSM and MPEG data name no sample size: they show the bits of the PCM
    // they are decoded to, which is what plays.
    int WaveBits() const override;
    bool WaveStereo() const override;
    void WaveSeekMs(int32_t ms) override { wave_->Wave().SetPosition(ms); }
    void UseMpegSource() override { converter_->SetInput(mpeg_.get()); }
    void UseWaveSource() override { converter_->SetInput(wave_.get()); }
    void TriggerDisplays() override { connector_->Trigger(); }

private:
    std::unique_ptr<TMMMPEGFile> mpeg_;
    std::unique_ptr<TMMWaveFile> wave_;
    std::unique_ptr<TMMPCMConverter> converter_;
    std::unique_ptr<TMMVolume> volume_;
    std::unique_ptr<TMMEqualizer> eq_;
    std::unique_ptr<TMMWaveOut> out_;
    std::unique_ptr<TMMConnector> connector_;
    std::unique_ptr<TMMWaveIn> waveIn_;
    std::unique_ptr<TMMRingBuffer> ring_;
};

}  // namespace velmaro
