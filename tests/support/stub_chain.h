#pragma once
// A file chain for the window tests: ".mp3" files are MPEG audio with the
// stream information in `info`, nothing else is audio, and the device only
// keeps whether it plays. Tests derive from it for what they watch.
#include <string>

#include "app/core/player_ports.h"

namespace velmaro::testing {

struct TStubChain : IPlayerChain {
    std::string mpeg;
    bool playing = false, paused = false;
    TMpegFileInfo info{};

    void OpenDevice() override {}
    void CloseDevice() override {}
    void ResetDevice() override {}
    void StartDevice() override { playing = true, paused = false; }
    void PauseDevice() override { paused = true; }
    void RestartDevice() override { paused = false; }
    void StopDevice() override { playing = paused = false; }
    bool Playing() const override { return playing; }
    bool Paused() const override { return paused; }
    uint32_t GetPosition() override { return 0; }
    bool IsMpegFile(const std::string& p) override { return p.size() > 4 && p.substr(p.size() - 4) == ".mp3"; }
    bool IsWaveFile(const std::string&) override { return false; }
    void SetMpegFileName(const std::string& p) override { mpeg = p; }
    bool MpegEmpty() const override { return mpeg.empty(); }
    TMpegFileInfo MpegInfo() const override { return info; }
    void MpegSeekFrame(int32_t) override {}
    void SetWaveFileName(const std::string&) override {}
    bool WaveEmpty() const override { return true; }
    std::string WaveFileName() const override { return {}; }
    int32_t WaveLengthMs() const override { return 0; }
    uint32_t WaveSampleRate() const override { return 0; }
    int WaveBits() const override { return 0; }
    bool WaveStereo() const override { return false; }
    void WaveSeekMs(int32_t) override {}
    void UseMpegSource() override {}
    void UseWaveSource() override {}
    void TriggerDisplays() override {}
};

}  // namespace velmaro::testing
