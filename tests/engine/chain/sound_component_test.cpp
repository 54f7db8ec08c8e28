/*
 * Checks how a sound device drives a chain: a walk such as Open or Stop called on the device runs
 * the same operation on its neighbours from the head down, and on the device itself last. The file
 * chain has one device near its end, the duplex chain a second one at its head. With a device
 * upstream, the output device confines itself to the part below it and is driven as a member of
 * the other's walk. A shared log records calls in order, and the fixtures clear it after linking
 * so that a test sees its own calls.
 */
#include "engine/chain/sound_component.h"

#include <gtest/gtest.h>

#include "engine/buffers/volume.h"
#include "tests/support/chain_fakes.h"

using namespace velmaro;
using namespace velmaro::testing;

namespace {

using Names = std::vector<std::string>;

// The file chain: src -> conv -> vol -> eq -> out -> conn.
struct FileChain : ::testing::Test {
    TCallLog log;
    TToneSource src{&log, "src"};
    TRecordingComponent conv{&log, "conv"};
    TRecordingComponent vol{&log, "vol"};
    TRecordingComponent eq{&log, "eq"};
    TFakeSoundDevice out{&log, "out"};
    TRecordingSink conn{&log, "conn"};

    void SetUp() override {
        conv.SetInput(&src);
        vol.SetInput(&conv);
        eq.SetInput(&vol);
        out.SetInput(&eq);
        conn.SetInput(&out);
        src.SetPcmFormat(16, 2, 44100);
        log.Clear();
    }
};

// The duplex chain: in -> ring -> vol -> eq -> out -> conn; in is a head.
struct DuplexChain : ::testing::Test {
    TCallLog log;
    // Publishing no input makes this device the head; nothing can be linked above it.
    TFakeSoundDevice in{&log, "in", /*publishesInput=*/false};
    TRecordingComponent ring{&log, "ring"};
    TRecordingComponent vol{&log, "vol"};
    TRecordingComponent eq{&log, "eq"};
    TFakeSoundDevice out{&log, "out"};
    TRecordingSink conn{&log, "conn"};

    void SetUp() override {
        ring.SetInput(&in);
        vol.SetInput(&ring);
        eq.SetInput(&vol);
        out.SetInput(&eq);
        conn.SetInput(&out);
        const WAVEFORMATEX f = MakePcmFormat(16, 2, 44100);
        in.SetPWaveFormat(&f);
        log.Clear();
    }
};

using Walk = void (TMMDSPComponent::*)();
struct WalkCase {
    const char* op;
    Walk walk;
};
// Listed in an order a device could really run, Open first and Close last, because tests run the
// whole table on one chain without resetting it. Calls through these base-class pointers are still
// virtual, so the device's own version runs.
const WalkCase kWalks[] = {
    {"Open", &TMMDSPComponent::Open},       {"Start", &TMMDSPComponent::Start},
    {"Pause", &TMMDSPComponent::Pause},     {"Restart", &TMMDSPComponent::Restart},
    {"Reset", &TMMDSPComponent::Reset},     {"Looped", &TMMDSPComponent::Looped},
    {"Stop", &TMMDSPComponent::Stop},       {"Close", &TMMDSPComponent::Close},
};

}  // namespace

TEST_F(FileChain, EveryWalkTreatsTheChainFromTheHeadDownAndTheDeviceLast) {
    for (const WalkCase& w : kWalks) {
        log.Clear();
        (out.*w.walk)();
        // conn lies below out, yet comes before it: the device acts after the components on both
        // sides. Stop and Close keep the same order here.
        EXPECT_EQ(log.NamesWithOp(w.op), (Names{"src", "conv", "vol", "eq", "conn", "out"})) << w.op;
    }
    EXPECT_FALSE(out.DeviceUpstream());
}

TEST_F(FileChain, OpenGivesEachComponentTheDeviceBufferSizeBeforeOpeningIt) {
    out.SetBufferSize(2050);
    // Drops the entry from setting out's own size, so the SetBufferSize calls listed below are
    // those made by Open.
    log.Clear();
    out.Open();
    EXPECT_EQ(log.Entries(), (Names{"src.SetBufferSize", "src.Open", "conv.SetBufferSize", "conv.Open",
                                    "vol.SetBufferSize", "vol.Open", "eq.SetBufferSize", "eq.Open",
                                    "conn.SetBufferSize", "conn.Open", "out.Open"}));
    for (TMMDSPComponent* c : std::initializer_list<TMMDSPComponent*>{&src, &conv, &vol, &eq, &out, &conn}) {
        EXPECT_TRUE(c->Opened()) << c->Name();
        EXPECT_EQ(c->GetBufferSize(), 2048) << c->Name() << " aligns 2050 to 4-byte frames";
    }
}

