/*
 * Exercises an equalizer that turns a list of frequency bands into per-bin FFT gains and filters
 * 16-bit PCM with them. The first tests read the gain table, the properties and the band stream
 * directly; the later ones join a tone source, the equalizer and a recording sink, and compare the
 * output with a bare filter engine given the same settings. A headless dispatcher stands in for
 * the main thread's queue, so a notification raised on another thread runs only when a test pumps
 * it. The last tests change settings while a second thread pulls, and link a fake analyser that
 * receives the impulse response.
 */
#include "analysis/dsp/equalizer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <thread>

#include "platform/core/dispatcher.h"
#include "support/chain_fakes.h"

namespace velmaro {
namespace {

using testing::MakePcmFormat;
using testing::PullOnce;
using testing::TRecordingSink;
using testing::TTestBuffer;
using testing::TToneSource;

// The program's ten bands.
const float kBands[10][2] = {{0, 32},       {32, 64},      {64, 130},     {130, 260},     {260, 500},
                             {500, 1000},   {1000, 2000},  {2000, 4000},  {4000, 8300},   {8300, 16500}};

// Gains in the filter table carry a fixed 6 dB on top of the band's own value, so a flat band is
// not 1.0: linear(0) is 10^(6/20), about 1.995, and linear(-6) is exactly 1. The power is taken in
// long double and rounded to float once.
float linear(float db) { return float(std::pow(10.0L, (db + 6.0L) / 20.0L)); }

class EqualizerTest : public ::testing::Test {
protected:
    void SetUp() override { setMainDispatcher(&dispatcher); }
    // The pointer is withdrawn here because the dispatcher is a fixture member and is destroyed
    // right after TearDown. Objects local to a test body are already gone by now, so their
    // destructors still find it installed.
    void TearDown() override { setMainDispatcher(nullptr); }

    // A 44.1 kHz 16-bit stereo equalizer, opened, with the ten bands at
    // gains 1 .. 10 dB.
    void openWithTenBands(TMMEqualizer& eq) {
        const WAVEFORMATEX f = MakePcmFormat(16, 2, 44100);
        eq.SetPWaveFormat(&f);
        eq.Open();
        // The gain equals the one-based band number, so a value read from the table names the band
        // that wrote it.
        for (int b = 0; b < 10; ++b) eq.Filters().Add(kBands[b][0], kBands[b][1], float(b + 1));
    }

