/*
 * Wires the audio chain once and then mostly forwards calls to its components. The constructor
 * configures each stage, links it to the one before it with SetInput and hooks the output device's
 * events; the destructor takes the links apart from the output end. Settings go to the output
 * device first and are then copied from it to the recording side, so both ends run with the same
 * buffers. Device events may arise on another thread and reach the public handlers through the
 * main dispatcher.
 */
#include "app/core/player_chain.h"

#include "engine/convert/acm_convert.h"
#include "engine/sources/mpeg_probe.h"
#include "engine/sources/wave_io.h"
#include "platform/core/dispatcher.h"

namespace velmaro {

TPlayerChain::TPlayerChain()
    : mpeg_(std::make_unique<TMMMPEGFile>()),
      wave_(std::make_unique<TMMWaveFile>()),
      converter_(std::make_unique<TMMPCMConverter>()),
      volume_(std::make_unique<TMMVolume>()),
      eq_(std::make_unique<TMMEqualizer>()),
      out_(std::make_unique<TMMWaveOut>()),
      connector_(std::make_unique<TMMConnector>()),
      waveIn_(std::make_unique<TMMWaveIn>()),
      ring_(std::make_unique<TMMRingBuffer>()) {
    mpeg_->SetName("MPEGFile");
    wave_->SetName("WaveFile");
    converter_->SetName("MMPCMConverter1");
    volume_->SetName("MasterVolume");
    eq_->SetName("EQRight");
    out_->SetName("WaveOut");
    connector_->SetName("MMConnector1");
    waveIn_->SetName("MMWaveIn");
    ring_->SetName("MMRingBuffer1");

    // WaveLengthMs and WaveSeekMs pass numbers through unconverted, so they are milliseconds only
    // because of this setting.
    wave_->Wave().SetTimeFormat(tfMillisecond);
    // Whatever the source gives becomes 16-bit PCM at its own rate and channels.
    converter_->SetQuality(cqHigh);
    converter_->SetAutoConvert(false);
    converter_->SetSampleRate(44100);
    converter_->SetBitLength(b16Bit);
    converter_->SetMode(mStereo);
    // Of the three values set above, only the bit length is demanded of the converter.
    converter_->SetRequired(rpBits);
    out_->SetNumBuffers(132);
    out_->SetCallBackMode(cmThread);
    out_->SetTimeFormat(tfMillisecond);
    out_->SetPriority(tpHighest);

    // Each SetInput names the stage before it. The MPEG file is the source at first, until
    // UseWaveSource replaces it.
    converter_->SetInput(mpeg_.get());
    volume_->SetInput(converter_.get());
    eq_->SetInput(volume_.get());
    out_->SetInput(eq_.get());
    // The display tick triggers the connector; it never pumps by itself.
    connector_->SetAutoTrigger(false);
    connector_->SetInput(out_.get());

    // The CD source records 44.1 kHz 16-bit stereo into the ring buffer; it
    // stays unlinked from MasterVolume until the source switch asks for it.
    waveIn_->SetCallBackMode(cmThread);
    waveIn_->SetNumBuffers(132);
    waveIn_->SetMode(mStereo);
    waveIn_->SetBitLength(b16Bit);
    waveIn_->SetSampleRate(44100);
    waveIn_->SetTimeFormat(tfMillisecond);
    ring_->SetNumBuffers(132);
    ring_->SetQueueMode(qmDuplex);
    ring_->SetInput(waveIn_.get());

    // The device raises its events on the thread that caused them; the
    // controller and the windows live on the main thread.
    auto deliver = [this](std::function<void()> TPlayerChain::*handler) {
        // Keeps a pointer to the member instead of a copy of its function, so OnStart and the
        // others may be set or replaced after construction. One that is unset when its event
        // arrives is skipped.
        return [this, handler](TComponent*) {
            Dispatcher& d = mainDispatcher();
            if (d.isMainThread()) {
                if (this->*handler) (this->*handler)();
            } else {
                // The post carries this as its tag, by which the destructor removes calls still
                // waiting in the queue.
                d.post([this, handler] {
                    if (this->*handler) (this->*handler)();
                }, this);
            }
        };
    };
    out_->OnStart = deliver(&TPlayerChain::OnStart);
    out_->OnPause = deliver(&TPlayerChain::OnPause);
    out_->OnRestart = deliver(&TPlayerChain::OnRestart);
    out_->OnStop = deliver(&TPlayerChain::OnStop);
}

TPlayerChain::~TPlayerChain() {
    // The handlers go before the queue is emptied. The other way round, an event could post a call
    // after the removal, and it would run on a destroyed chain.
    out_->OnStart = out_->OnPause = out_->OnRestart = out_->OnStop = nullptr;
    mainDispatcher().removePosted(this);
    // The device stops and closes itself first; then the chain comes apart
    // from the sink upwards.
    connector_->SetLevel1(nullptr);
    connector_->SetLevel2(nullptr);
    waveIn_->CloseDevice();
    // Reset by hand because members die in reverse order of declaration: the ring buffer, the
    // input and the connector would go before the output device, which in CD mode still draws on
    // the ring buffer.
    out_.reset();
    connector_.reset();
    ring_.reset();
    waveIn_.reset();
    eq_.reset();
    volume_.reset();
    converter_.reset();
    wave_.reset();
    mpeg_.reset();
}

std::vector<TRefusal> TPlayerChain::ApplySettings(TPlayerSettings& s, std::optional<int32_t> cdVolume) {
    TMMWaveOut& out = *out_;
    // Each setting is a step of its own, so one refusal does not keep the later ones from being
    // tried. The text names the setting in the report.
    auto refused = ApplyGuarded({
        {"Buffers", [&] { if (s.NumBuffers != out.GetNumBuffers()) out.SetNumBuffers(s.NumBuffers); }},
        {"BufferSize", [&] { if (s.BufferSize != out.BufferSizeSetting()) out.SetBufferSize(s.BufferSize); }},
        {"DeviceID", [&] { if (s.DeviceID != out.GetDeviceID()) out.SetDeviceID(s.DeviceID); }},
        {"CBMode", [&] {
             const auto mode = static_cast<TMMCBMode>(s.CallBackMode);
             if (mode != out.GetCallBackMode()) out.SetCallBackMode(mode);
         }},
        {cdVolume ? "CD_Volume" : "File_Volume", [&] { volume_->SetVolume(cdVolume.value_or(s.FileVolume)); }},
    });
    // Runs after the output's steps because it reads what the device kept: if 200 buffers were
    // refused and 132 stayed, the input gets 132.
    for (TRefusal& r : CopyOutputSettingsToInput()) refused.push_back(std::move(r));
    // FileVolume is not read back, so the CD wheel's value does not end up in the file volume.
    s.NumBuffers = out.GetNumBuffers();
    s.BufferSize = out.BufferSizeSetting();
    s.CallBackMode = out.GetCallBackMode();
    // A device that is missing now (-2) keeps the user's choice for when it is back.
    if (out.GetDeviceID() != -2) s.DeviceID = out.GetDeviceID();
    return refused;
}

std::vector<TRefusal> TPlayerChain::CopyOutputSettingsToInput() {
    TMMWaveOut& out = *out_;
    TMMWaveIn& in = *waveIn_;
    const int32_t buffers = out.GetNumBuffers(), size = out.BufferSizeSetting();
    const TMMCBMode mode = out.GetCallBackMode();
    return ApplyGuarded({
        {"MMWaveIn.Buffers", [&] { if (in.GetNumBuffers() != buffers) in.SetNumBuffers(buffers); }},
        {"MMWaveIn.BufferSize", [&] { if (in.BufferSizeSetting() != size) in.SetBufferSize(size); }},
        {"MMWaveIn.CBMode", [&] { if (in.GetCallBackMode() != mode) in.SetCallBackMode(mode); }},
        // The output's number names other hardware among the capture devices:
        // the input records from the system's default one.
        {"MMWaveIn.DeviceID", [&] { if (in.GetDeviceID() != kWaveMapper) in.SetDeviceID(kWaveMapper); }},
        {"MMRingBuffer1.Buffers", [&] { if (ring_->GetNumBuffers() != buffers) ring_->SetNumBuffers(buffers); }},
        {"MMRingBuffer1.BufferSize", [&] { if (ring_->BufferSizeSetting() != size) ring_->SetBufferSize(size); }},
    });
}

void TPlayerChain::SetLevelMeters(TMMDisplaySink* left, TMMDisplaySink* right) {
    connector_->SetLevel1(left);
    connector_->SetLevel2(right);
}

bool TPlayerChain::Playing() const {
    const auto st = out_->State();
    // The state is a set of flags, each tested alone, so a paused device that still counts as
    // playing answers true here as well.
    return (st & wsPlaying) != 0;
}

bool TPlayerChain::Paused() const { return (out_->State() & wsPaused) != 0; }

// The qualified name reaches the free function; a plain IsMpegFile would find this member and call
// itself without end.
bool TPlayerChain::IsMpegFile(const std::string& path) { return ::velmaro::IsMpegFile(path); }

bool TPlayerChain::IsWaveFile(const std::string& path) { return wioIsWaveFile(path, 1); }

TMpegFileInfo TPlayerChain::MpegInfo() const {
    TMpegFileInfo info{};
    mpeg_->GetFileInfo(info);
    return info;
}

int TPlayerChain::WaveBits() const {
    const TMMWave& wave = wave_->Wave();
    if (const int bits = wave.BitLength(); bits != 0) return bits;
    // Starts zeroed, so a wave without a format reports 0 bits.
    WAVEFORMATEX pcm{};
    if (const WAVEFORMATEX* format = wave.GetPWaveFormat()) ACMSuggestPCMFormat(format, &pcm);
    return pcm.wBitsPerSample;
}

bool TPlayerChain::WaveStereo() const { return wave_->Wave().Mode() == mStereo; }

}  // namespace velmaro