TEST_F(FileChain, StartAndStopChangeEveryComponentsState) {
    out.Open();
    out.Start();
    for (TMMDSPComponent* c : std::initializer_list<TMMDSPComponent*>{&src, &conv, &vol, &eq, &out, &conn})
        EXPECT_TRUE(c->Started()) << c->Name();
    out.Stop();
    out.Close();
    for (TMMDSPComponent* c : std::initializer_list<TMMDSPComponent*>{&src, &conv, &vol, &eq, &out, &conn}) {
        EXPECT_FALSE(c->Started()) << c->Name();
        EXPECT_FALSE(c->Opened()) << c->Name();
    }
}

TEST_F(FileChain, AFailingComponentEndsTheWalkWhereItFailed) {
    vol.ThrowOn = "Open";
    EXPECT_THROW(out.Open(), EFakeError);
    EXPECT_TRUE(src.Opened());
    EXPECT_TRUE(conv.Opened());
    EXPECT_FALSE(vol.Opened());
    EXPECT_FALSE(eq.Opened());
    EXPECT_FALSE(conn.Opened());
    EXPECT_FALSE(out.Opened());
    // vol is logged although it did not open, so the entry is written before the throw. Nothing is
    // rolled back: src and conv stay open.
    EXPECT_EQ(log.NamesWithOp("Open"), (Names{"src", "conv", "vol"}));
}

TEST_F(DuplexChain, TheInputDeviceDrivesTheWholeChainAndTheOutputDeviceAsAMember) {
    in.Open();
    // out's own Open walk, run as a member, treats conn and then out itself.
    EXPECT_EQ(log.NamesWithOp("Open"), (Names{"ring", "vol", "eq", "conn", "out", "in"}));
    EXPECT_TRUE(out.DeviceUpstream());
    EXPECT_FALSE(in.DeviceUpstream());
    for (const char* op : {"Start", "Pause", "Restart", "Reset", "Looped"}) {
        log.Clear();
        // Every op in the list above has an entry in kWalks, so the search sets w before it is
        // used. A name missing from the table would leave it null.
        const WalkCase* w = nullptr;
        for (const WalkCase& k : kWalks)
            if (std::string(k.op) == op) w = &k;
        (in.*(w->walk))();
        EXPECT_EQ(log.NamesWithOp(op), (Names{"ring", "vol", "eq", "conn", "out", "in"})) << op;
    }
}

TEST_F(DuplexChain, StoppingOrClosingTheInputDeviceTreatsTheOutputDeviceFirst) {
    in.Open();
    in.Start();
    for (const char* op : {"Stop", "Close"}) {
        log.Clear();
        if (std::string(op) == "Stop") {
            in.Stop();
        } else {
            in.Close();
        }
        // For these two the lower part goes first: out treats conn and itself, then ring, vol and
        // eq follow and in comes last. The other walks reach out after eq.
        EXPECT_EQ(log.NamesWithOp(op), (Names{"conn", "out", "ring", "vol", "eq", "in"})) << op;
    }
}

TEST_F(DuplexChain, TheOutputDeviceAloneDrivesOnlyWhatLiesDownstreamOfIt) {
    for (const WalkCase& w : kWalks) {
        log.Clear();
        (out.*w.walk)();
        // in is upstream, so ring, vol and eq are left to it; treating them here as well would
        // walk them twice when in drives out.
        EXPECT_EQ(log.NamesWithOp(w.op), (Names{"conn", "out"})) << w.op;
    }
    EXPECT_FALSE(in.Opened());
    EXPECT_FALSE(ring.Opened());
}

TEST_F(DuplexChain, OnlyOpenRecordsWhetherADeviceIsUpstream) {
    out.Open();
    EXPECT_TRUE(out.DeviceUpstream());
    out.Close();
    in.SetOutput(nullptr);  // ring keeps its output; out now has no device upstream
    out.Start();
    EXPECT_TRUE(out.DeviceUpstream()) << "Start leaves it as the last Open found it";
    // A new Open looks up the chain again: above out it finds eq, vol and ring but no device, as
    // ring's input is now empty.
    out.Open();
    EXPECT_FALSE(out.DeviceUpstream());
}