    HeadlessDispatcher dispatcher;
};

TEST_F(EqualizerTest, PropertiesClampAsDocumented) {
    TMMEqualizer eq;
    EXPECT_EQ(eq.GetFFTLength(), 256);
    EXPECT_EQ(eq.GetSampleRate(), 4000);
    EXPECT_EQ(eq.GetDescription(), "Untitled");
    EXPECT_EQ(eq.GetWindow(), fwHamming);
    EXPECT_EQ(eq.GetChannel(), chBoth);
    EXPECT_TRUE(eq.GetEnabled());
    const struct {
        // The length is limited to 8 .. 4096 and rounded down to a power of two: 300 gives 256 and
        // 4095 gives 2048, while 7 and -1 are raised to 8.
        int32_t set, want;
    } lengths[] = {{5000, 4096}, {300, 256}, {7, 8}, {-1, 8}, {1024, 1024}, {4095, 2048}};
    for (auto c : lengths) {
        eq.SetFFTLength(c.set);
        EXPECT_EQ(eq.GetFFTLength(), c.want) << c.set;
    }
    const struct {
        // The rate is only limited to 4000 .. 100000, with no rounding inside that range.
        int32_t set, want;
    } rates[] = {{200000, 100000}, {1000, 4000}, {48000, 48000}};
    for (auto c : rates) {
        eq.SetSampleRate(c.set);
        EXPECT_EQ(eq.GetSampleRate(), c.want) << c.set;
    }
}

TEST_F(EqualizerTest, FormatSetsTheRateAndEightBitIsRefused) {
    TMMEqualizer eq;
    const WAVEFORMATEX stereo = MakePcmFormat(16, 2, 44100);
    eq.SetPWaveFormat(&stereo);
    EXPECT_EQ(eq.GetSampleRate(), 44100);
    const WAVEFORMATEX eight = MakePcmFormat(8, 2, 22050);
    // Caught by hand instead of with EXPECT_THROW so that the message text can be checked too.
    try {
        eq.SetPWaveFormat(&eight);
        FAIL() << "8-bit accepted";
    } catch (const EMMEqualizerError& e) {
        EXPECT_STREQ(e.what(), "Invalid WaveFormat");
    }
    // A refused format must leave the earlier one in force: both the rate and the 16-bit format
    // are still those of the first call.
    EXPECT_EQ(eq.GetSampleRate(), 44100);
    ASSERT_NE(eq.GetPWaveFormat(), nullptr);
    EXPECT_EQ(eq.GetPWaveFormat()->wBitsPerSample, 16);
    eq.SetPWaveFormat(nullptr);
    EXPECT_EQ(eq.GetPWaveFormat(), nullptr);
}

// 44.1 kHz, N = 256: bins 0-0, 0-0, 0-0, 0-1, 1-2, 2-5, 5-11, 11-23, 23-48,
// 48-95; the later band keeps a shared bin; 96 .. 128 stay at 0 dB.
TEST_F(EqualizerTest, TenBandsMapToBinsAndTheLaterBandKeepsASharedBin) {
    TMMEqualizer eq;
    openWithTenBands(eq);
    const TFFTFilterRec* f = eq.Filter();
    ASSERT_NE(f, nullptr);
    // A bin is 44100 / 256 = 172.27 Hz wide and band edges are rounded down to a bin. Band 4 (130
    // .. 260 Hz) covers 0.75 .. 1.51, so bins 0 and 1; band 5 (260 .. 500 Hz) covers bins 1 and 2
    // and takes bin 1; band 6 starts at 500 / 172.27 = 2.9 and takes bin 2.
    const int owner[] = {4, 5, 6, 6, 6, 7, 7, 7, 7, 7, 7, 8};  // bins 0 .. 11
    for (int k = 0; k < 12; ++k) EXPECT_FLOAT_EQ(f->Gains[k], linear(float(owner[k]))) << "bin " << k;
    EXPECT_FLOAT_EQ(f->Gains[48], linear(10));
    EXPECT_FLOAT_EQ(f->Gains[95], linear(10));
    // The last band ends at 16500 / 172.27 = 95.8, hence bin 95. Bin 128 is half the sample rate
    // and the last one checked.
    for (int k = 96; k <= 128; ++k) EXPECT_FLOAT_EQ(f->Gains[k], linear(0)) << "bin " << k;
}

TEST_F(EqualizerTest, OneBandChangeAppliesOnlyThatBandUntilTheNextUpdate) {
    TMMEqualizer eq;
    openWithTenBands(eq);
    int changes = 0;
    eq.OnChange = [&](TComponent* sender) {
        EXPECT_EQ(sender, &eq);
        ++changes;
    };
    // Band 3 (bin 0) now wins bin 0 from band 4.
    eq.Filters()[2]->SetGain(-3.0f);
    EXPECT_EQ(changes, 1);
    // A single edit writes only its own band's bins and does not replay the list, so band 3 now
    // holds bin 0 although band 4 comes later. Bin 1 is outside band 3 and keeps band 5's gain.
    EXPECT_FLOAT_EQ(eq.Filter()->Gains[0], linear(-3));
    EXPECT_FLOAT_EQ(eq.Filter()->Gains[1], linear(5));
    // Disabling band 5 sets its bins to 0 dB at once, shared bin 2 included.
    eq.Filters()[4]->SetEnabled(false);
    EXPECT_FLOAT_EQ(eq.Filter()->Gains[1], linear(0));
    EXPECT_FLOAT_EQ(eq.Filter()->Gains[2], linear(0));
    // The same values again change nothing.
    eq.Filters()[2]->SetValues(64, 130, -3.0f);
    // Two so far: the gain edit and the disabling. SetValues with identical values must not raise
    // OnChange.
    EXPECT_EQ(changes, 2);
    // A full update (every start) applies the list in order again.
    eq.Start();
    // The replay skips the disabled band 5. Bin 0 goes back to band 4, bin 1 falls to band 4
    // because its later owner is off, and bin 2 goes to band 6.
    EXPECT_FLOAT_EQ(eq.Filter()->Gains[0], linear(4));
    EXPECT_FLOAT_EQ(eq.Filter()->Gains[1], linear(4));
    EXPECT_FLOAT_EQ(eq.Filter()->Gains[2], linear(6));
}

TEST_F(EqualizerTest, BandChangesInsideAnUpdateBracketMakeOneUpdate) {
    TMMEqualizer eq;
    openWithTenBands(eq);
    int changes = 0;
    eq.OnChange = [&](TComponent*) { ++changes; };
    eq.Filters().BeginUpdate();
    // Each of the ten gains really changes here (1 to 0, 2 to -1, and so on), so without the
    // bracket OnChange would have fired for them separately.
    for (int b = 0; b < 10; ++b) eq.Filters()[b]->SetGain(float(-b));
    EXPECT_EQ(changes, 0);
    EXPECT_FLOAT_EQ(eq.Filter()->Gains[48], linear(10));  // nothing applied yet
    eq.Filters().EndUpdate();
    EXPECT_EQ(changes, 1);
    // One full update in list order: band 5 keeps the bin it shares with 4.
    EXPECT_FLOAT_EQ(eq.Filter()->Gains[0], linear(-3));
    EXPECT_FLOAT_EQ(eq.Filter()->Gains[1], linear(-4));
    // Bin 48 is shared by bands 9 and 10; the last in the list wins, with gain -9.
    EXPECT_FLOAT_EQ(eq.Filter()->Gains[48], linear(-9));
}

std::vector<uint8_t> streamOf(TMMEqualizer& eq) {
    std::vector<uint8_t> out;
    eq.Filters().WriteData(out);
    return out;
}

TEST_F(EqualizerTest, TheFormsStreamReadsAsAnEmptyUntitledList) {
    // Layout, little-endian: four bytes of magic, one byte, a 4-byte description length (8) and
    // its characters, a 4-byte FFT length (0, 1, 0, 0 is 256) and a 2-byte band count. That makes
    // 4 + 1 + 4 + 8 + 4 + 2 = 23 bytes.
    const uint8_t form[23] = {'E', 'Q', 'U', 0, 1, 8, 0, 0, 0, 'U', 'n', 't', 'i', 't', 'l', 'e', 'd',
                              0,   1,   0,   0, 0, 0};
    TMMEqualizer eq;
    // Length, description and list are all moved off their defaults first, so the checks after the
    // read can only pass if the stream replaced them.
    eq.SetFFTLength(1024);
    eq.SetDescription("x");
    eq.Filters().Add(1, 2, 3);
    eq.Filters().ReadData(form, sizeof form);
    EXPECT_EQ(eq.Filters().Count(), 0);
    EXPECT_EQ(eq.GetFFTLength(), 256);
    EXPECT_EQ(eq.GetDescription(), "Untitled");
    EXPECT_FALSE(eq.Updating());
    TMMEqualizer fresh;
    // Writing is checked against the same bytes: an untouched equalizer must produce this stream
    // exactly.
    EXPECT_EQ(streamOf(fresh), std::vector<uint8_t>(form, form + 23));
}

TEST_F(EqualizerTest, StreamRoundTripKeepsBandsDescriptionAndLength) {
    TMMEqualizer a;
    a.SetDescription("Rock");
    a.SetFFTLength(512);
    // Gains run from -4.5 to 4.5 in whole steps, which float holds exactly, so the reloaded values
    // can be compared for equality.
    for (int b = 0; b < 10; ++b) a.Filters().Add(kBands[b][0], kBands[b][1], float(b) - 4.5f);
    a.Filters()[3]->SetEnabled(false);
    const auto bytes = streamOf(a);
    // The header takes 19 bytes with the four-letter description. Each band then adds 25: a length
    // byte, the 11-letter class name, one byte, and 12 bytes of which the last four are the gain.
    // Ten bands bring the total to 269.
    ASSERT_EQ(bytes.size(), 4 + 1 + 4 + 4 + 4 + 2 + 10 * (1 + 11 + 1 + 12u));
    EXPECT_EQ(bytes[19], 11);
    EXPECT_EQ(std::string(bytes.begin() + 20, bytes.begin() + 31), "TMMEQFilter");

    TMMEqualizer b;
    const WAVEFORMATEX f = MakePcmFormat(16, 2, 44100);
    b.SetPWaveFormat(&f);
    b.Open();
    int changes = 0;
    // Attached after the format is set and the filter opened, so only the stream read is counted.
    b.OnChange = [&](TComponent*) { ++changes; };
    b.Filters().ReadData(bytes);
    EXPECT_EQ(changes, 1) << "one update at the end of the bracket";
    EXPECT_EQ(b.GetDescription(), "Rock");
    EXPECT_EQ(b.GetFFTLength(), 512);
    ASSERT_EQ(b.Filters().Count(), 10);
    for (int i = 0; i < 10; ++i) {
        EXPECT_EQ(b.Filters()[i]->F1(), kBands[i][0]);
        EXPECT_EQ(b.Filters()[i]->F2(), kBands[i][1]);
        EXPECT_EQ(b.Filters()[i]->Gain(), float(i) - 4.5f);
        EXPECT_EQ(b.Filters()[i]->Enabled(), i != 3);
    }
    // The bands reached the open filter, and later band edits still do.
    EXPECT_EQ(b.Filter()->FFTLength, 512);
    // At length 512 a bin is 86.13 Hz wide, so bin 150 lies inside the tenth band, whose gain is 9
    // - 4.5 = 4.5 dB.
    EXPECT_FLOAT_EQ(b.Filter()->Gains[150], linear(4.5f));  // 12.9 kHz
    b.Filters()[9]->SetGain(2.0f);
    EXPECT_FLOAT_EQ(b.Filter()->Gains[150], linear(2.0f));
}

TEST_F(EqualizerTest, EmptyDescriptionInTheStreamKeepsTheCurrentOne) {
    // The description length is zero, the FFT length is 0, 2, 0, 0 = 512 and the band count is
    // zero. The length is still applied although the description is not.
    const uint8_t s[] = {'E', 'Q', 'U', 0, 1, 0, 0, 0, 0, 0, 2, 0, 0, 0, 0};
    TMMEqualizer eq;
    eq.SetDescription("Mine");
    eq.Filters().ReadData(s, sizeof s);
    EXPECT_EQ(eq.GetDescription(), "Mine");
    EXPECT_EQ(eq.GetFFTLength(), 512);
}

// Every bad stream raises and leaves list, description and length alone.
TEST_F(EqualizerTest, BadStreamsRaiseAndChangeNothing) {
    TMMEqualizer good;
    good.SetDescription("Good");
    good.Filters().Add(100, 200, 3);
    good.Filters().Add(300, 400, -3);
    const auto valid = streamOf(good);

    // Overwrites bytes in a copy without changing its size. The offsets used below depend on the
    // description having four letters: its length is at 5, the band count at 17, the first class
    // name length at 19, the name at 20 and the first gain at 19 + 1 + 11 + 1 + 8 = 40.
    auto with = [&](std::size_t at, std::vector<uint8_t> bytes) {
        auto v = valid;
        std::copy(bytes.begin(), bytes.end(), v.begin() + std::ptrdiff_t(at));
        return v;
    };
    const float nan = std::nanf("");
    uint8_t nanBytes[4];
    std::memcpy(nanBytes, &nan, 4);
    struct Case {
        const char* what;
        std::vector<uint8_t> stream;
        std::string message;
    };
    const std::string invalid = "Invalid Object stream";
    std::vector<Case> cases = {
        {"bad magic", with(0, {'E', 'Q', 'X', 0}), invalid},
        {"empty", {}, invalid},
        {"negative description length", with(5, {0xff, 0xff, 0xff, 0xff}), invalid},
        {"description longer than the stream", with(5, {0x00, 0x00, 0x01, 0x00}), invalid},
        {"negative band count", with(17, {0xff, 0xff}), invalid},
        {"more bands than the stream holds", with(17, {3, 0}), invalid},
        {"class name over 63", with(19, {64}), invalid},
        {"unknown class", with(20, {'T', 'M', 'M', 'E', 'Q', 'F', 'i', 'l', 't', 'e', 'x'}),
         "Class <TMMEQFiltex> not registered"},
        {"gain not a number", with(19 + 1 + 11 + 1 + 8, {nanBytes[0], nanBytes[1], nanBytes[2], nanBytes[3]}),
         invalid},
    };
    // Every third cut point, from 1 up to 67 of the 69 bytes, lands in the header and in both
    // bands. The loop stops below the full size, which would be a valid stream.
    for (std::size_t cut = 1; cut < valid.size(); cut += 3)
        cases.push_back({"cut short", std::vector<uint8_t>(valid.begin(), valid.begin() + std::ptrdiff_t(cut)), invalid});

    for (const auto& c : cases) {
        TMMEqualizer eq;
        eq.SetDescription("Before");
        eq.SetFFTLength(1024);
        // One band that differs from those in the stream shows whether a failed read left a partly
        // loaded list behind.
        eq.Filters().Add(1000, 2000, 6);
        try {
            eq.Filters().ReadData(c.stream);
            ADD_FAILURE() << c.what << ": accepted";
        } catch (const EStreamError& e) {
            EXPECT_EQ(e.what(), c.message) << c.what;
        }
        EXPECT_EQ(eq.GetDescription(), "Before") << c.what;
        EXPECT_EQ(eq.GetFFTLength(), 1024) << c.what;
        ASSERT_EQ(eq.Filters().Count(), 1) << c.what;
        EXPECT_EQ(eq.Filters()[0]->Gain(), 6.0f) << c.what;
        // The exception must also close the update brackets; one left open would hold back later
        // band changes.
        EXPECT_FALSE(eq.Updating()) << c.what;
        EXPECT_FALSE(eq.Filters().InUpdate()) << c.what;
    }
}

TEST_F(EqualizerTest, AssignCopiesTheSettingsAndTheBands) {
    TMMEqualizer a, b;
    a.SetChannel(chRight);
    a.SetEnabled(false);
    a.SetDescription("Jazz");
    a.SetFFTLength(128);
    a.SetWindow(fwBlackman);
    a.SetSampleRate(22050);
    a.Filters().Add(10, 20, 1);
    a.Filters().Add(30, 40, 2);
    a.Filters()[1]->SetEnabled(false);
    b.Assign(a);
    EXPECT_EQ(b.GetChannel(), chRight);
    EXPECT_FALSE(b.GetEnabled());
    EXPECT_EQ(b.GetDescription(), "Jazz");
    EXPECT_EQ(b.GetFFTLength(), 128);
    EXPECT_EQ(b.GetWindow(), fwBlackman);
    EXPECT_EQ(b.GetSampleRate(), 22050);
    ASSERT_EQ(b.Filters().Count(), 2);
    // The copy must own separate band objects; sharing them would let an edit in one equalizer
    // alter the other.
    EXPECT_NE(b.Filters()[0], a.Filters()[0]);
    EXPECT_EQ(b.Filters()[1]->F2(), 40.0f);
    EXPECT_FALSE(b.Filters()[1]->Enabled());
}

// A chain: tone source -> equalizer -> sink.
struct Chain {
    // The equalizer is given no format of its own. The source's format is set after linking, and
    // the tests depend on it reaching the equalizer through the chain.
    explicit Chain(int channels = 2) {
        eq.SetInput(&src);
        eq.SetOutput(&sink);
        src.Amplitude = 0.9;
        src.Frequency = 3000;
        src.SetPcmFormat(16, channels, 44100);
    }
    // Each stage is opened in the direction the data flows, and the equalizer is started once all
    // three are open.
    void open() {
        src.Open();
        eq.Open();
        sink.Open();
        eq.Start();
    }
    TToneSource src;
    TMMEqualizer eq;
    TRecordingSink sink;
};

// The same bytes through a bare filter engine with the same settings.
std::vector<uint8_t> filteredLikeTheEngine(const std::vector<uint8_t>& in, int32_t channel, float gain) {
    // Fixed at 16-bit stereo, 44.1 kHz and length 256, so the result is comparable only with a
    // two-channel chain whose FFT length was left at its default.
    const WAVEFORMATEX f = MakePcmFormat(16, 2, 44100);
    TFFTFilterRec* filter = CreateFFTFilter(&f, 256);
    SetFFTFilterBand(filter, 2000, 4000, gain);
    auto out = in;
    // Filters in place, which is why the input is copied first. The filter belongs to this
    // function and has to be freed here.
    DoFFTFilter(filter, channel, out.data(), int32_t(out.size()));
    FreeFFTFilter(filter);
    return out;
}

TEST_F(EqualizerTest, PullAndPushPathsFilterTheBuffers) {
    Chain c;
    c.eq.Filters().Add(2000, 4000, -9);
    c.open();
    TTestBuffer buf(4096);
    PullOnce(c.eq, buf, 4096);
    const auto pulled = buf.Valid();
    // 1024 stereo frames of 4 bytes are the 4096 bytes pulled. Both sides filter them as one block
    // from an empty history, so the bytes can be compared exactly.
    const auto raw = c.src.ExpectedBytes(0, 1024);
    EXPECT_EQ(pulled, filteredLikeTheEngine(raw, chBoth, -9));

    // Push: the equalizer filters before it passes the header on.
    Chain p;
    p.eq.Filters().Add(2000, 4000, -9);
    p.open();
    TTestBuffer pushed(4096);
    std::memcpy(pushed.Data(), raw.data(), raw.size());
    // The header has to say how much of the buffer is recorded data before it is pushed.
    pushed.Header()->dwBytesRecorded = uint32_t(raw.size());
    p.eq.BufferReady(pushed.Header());
    EXPECT_EQ(p.sink.ReceivedBytes(), filteredLikeTheEngine(raw, chBoth, -9));
}

TEST_F(EqualizerTest, DisabledOrUnopenedPassesBuffersUnchanged) {
    Chain c;
    // A wide 12 dB boost would alter the tone plainly, so unchanged bytes prove that the filter
    // was bypassed.
    c.eq.Filters().Add(0, 20000, 12);
    c.eq.SetEnabled(false);
    c.open();
    TTestBuffer buf(4096);
    for (int i = 0; i < 3; ++i) {
        PullOnce(c.eq, buf, 4096);
        // Three loads in a row must also be contiguous, each starting 1024 frames after the one
        // before.
        EXPECT_EQ(buf.Valid(), c.src.ExpectedBytes(1024 * i, 1024));
    }
    Chain closed;
    PullOnce(closed.eq, buf, 4096);
    EXPECT_EQ(buf.Valid(), closed.src.ExpectedBytes(0, 1024));
}

TEST_F(EqualizerTest, SwitchingChannelOrEnabledClearsTheHistory) {
    auto historyOf = [](const TMMEqualizer& eq, int channel) {
        float sum = 0;
        // Absolute values are summed so that positive and negative samples cannot cancel to zero.
        for (float t : eq.Filter()->Chan[channel].Tail) sum += std::fabs(t);
        return sum;
    };
    Chain c;
    c.open();
    TTestBuffer buf(4096);
    PullOnce(c.eq, buf, 1000);
    // The zero checks below mean something only if the history was filled first. Even with no
    // bands the filter delays the signal and so holds samples.
    ASSERT_GT(historyOf(c.eq, 1), 0.0f);
    c.eq.SetChannel(chLeft);
    EXPECT_EQ(historyOf(c.eq, 0), 0.0f);
    EXPECT_EQ(historyOf(c.eq, 1), 0.0f);
    PullOnce(c.eq, buf, 1000);
    ASSERT_GT(historyOf(c.eq, 0), 0.0f);
    c.eq.SetEnabled(false);
    c.eq.SetEnabled(true);
    EXPECT_EQ(historyOf(c.eq, 0), 0.0f);
}

// When the input ends, the frames the filter holds follow it: in the room
// left in the last buffer and, past that, in buffers of their own. The
// stream that comes out is the input followed by the filter's latency of
// silence, filtered; a disabled equalizer adds nothing.
TEST_F(EqualizerTest, TheHeldTailFollowsTheEndOfTheStream) {
    // The filter delays by a quarter of its length: 256 / 4 = 64 frames.
    const int32_t latency = 256 / 4;
    struct Case {
        int channels;
        int64_t frames;
        uint32_t wanted;
        bool enabled;
    };
    // In the mono case 700 frames are 1400 bytes, exactly 14 loads of 100. The 64 held frames are
    // 128 more bytes, so they spill over two further loads.
    const Case cases[] = {
        {2, 1000, 4096, true},  // the tail fits behind the last data
        {2, 1020, 4096, true},  // 4 frames of room: the rest in one more buffer
        {2, 2048, 4096, true},  // the last data fills its buffer
        {1, 700, 100, true},    // the tail needs buffers of its own
        {2, 1000, 4096, false},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(::testing::Message() << k.channels << " channels, " << k.frames << " frames, "
                                          << k.wanted << " bytes a load, enabled " << k.enabled);
        Chain c(k.channels);
        c.src.TotalFrames = k.frames;
        c.eq.Filters().Add(2000, 4000, 6);
        c.eq.SetEnabled(k.enabled);
        c.open();
        TTestBuffer buf(k.wanted);
        std::vector<uint8_t> out;
        bool more = true;
        for (int loads = 0; more; ++loads) {
            // Bounds the loop in case the end of the stream is never reported; the longest case
            // needs far fewer loads.
            ASSERT_LT(loads, 100);
            more = PullOnce(c.eq, buf, k.wanted);
            const auto got = buf.Valid();
            // The bytes of the final load count too, so they are appended before the loop looks at
            // the result of the pull.
            out.insert(out.end(), got.begin(), got.end());
        }
        const std::size_t frameBytes = std::size_t(2 * k.channels);
        auto want = c.src.ExpectedBytes(0, k.frames);
        if (k.enabled) {
            // Silence pushes the held frames out of the reference filter, making the expected
            // stream exactly the latency longer than the input.
            want.resize(want.size() + std::size_t(latency) * frameBytes, 0);
            const WAVEFORMATEX f = MakePcmFormat(16, k.channels, 44100);
            TFFTFilterRec* filter = CreateFFTFilter(&f, 256);
            SetFFTFilterBand(filter, 2000, 4000, 6);
            DoFFTFilter(filter, chBoth, want.data(), int32_t(want.size()));
            FreeFFTFilter(filter);
        }
        // The same filter over other block boundaries: the float sums may
        // round the other way.
        ASSERT_EQ(out.size(), want.size());
        for (std::size_t i = 0; i + 1 < out.size(); i += 2) {
            // Joins two little-endian bytes; the cast to int16_t restores the sign, so that -1 and
            // 0 differ by 1 and not by 65535.
            const int a = int16_t(out[i] | (out[i + 1] << 8)), b = int16_t(want[i] | (want[i + 1] << 8));
            ASSERT_NEAR(a, b, 1) << "byte " << i;
        }
        // A new start is a new stream, with its own tail.
        c.eq.Stop();
        // The source is at its end after the first pass and has to be rewound for the second to
        // deliver the same number of frames.
        c.src.Rewind();
        c.eq.Start();
        std::size_t again = 0;
        for (more = true; more;) {
            more = PullOnce(c.eq, buf, k.wanted);
            again += buf.Valid().size();
        }
        EXPECT_EQ(again, want.size());
    }
}

TEST_F(EqualizerTest, OverflowOnTheMainThreadFiresAtOnce) {
    Chain c;
    // The tone peaks at 0.9 of full scale and 20 dB is a factor of ten, so the output has to clip.
    c.eq.Filters().Add(0, 22050, 20);
    c.open();
    int fired = 0;
    c.eq.OnPcmOverflow = [&](TComponent* s) {
        EXPECT_EQ(s, &c.eq);
        ++fired;
    };
    TTestBuffer buf(4096);
    PullOnce(c.eq, buf, 4096);
    // Many samples in the buffer clip, yet the handler runs once, before PullOnce returns.
    EXPECT_EQ(fired, 1);
}

// From the device thread the notification is queued, never waited for, and
// at most one is pending however many buffers clip.
TEST_F(EqualizerTest, OverflowFromAnotherThreadIsQueuedOnce) {
    Chain c;
    c.eq.Filters().Add(0, 22050, 20);
    c.open();
    int fired = 0;
    c.eq.OnPcmOverflow = [&](TComponent*) { ++fired; };
    std::thread device([&] {
        TTestBuffer buf(4096);
        for (int i = 0; i < 20; ++i) PullOnce(c.eq, buf, 4096);
    });
    device.join();  // would hang if the thread waited for the main thread
    // The handler must not run on the device thread. Reading the plain counter is fine here
    // because the join has ordered the two threads.
    EXPECT_EQ(fired, 0);
    EXPECT_EQ(dispatcher.pendingCount(), 1u);
    dispatcher.pump();
    EXPECT_EQ(fired, 1);
    // Delivery must clear the pending state, or overflows after the first would never be reported.
    std::thread again([&] {
        TTestBuffer buf(4096);
        PullOnce(c.eq, buf, 4096);
    });
    again.join();
    dispatcher.pump();
    EXPECT_EQ(fired, 2);
}

TEST_F(EqualizerTest, DestroyingDropsAPendingOverflowNotification) {
    // Declared outside the block because the handler holds a reference to it and the pump comes
    // after the chain is destroyed.
    int fired = 0;
    {
        Chain c;
        c.eq.Filters().Add(0, 22050, 20);
        c.open();
        c.eq.OnPcmOverflow = [&](TComponent*) { ++fired; };
        std::thread device([&] {
            TTestBuffer buf(4096);
            PullOnce(c.eq, buf, 4096);
        });
        device.join();
        EXPECT_EQ(dispatcher.pendingCount(), 1u);
    }
    dispatcher.pump();
    EXPECT_EQ(fired, 0);
}

TEST_F(EqualizerTest, FFTLengthChangeWhileOpenBuildsANewDesignedFilter) {
    Chain c;
    c.eq.Filters().Add(1000, 2000, 6);
    c.open();
    c.eq.SetFFTLength(4096);
    ASSERT_NE(c.eq.Filter(), nullptr);
    // The property accepts 4096, but the filter it builds stops at 1024.
    EXPECT_EQ(c.eq.Filter()->FFTLength, 1024);
    // With 44100 / 1024 = 43.07 Hz a bin, 1500 Hz falls in bin 34, in the middle of the band. A 6
    // dB gain there shows that the new filter was given the bands again.
    EXPECT_FLOAT_EQ(c.eq.Filter()->Gains[int(1500 / (44100.0 / 1024))], linear(6));
    EXPECT_EQ(c.eq.Filter()->Window, fwHamming);
    c.eq.Close();
    EXPECT_EQ(c.eq.Filter(), nullptr);
    EXPECT_FALSE(c.eq.FilterOpen());
}

// The device thread pulls buffers while the main thread changes bands,
// length, window, channel and Enabled. Run under ThreadSanitizer; bounded by
// counts, no sleeps.
TEST_F(EqualizerTest, MainThreadChangesWhileADeviceThreadPulls) {
    Chain c;
    for (int b = 0; b < 10; ++b) c.eq.Filters().Add(kBands[b][0], kBands[b][1], 0);
    c.eq.OnPcmOverflow = [](TComponent*) {};
    c.open();
    std::atomic<bool> stop{false};
    std::atomic<int> pulls{0};
    std::thread device([&] {
        TTestBuffer buf(4096);
        // Runs until there have been 300 pulls and the main thread has finished, so that pulling
        // goes on through all the changes however the threads are scheduled.
        while (pulls.load() < 300 || !stop.load()) {
            PullOnce(c.eq, buf, 4096);
            ++pulls;
        }
    });
    for (int i = 0; i < 300; ++i) {
        // Gains sweep from -20 to 20 dB, so some buffers clip and overflow notifications are
        // queued during the changes. The different periods below make the settings change in
        // varying combinations.
        c.eq.Filters()[i % 10]->SetGain(float(i % 41) - 20.0f);
        if (i % 25 == 0) c.eq.SetFFTLength(i % 50 ? 512 : 256);
        if (i % 30 == 0) c.eq.SetChannel(TMMChannel(i / 30 % 3));
        // The window index runs through 0 .. 6 and wraps to 0 at i = 280.
        if (i % 40 == 0) c.eq.SetWindow(TMMFFTWindow(i / 40 % 7));
        if (i % 45 == 0) c.eq.SetEnabled(!c.eq.GetEnabled());
        if (i % 60 == 0) c.eq.Reset();
        dispatcher.pump();
    }
    stop = true;
    device.join();
    dispatcher.pump();
    EXPECT_GE(pulls.load(), 300);
}

// A stand-in analyser that records what the equalizer asks of it.
class FakeDisplay : public TMMEqualizerDisplay, public TComponent {
public:
    void SetWindow(TMMFFTWindow w) override { window = w; }
    void SetOnNeedData(TNotifyEvent h) override { needData = std::move(h); }
    // Keeps a copy of the structure, so the argument must not be null.
    void SetPCMWaveFormat(const WAVEFORMATEX* f) override { format = *f; }
    // Asks for data from inside the call, so the equalizer has to cope with its handler running
    // before Reset returns.
    void Reset() override {
        ++resets;
        if (needData) needData(this);
    }
    int32_t NumDataBytes() const override { return numBytes; }
    void RefreshPCMData(const void* data) override {
        // Copies 8193 samples whatever numBytes says, so the buffer passed in must hold at least
        // that many.
        received.assign(static_cast<const int16_t*>(data), static_cast<const int16_t*>(data) + 8193);
    }
    TMMFFTWindow window = fwHamming;
    TNotifyEvent needData;
    WAVEFORMATEX format{};
    int resets = 0;
    int32_t numBytes = 512;
    std::vector<int16_t> received;
};

TEST_F(EqualizerTest, LinkedDisplayIsShownTheImpulseResponseOfTheBands) {
    TMMEqualizer eq;
    eq.SetSampleRate(44100);
    FakeDisplay display;
    eq.SetSpectrum(&display);
    EXPECT_EQ(display.window, fwRectangular);
    ASSERT_TRUE(display.needData);
    ASSERT_NE(eq.DisplayFilter(), nullptr);
    EXPECT_EQ(display.format.nChannels, 1);
    EXPECT_EQ(display.format.nSamplesPerSec, 44100u);
    // Flat bands: the impulse of 21500 comes back as one sample, N/4 late.
    ASSERT_FALSE(display.received.empty());
    // The delay of 256 / 4 = 64 samples is the index where the impulse appears.
    EXPECT_EQ(display.received[64], 21449);
    EXPECT_EQ(display.received[0], 0);

    eq.Filters().Add(0, 22050, -6);  // a list change refreshes the display
    // The stored gain drops from linear(0) = 1.995 to linear(-6) = 1, and 21449 / 1.995 is about
    // 10750.
    EXPECT_NEAR(display.received[64], 21500 / 2, 2);  // -6 dB: the 10^(6/20) made up, then halved
    // An analyser asking for more than the impulse buffer holds is cut.
    display.numBytes = 1 << 20;
    eq.Changed();

    // Unlinking has to take back the callback as well as free the display filter, since the
    // display would otherwise keep a handler into the equalizer.
    eq.SetSpectrum(nullptr);
    EXPECT_FALSE(display.needData);
    EXPECT_EQ(eq.DisplayFilter(), nullptr);
}

}  // namespace
}  // namespace velmaro
