/*
 * Tests wave format conversion against a scripted driver manager: how a route of one or two stages
 * is found, and how the opened conversion moves data. The fixture binds the fake before a test and
 * checks afterwards that no stream is left open. Tests set hooks that refuse format pairs, force
 * fixed input blocks or make a stream fail, then inspect the fake's call log and the conversion's
 * fields. ConvertAll feeds input in pieces and flushes at the end, so its output can be compared
 * with a fixture, a fresh conversion or one made in a single piece.
 */
#include "engine/convert/acm_convert.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <numeric>
#include <vector>

#include "tests/support/riff_builder.h"
#include "acm_fake.h"

namespace velmaro {
namespace {

using testing::ConvertAll;
using testing::Pcm;
using testing::ReadS16;
using testing::ReadWaveFixture;
using testing::SameFormat;
using testing::WaveFixture;
using testing::WithFakeAcm;

// The arguments are bits, channels and rate. This format and kS16_44k differ in all three, which
// leaves room for an intermediate format between them.
const WAVEFORMATEX kM8_11k = Pcm(8, 1, 11025);
const WAVEFORMATEX kS8_44k = Pcm(8, 2, 44100);
const WAVEFORMATEX kS16_44k = Pcm(16, 2, 44100);
const WAVEFORMATEX kM16_8k = Pcm(16, 1, 8000);
const WAVEFORMATEX kS16_8k = Pcm(16, 2, 8000);

// A temporary's address, valid for the full expression it appears in.
const WAVEFORMATEX* Ptr(const WAVEFORMATEX& f) { return &f; }

// The i / 251 term keeps the pattern from repeating after 256 bytes: byte 0 is 0 but byte 256 is
// 1. A lost, repeated or misplaced block therefore shows up in a comparison.
std::vector<uint8_t> Ramp(size_t bytes) {
    std::vector<uint8_t> v(bytes);
    for (size_t i = 0; i < bytes; ++i) v[i] = uint8_t(i * 7 + i / 251);
    return v;
}

// Mono 16-bit to stereo 16-bit: every sample twice.
std::vector<uint8_t> Doubled(const std::vector<uint8_t>& mono) {
    std::vector<uint8_t> out;
    // The bound i + 1 skips an odd last byte, which is only half a sample.
    for (size_t i = 0; i + 1 < mono.size(); i += 2)
        for (int k = 0; k < 2; ++k) out.insert(out.end(), {mono[i], mono[i + 1]});
    return out;
}

// --- availability ------------------------------------------------------------------

using AcmBinding = WithFakeAcm;

TEST_F(AcmBinding, AnOldManagerStaysLoadedButConvertsNothing) {
    fake.version = 0x01990000;
    // SetUp has already bound the fake with its default version, so the change takes effect only
    // after binding again.
    Rebind();
    EXPECT_TRUE(ACMLoaded());
    EXPECT_NE(nullptr, ACMHandle());
    EXPECT_FALSE(ACMAvailable());
    EXPECT_FALSE(ACMQueryConvert(&kM8_11k, &kS16_44k, true));
    EXPECT_EQ(nullptr, ACMConvertOpen(&kM8_11k, &kS16_44k, nullptr, 8192, true));
    WAVEFORMATEX suggestion;
    // The filler shows that the zeros checked below were written by the call and were not there
    // before.
    std::memset(static_cast<void*>(&suggestion), 0xAB, sizeof suggestion);
    const WaveFixture w = ReadWaveFixture("ulaw_8k_mono.wav");
    ACMSuggestPCMFormat(w.wf(), &suggestion);
    EXPECT_EQ(0, suggestion.wFormatTag);
    EXPECT_EQ(0, suggestion.nChannels);
}

TEST_F(AcmBinding, AMissingLibraryOrVersionEntryLeavesNothingLoaded) {
    // The first pass removes the library and the second only its version entry; each pass clears
    // the other flag, so the two causes are tested apart.
    for (int missing = 0; missing < 2; ++missing) {
        fake.libraryMissing = missing == 0;
        fake.versionMissing = missing == 1;
        Rebind();
        EXPECT_FALSE(ACMLoaded());
        EXPECT_EQ(nullptr, ACMHandle());
        EXPECT_FALSE(ACMAvailable());
        EXPECT_FALSE(ACMQueryConvert(&kM8_11k, &kS16_44k, true));
    }
}

TEST_F(AcmBinding, EqualFormatsOrNoDestinationNeedNoConversion) {
    EXPECT_TRUE(ACMQueryConvert(&kS16_44k, &kS16_44k, true));
    EXPECT_TRUE(ACMQueryConvert(&kS16_44k, nullptr, true));
    EXPECT_FALSE(ACMQueryConvert(nullptr, &kS16_44k, true));
    // Null here means that there is nothing to convert, not that opening failed. A caller tells
    // the two apart by the query, which is true for equal formats.
    EXPECT_EQ(nullptr, ACMConvertOpen(&kS16_44k, &kS16_44k, nullptr, 8192, true));
    EXPECT_FALSE(ACMFormatsDiffer(&kS16_44k, nullptr));
    WAVEFORMATEX other = kS16_44k;
    other.nAvgBytesPerSec = 1;  // not one of the four compared fields
    EXPECT_FALSE(ACMFormatsDiffer(&kS16_44k, &other));
}

TEST_F(AcmBinding, SuggestsPcmAsItIsAndCodecsAsSixteenBits) {
    WAVEFORMATEX dst{};
    ACMSuggestPCMFormat(&kM8_11k, &dst);
    // The whole structure is compared, so the byte rate and block alignment must be copied as well
    // as the four fields that SameFormat looks at.
    EXPECT_EQ(0, std::memcmp(&kM8_11k, &dst, sizeof dst));
    const WaveFixture w = ReadWaveFixture("ms_11k_stereo.wav");
    ACMSuggestPCMFormat(w.wf(), &dst);
    EXPECT_TRUE(SameFormat(Pcm(16, 2, 11025), dst));
    // A suggestion the stream cannot take is no suggestion.
    fake.refuseOpen = [](const WAVEFORMATEX& src, const WAVEFORMATEX&) { return src.wFormatTag == WAVE_FORMAT_ADPCM; };
    // dst still holds the good suggestion from the call before, so a zero tag proves that a failed
    // call clears it.
    ACMSuggestPCMFormat(w.wf(), &dst);
    EXPECT_EQ(0, dst.wFormatTag);
}

// --- the search for intermediate formats -------------------------------------------------

TEST_F(AcmBinding, PcmWithoutAOneStepDriverGoesThroughTheDestinationsRateAndChannels) {
    // Only the direct pair is refused. Each half of the detour, first to 8-bit stereo at 44.1 kHz
    // and then to 16 bits, stays possible.
    fake.refuseOpen = [](const WAVEFORMATEX& s, const WAVEFORMATEX& d) {
        return SameFormat(s, kM8_11k) && SameFormat(d, kS16_44k);
    };
    EXPECT_TRUE(ACMQueryConvert(&kM8_11k, &kS16_44k, true));
    // The bit depth is left out of the flags because the intermediate keeps the source's 8 bits;
    // only channels and rate are taken from the destination.
    EXPECT_EQ(1, Suggestions(ACM_FORMATSUGGESTF_NCHANNELS | ACM_FORMATSUGGESTF_NSAMPLESPERSEC));
    TACMConvert* c = ACMConvertOpen(&kM8_11k, &kS16_44k, nullptr, 8192, true);
    ASSERT_NE(nullptr, c);
    ASSERT_EQ(2u, c->Stages.size());
    std::vector<WAVEFORMATEX> opened;
    for (const AcmFakeCall& call : fake.calls)
        if (call.kind == AcmFakeCall::kOpen) opened.push_back(call.dst);
    ASSERT_EQ(2u, opened.size());
    EXPECT_TRUE(SameFormat(kS8_44k, opened[0]));
    EXPECT_TRUE(SameFormat(kS16_44k, opened[1]));
    // A second of input gives four seconds' worth of frames, give or take one.
    const std::vector<uint8_t> out = ConvertAll(c, std::vector<uint8_t>(11025, 128), 4000);
    // The rate grows by 44100 / 11025 = 4, so 11025 mono frames become about 44100 stereo frames
    // of 4 bytes each. Resampling may shift the count by one.
    EXPECT_NEAR(44100.0, out.size() / 4.0, 1.0);
    ACMConvertClose(c);
    // Closing also clears the caller's pointer, which makes a second close harmless.
    EXPECT_EQ(nullptr, c);
}

TEST_F(AcmBinding, AnIntermediateThatCannotReachTheDestinationSwitchesItsBits) {
    // Neither the one-step conversion nor the 8-bit intermediate's way on.
    fake.refuseOpen = [](const WAVEFORMATEX& s, const WAVEFORMATEX& d) {
        return (SameFormat(s, kM8_11k) && SameFormat(d, kS16_44k)) || (SameFormat(s, kS8_44k) && SameFormat(d, kS16_44k));
    };
    EXPECT_FALSE(ACMQueryConvert(&kM8_11k, &kS16_44k, true));
    const uint32_t all = ACM_FORMATSUGGESTF_NCHANNELS | ACM_FORMATSUGGESTF_NSAMPLESPERSEC |
                         ACM_FORMATSUGGESTF_WBITSPERSAMPLE;
    ASSERT_EQ(1, Suggestions(all));
    for (const AcmFakeCall& call : fake.calls) {
        if (call.kind == AcmFakeCall::kSuggest && call.flags == all) {
            // With the bits switched from 8 to 16, the intermediate is the destination format
            // itself. Reaching it is the refused one-step conversion, so the search ends without a
            // route.
            EXPECT_TRUE(SameFormat(kS16_44k, call.dst));
        }
    }
    EXPECT_EQ(nullptr, ACMConvertOpen(&kM8_11k, &kS16_44k, nullptr, 8192, true));
}

TEST_F(AcmBinding, PcmDifferingOnlyInBitsHasNoIntermediate) {
    // Any change of bit depth is refused. As channels and rate already match, an intermediate that
    // took them from the destination would be the source format again, so none is asked for.
    fake.refuseOpen = [](const WAVEFORMATEX& s, const WAVEFORMATEX& d) { return s.wBitsPerSample != d.wBitsPerSample; };
    EXPECT_FALSE(ACMQueryConvert(&kM8_11k, Ptr(Pcm(16, 1, 11025)), true));
    EXPECT_EQ(0, Suggestions(ACM_FORMATSUGGESTF_NCHANNELS | ACM_FORMATSUGGESTF_NSAMPLESPERSEC));
}

TEST_F(AcmBinding, ACompressedSourceFirstTriesPcmAtTheDestinationsChannelsAndRate) {
    const WaveFixture w = ReadWaveFixture("ms_8k_mono.wav");
    const uint32_t tagChRate = ACM_FORMATSUGGESTF_WFORMATTAG | ACM_FORMATSUGGESTF_NCHANNELS |
                               ACM_FORMATSUGGESTF_NSAMPLESPERSEC;
    // The decoder reaches 16-bit mono at 8 kHz only: the first try fails,
    // the tag alone gives the decoder's own PCM, and a second stage follows.
    EXPECT_TRUE(ACMQueryConvert(w.wf(), &kS16_44k, false));
    EXPECT_EQ(1, Suggestions(tagChRate));
    EXPECT_EQ(1, Suggestions(ACM_FORMATSUGGESTF_WFORMATTAG));
    TACMConvert* c = ACMConvertOpen(w.wf(), &kS16_44k, nullptr, 8192, false);
    ASSERT_NE(nullptr, c);
    EXPECT_EQ(2u, c->Stages.size());
    const std::vector<uint8_t> out = ConvertAll(c, w.data, 700);
    // The fixture is mono, so its sample count is also its frame count. The output has 4 bytes per
    // frame and 44100 / 8000 = 5.5125 times as many frames.
    const double decodedFrames = ReadS16("ms_8k_mono.s16").size();
    EXPECT_NEAR(decodedFrames * 44100 / 8000, out.size() / 4.0, 1.0);
    ACMConvertClose(c);

    // When the decoder's PCM has the destination's channels and rate already,
    // the first suggestion is it.
    fake.calls.clear();
    EXPECT_TRUE(ACMQueryConvert(w.wf(), Ptr(Pcm(8, 1, 8000)), true));
    EXPECT_EQ(1, Suggestions(tagChRate));
    EXPECT_EQ(0, Suggestions(ACM_FORMATSUGGESTF_WFORMATTAG));
}

TEST_F(AcmBinding, HighQualityAsksEveryStreamForNonRealTime) {
    for (bool realTime : {true, false}) {
        fake.calls.clear();
        TACMConvert* c = ACMConvertOpen(&kM8_11k, &kS16_44k, nullptr, 8192, realTime);
        ASSERT_NE(nullptr, c);
        EXPECT_TRUE(ACMQueryConvert(&kM8_11k, &kS16_44k, realTime));
        int opens = 0;
        for (const AcmFakeCall& call : fake.calls) {
            if (call.kind == AcmFakeCall::kSuggest) continue;
            ++opens;
            // The flag must be absent in the real-time pass as well as present in the other one.
            EXPECT_EQ(!realTime, (call.flags & ACM_STREAMOPENF_NONREALTIME) != 0);
        }
        // Without a minimum, the check in the loop would also pass on an empty log.
        EXPECT_GE(opens, 3);
        ACMConvertClose(c);
    }
}

// --- the conversion object -----------------------------------------------------------------

TEST_F(AcmBinding, ConvertTakesAtMostOneSourceBlock) {
    TACMConvert* c = ACMConvertOpen(&kM16_8k, &kS16_8k, nullptr, 1001, true);
    ASSERT_NE(nullptr, c);
    // The requested 1001 bytes are cut to whole 2-byte frames.
    EXPECT_EQ(1000, c->SrcBlock);
    // 5000 bytes are offered but only SrcBlock, 1000, are taken. Going from mono to stereo doubles
    // them to 2000.
    EXPECT_EQ(2000, ACMConvert(c, 5000));
    EXPECT_EQ(2000, c->OutLength);
    EXPECT_EQ(0, c->ReadPos);
    ACMConvertClose(c);
}

TEST_F(AcmBinding, ABlockAlignmentAboveTheBlockSizeStillTakesOneBlock) {
    const WaveFixture w = ReadWaveFixture("ima_11k_mono.wav");
    ASSERT_EQ(256, w.wf()->nBlockAlign);
    TACMConvert* c = ACMConvertOpen(w.wf(), Ptr(Pcm(16, 1, 11025)), nullptr, 100, true);
    ASSERT_NE(nullptr, c);
    // Cutting 100 down to whole blocks would leave 0 and the conversion could never advance, so
    // the size becomes one full block.
    EXPECT_EQ(256, c->SrcBlock);
    const std::vector<uint8_t> out = ConvertAll(c, w.data, 256);
    EXPECT_EQ(ReadS16("ima_11k_mono.s16"), testing::AsS16(out.data(), out.size()));
    ACMConvertClose(c);
}

// A driver that works in fixed blocks keeps what it did not use; the next
// input goes behind it, and nothing is lost or overwritten.
TEST_F(AcmBinding, CarryOverStaysInFrontOfTheNextInput) {
    fake.blockStream = [](const WAVEFORMATEX&, const WAVEFORMATEX&) { return true; };
    fake.fixedBlock = 1000;
    // The length is a multiple of neither the 300-byte pieces nor the 1000-byte driver blocks. The
    // last 998 bytes are short of a block and have to come out in the flush.
    const std::vector<uint8_t> in = Ramp(9998);
    for (bool callerBuffer : {false, true}) {
        SCOPED_TRACE(callerBuffer);
        std::vector<uint8_t> mine(300);
        TACMConvert* c = ACMConvertOpen(&kM16_8k, &kS16_8k, callerBuffer ? mine.data() : nullptr, 300, true);
        ASSERT_NE(nullptr, c);
        EXPECT_EQ(callerBuffer, c->SrcBuffer == mine.data());
        ASSERT_EQ(300, ACMConvert(c, 0) + 300);  // nothing in, nothing out
        std::memcpy(callerBuffer ? mine.data() : c->SrcBuffer, in.data(), 300);
        // 300 bytes are less than one driver block, so they are all carried. Pieces keep adding up
        // until 1200 bytes are there; then 1000 are converted and 200 stay.
        EXPECT_EQ(0, ACMConvert(c, 300));
        EXPECT_TRUE(c->CarryPending);
        EXPECT_EQ(300, c->Stages[0]->Carry);
        // ConvertAll writes each piece to the start of the caller's buffer if there is one, and
        // otherwise to SrcBuffer, which moves along behind the carry. Both ways must give the same
        // output.
        std::vector<uint8_t> out = ConvertAll(c, std::vector<uint8_t>(in.begin() + 300, in.end()), 300);
        EXPECT_EQ(Doubled(in), out);
        ACMConvertClose(c);
    }
}

TEST_F(AcmBinding, EveryStageKeepsItsOwnCarryAndGivesItsLatencyAtTheEnd) {
    // Two stages (one-step refused); both work in 1000-byte blocks and hold
    // 64 bytes of output back until the end.
    const WAVEFORMATEX src = Pcm(8, 1, 8000), dst = Pcm(16, 2, 16000);
    // src and dst are captured by reference, so they must outlive the conversions that use this
    // hook.
    fake.refuseOpen = [&](const WAVEFORMATEX& s, const WAVEFORMATEX& d) { return SameFormat(s, src) && SameFormat(d, dst); };
    fake.blockStream = [](const WAVEFORMATEX&, const WAVEFORMATEX&) { return true; };
    fake.fixedBlock = 1000;
    fake.heldOutput = 64;
    std::vector<uint8_t> in(8000);
    for (size_t i = 0; i < in.size(); ++i) in[i] = uint8_t(128 + 100 * std::sin(i * 0.05));

    // Pieces of 333 bytes never fill a 1000-byte block alone, so the first stage has to carry
    // input between calls.
    TACMConvert* staged = ACMConvertOpen(&src, &dst, nullptr, 333, false);
    ASSERT_NE(nullptr, staged);
    ASSERT_EQ(2u, staged->Stages.size());
    const std::vector<uint8_t> got = ConvertAll(staged, in, 333);
    ACMConvertClose(staged);

    // The same two conversions, each over the whole input at once.
    fake.blockStream = nullptr;
    fake.refuseOpen = nullptr;
    // The block size of 65536 is above the 8000 input bytes, so a single call takes everything and
    // no piece boundary can affect the reference.
    TACMConvert* first = ACMConvertOpen(&src, Ptr(Pcm(8, 2, 16000)), nullptr, 1 << 16, false);
    const std::vector<uint8_t> mid = ConvertAll(first, in, in.size());
    ACMConvertClose(first);
    TACMConvert* second = ACMConvertOpen(Ptr(Pcm(8, 2, 16000)), &dst, nullptr, 1 << 18, false);
    const std::vector<uint8_t> want = ConvertAll(second, mid, mid.size());
    ACMConvertClose(second);
    EXPECT_EQ(want.size(), got.size());
    // Equal bytes mean that neither the piece size nor the carries leave a trace in the output.
    EXPECT_EQ(want, got);
}

TEST_F(AcmBinding, AFragmentThatNeverConvertsIsDroppedAtTheEnd) {
    const WaveFixture w = ReadWaveFixture("ima_11k_mono.wav");
    TACMConvert* c = ACMConvertOpen(w.wf(), Ptr(Pcm(16, 1, 11025)), nullptr, 8192, true);
    ASSERT_NE(nullptr, c);
    // One block and 3 bytes: less than a block header.
    std::memcpy(c->SrcBuffer, w.data.data(), 259);
    // A 256-byte mono IMA block has a 4-byte header holding one sample, then 252 bytes with two
    // samples each: 1 + 504 = 505 samples of 2 bytes.
    EXPECT_EQ(505 * 2, ACMConvert(c, 259));
    EXPECT_TRUE(c->CarryPending);
    // Marks the output as read, as a consumer would, before the flush asks for more.
    c->ReadPos = c->OutLength;
    EXPECT_EQ(0, ACMConvertFlush(c, 0));
    EXPECT_FALSE(c->CarryPending);
    EXPECT_EQ(0, c->Stages[0]->Carry);
    // A repeated flush has to stay at 0, because ConvertAll stops on that value.
    EXPECT_EQ(0, ACMConvertFlush(c, 0));
    ACMConvertClose(c);
}

TEST_F(AcmBinding, ALaterStagesFailureResetsEveryStage) {
    const WAVEFORMATEX src = Pcm(16, 1, 8000), dst = Pcm(8, 2, 11025);
    fake.refuseOpen = [&](const WAVEFORMATEX& s, const WAVEFORMATEX& d) { return SameFormat(s, src) && SameFormat(d, dst); };
    // Only the first stage works in fixed blocks, so it holds a carry at the moment the second
    // stage fails.
    fake.blockStream = [&](const WAVEFORMATEX& s, const WAVEFORMATEX&) { return SameFormat(s, src); };
    fake.fixedBlock = 600;
    fake.failingStream = [&](const WAVEFORMATEX&, const WAVEFORMATEX& d) { return SameFormat(d, dst); };
    fake.failAtConvert = 2;
    std::vector<uint8_t> tone(4000);
    for (size_t i = 0; i + 1 < tone.size(); i += 2) {
        const int16_t v = int16_t(9000 * std::sin(i * 0.01));
        std::memcpy(&tone[i], &v, 2);
    }
    TACMConvert* c = ACMConvertOpen(&src, &dst, nullptr, 1000, true);
    ASSERT_NE(nullptr, c);
    ASSERT_EQ(2u, c->Stages.size());
    std::memcpy(c->SrcBuffer, tone.data(), 1000);
    EXPECT_EQ(0, ACMConvert(c, 1000));  // the resampler's filter fills first
    EXPECT_TRUE(c->CarryPending);
    // One block of 600 out of 1000 bytes is used, which leaves 400.
    EXPECT_EQ(400, c->Stages[0]->Carry);
    std::memcpy(c->SrcBuffer, tone.data() + 1000, 1000);
    // The first stage has 400 carried and 1000 new bytes, while the failure comes from the second.
    // The carry must go too, or old input would be joined to whatever follows.
    EXPECT_EQ(-1, ACMConvert(c, 1000));
    EXPECT_FALSE(c->CarryPending);
    for (const TACMConvertStage* s : c->Stages) EXPECT_EQ(0, s->Carry);
    // With no carry in front, new input is again written at the very start of the first stage's
    // buffer.
    EXPECT_EQ(c->SrcBuffer, c->Stages[0]->SrcBuffer);

    // From here on the conversion behaves as a fresh one.
    fake.failingStream = nullptr;
    // The 2000 bytes already handed over are lost with the failure, so the fresh conversion is
    // given the same remaining input.
    const std::vector<uint8_t> rest(tone.begin() + 2000, tone.end());
    const std::vector<uint8_t> after = ConvertAll(c, rest, 1000);
    ACMConvertClose(c);
    TACMConvert* fresh = ACMConvertOpen(&src, &dst, nullptr, 1000, true);
    EXPECT_EQ(ConvertAll(fresh, rest, 1000), after);
    ACMConvertClose(fresh);
}

TEST_F(AcmBinding, ResetDropsCarryAndPendingOutputAndStartsTheStreamsOver) {
    const std::vector<uint8_t> tone = [] {
        std::vector<uint8_t> t(8000);
        for (size_t i = 0; i + 1 < t.size(); i += 2) {
            const int16_t v = int16_t(12000 * std::sin(i * 0.02));
            std::memcpy(&t[i], &v, 2);
        }
        return t;
    }();
    const WAVEFORMATEX src = Pcm(16, 1, 8000), dst = Pcm(16, 1, 11025);
    TACMConvert* c = ACMConvertOpen(&src, &dst, nullptr, 999, false);
    ASSERT_NE(nullptr, c);
    EXPECT_EQ(998, c->SrcBlock);
    std::memcpy(c->SrcBuffer, tone.data(), 997);  // an odd byte stays behind
    EXPECT_EQ(0, ACMConvert(c, 997));
    // The byte left from 997 joins these 996 to make 997 again, so one odd byte is still carried
    // when the reset comes.
    std::memcpy(c->SrcBuffer, tone.data() + 997, 996);
    // The output is deliberately left unread, so that the reset has some to drop.
    EXPECT_GT(ACMConvert(c, 996), 0);
    EXPECT_TRUE(c->CarryPending);
    EXPECT_TRUE(ACMConvertReset(c));
    // Equal positions mean that no output is waiting to be read.
    EXPECT_EQ(c->OutLength, c->ReadPos);
    EXPECT_FALSE(c->CarryPending);
    EXPECT_EQ(0, c->Stages[0]->Carry);
    const std::vector<uint8_t> after = ConvertAll(c, tone, 998);
    ACMConvertClose(c);
    TACMConvert* fresh = ACMConvertOpen(&src, &dst, nullptr, 999, false);
    // A match with a fresh conversion shows that the resampler's history is gone as well, which
    // the fields checked above cannot show.
    EXPECT_EQ(ConvertAll(fresh, tone, 998), after);
    ACMConvertClose(fresh);
    EXPECT_FALSE(ACMConvertReset(nullptr));
    EXPECT_EQ(-1, ACMConvert(nullptr, 10));
    EXPECT_EQ(-1, ACMConvertFlush(nullptr, 10));
}

TEST_F(AcmBinding, CloseAndFailedOpensLeaveNoStreamBehind) {
    // Streams are counted relative to this value, so the test does not depend on the count being
    // zero at the start.
    const int before = acmLiveStreams();
    TACMConvert* c = ACMConvertOpen(&kM8_11k, &kS16_44k, nullptr, 8192, true);
    ASSERT_NE(nullptr, c);
    EXPECT_EQ(before + 1, acmLiveStreams());
    ACMConvertClose(c);
    ACMConvertClose(c);  // nil: nothing
    EXPECT_EQ(before, acmLiveStreams());

    // The second stage's stream cannot be opened after the first was.
    fake.refuseOpen = [](const WAVEFORMATEX& s, const WAVEFORMATEX& d) {
        return SameFormat(s, kM8_11k) && SameFormat(d, kS16_44k);
    };
    // Refuses the stream that starts from the 8-bit intermediate, which is the second stage. The
    // first stage's stream is open by then, and the failed open has to close it.
    fake.refuseStreamOpen = [](const WAVEFORMATEX& s, const WAVEFORMATEX&) { return SameFormat(s, kS8_44k); };
    EXPECT_EQ(nullptr, ACMConvertOpen(&kM8_11k, &kS16_44k, nullptr, 8192, true));
    EXPECT_EQ(before, acmLiveStreams());
}

}  // namespace
}  // namespace velmaro