TEST(SoundDevice, ADeviceWithoutLinksOnlyChangesItsOwnState) {
    TCallLog log;
    TFakeSoundDevice dev{&log, "dev"};
    for (const WalkCase& w : kWalks) {
        log.Clear();
        (dev.*w.walk)();
        EXPECT_EQ(log.Entries(), (Names{std::string("dev.") + w.op})) << w.op;
    }
}

TEST(SoundDevice, ADestroyedDeviceClosesItsChainBeforeItIsUnlinked) {
    TCallLog log;
    TToneSource src{&log, "src"};
    TRecordingSink sink{&log, "sink"};
    {
        TFakeSoundDevice dev{&log, "dev"};
        dev.SetInput(&src);
        dev.SetOutput(&sink);
        dev.Open();
        dev.Start();
        // Cleared inside the scope, so what follows stems from the destructor alone. Both
        // neighbours appear in it, which needs the links to be still in place while the chain
        // closes.
        log.Clear();
    }
    EXPECT_EQ(log.NamesWithOp("Close"), (Names{"src", "sink"}));
    EXPECT_FALSE(src.Opened());
    EXPECT_FALSE(sink.Opened());
    EXPECT_EQ(src.GetOutput(), nullptr);
    EXPECT_EQ(sink.GetInput(), nullptr);
}

// The acceptance chain: tone source -> volume stage -> device -> recording
// sink, played buffer by buffer as a device plays: pull through the chain,
// then push the played buffer downstream.
TEST(SoundDevice, AToneThroughTheVolumeStageReachesTheSinkHalved) {
    TCallLog log;
    TToneSource src{&log, "src"};
    TMMVolume vol;
    TFakeSoundDevice dev{&log, "dev"};
    TRecordingSink sink{&log, "sink"};
    vol.SetName("vol");
    vol.SetInput(&src);
    dev.SetInput(&vol);
    sink.SetInput(&dev);
    dev.SetInput(&sink);  // refused: it would close a loop
    EXPECT_EQ(dev.GetInput(), &vol);

    src.TotalFrames = 1000;
    src.SetPcmFormat(16, 2, 44100);
    ASSERT_NE(sink.GetPWaveFormat(), nullptr);
    EXPECT_EQ(sink.GetPWaveFormat()->nAvgBytesPerSec, 176400u);

    vol.SetVolume(8192);
    dev.SetBufferSize(1026);
    dev.Open();
    dev.Start();
    ASSERT_EQ(dev.GetBufferSize(), 1024);
    EXPECT_EQ(vol.GetBufferSize(), 1024);

    TTestBuffer buf(dev.GetBufferSize());
    bool more = true;
    int buffers = 0;
    while (more) {
        // The pull that returns false still carries data: three full buffers hold 768 of the 1000
        // frames and the fourth the other 232, or 928 bytes. The buffer is therefore pushed before
        // the loop tests the flag.
        more = PullOnce(dev, buf, dev.GetBufferSize());
        dev.BufferReady(buf.Header());
        ++buffers;
    }
    EXPECT_EQ(buffers, 4);  // 256 frames per buffer, 1000 frames
    EXPECT_EQ(sink.ReadySizes(), (std::vector<uint32_t>{1024, 1024, 1024, 928}));

    // Every sample halved, rounding down.
    const auto original = src.ExpectedBytes(0, 1000);
    const auto played = sink.ReceivedBytes();
    ASSERT_EQ(played.size(), original.size());
    for (size_t i = 0; i < original.size(); i += 2) {
        // Joins low and high byte; the cast to int16_t restores the sign, so FE FF is read as -2
        // rather than 65534.
        const int16_t in = static_cast<int16_t>(original[i] | (original[i + 1] << 8));
        const int16_t got = static_cast<int16_t>(played[i] | (played[i + 1] << 8));
        ASSERT_EQ(got, in >> 1) << "sample " << i / 2;
    }
    dev.Stop();
    // Closing the device closes the volume stage with it, so the test does not call vol.Close
    // itself.
    dev.Close();
    EXPECT_FALSE(vol.Opened());
}
