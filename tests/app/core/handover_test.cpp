/*
 * Exercises the hand-over of a file path from a second start to the running instance, using a
 * server on a path inside a temporary store. The server's token travels through the settings value
 * WH and the path comes back through Param, so the tests plant or read those two values around
 * each call.
 */
#include "app/core/handover.h"

#include <poll.h>

#include "app/core/settings.h"
#include "platform/instance/instance.h"
#include "support/handover_serving.h"
#include "tests/support/temp_xdg.h"

using namespace velmaro;

namespace {
class Handover : public velmaro::testing::TempStoreTest {
protected:
    void writeWH(const std::string& v) {
        TRegistry reg;
        ASSERT_TRUE(reg.OpenKey(kSettingsKey, true));
        reg.WriteString("WH", v);
    }
    std::string value(const char* name) {
        TRegistry reg;
        if (!reg.OpenKey(kSettingsKey, false) || !reg.ValueExists(name)) return "<none>";
        return reg.ReadString(name);
    }
};
}  // namespace

TEST_F(Handover, ASecondStartHandsItsFileToTheRunningInstance) {
    THandoverServer server(path("run"));
    ASSERT_TRUE(server.Listen());
    // The second start finds the server through WH, so the token has to be stored before the first
    // hand-over.
    writeWH(server.Token());
    velmaro::testing::HandoverServing serving(server);
    EXPECT_TRUE(HandOverToRunningInstance("../music/a b.mp3", path("run")));
    EXPECT_EQ(ReadHandedOverParam(), "../music/a b.mp3");
    // Without an argument the parameter becomes empty.
    EXPECT_TRUE(HandOverToRunningInstance("", path("run")));
    EXPECT_EQ(ReadHandedOverParam(), "");
    // Two requests were served, so the empty parameter travels as a request of its own.
    EXPECT_EQ(serving.Stop(), 2);
}

TEST_F(Handover, NoInstanceMeansNoHandOverAndNoParam) {
    EXPECT_FALSE(HandOverToRunningInstance("a.mp3", path("run")));  // no key at all
    // The last value has the length of the tokens used below, yet no server listens here.
    for (const char* wh : {"0", "", "not a token", "../../x", "0123456789abcdef"}) {
        writeWH(wh);
        EXPECT_FALSE(HandOverToRunningInstance("a.mp3", path("run"))) << wh;
    }
    EXPECT_EQ(value("Param"), "<none>");
}

TEST_F(Handover, ClosingClearsTheTokenOnlyWhileItIsStillOurs) {
    writeWH("aaaaaaaaaaaaaaaa");
    ReleaseInstanceToken("bbbbbbbbbbbbbbbb");
    EXPECT_EQ(value("WH"), "aaaaaaaaaaaaaaaa");
    // The cleared value "0" is among those refused above.
    ReleaseInstanceToken("aaaaaaaaaaaaaaaa");
    EXPECT_EQ(value("WH"), "0");
}

TEST_F(Handover, TheHandedOverParamComesWholeHoweverLong) {
    // A path cut at 255 characters would name another file or none.
    const std::string path = "/music/" + std::string(300, 'x') + ".mp3";
    // The path is 7 + 300 + 4 = 311 characters long.
    TRegistry reg;
    ASSERT_TRUE(reg.OpenKey(kSettingsKey, true));
    reg.WriteString("Param", path);
    EXPECT_EQ(ReadHandedOverParam(), path);
}
