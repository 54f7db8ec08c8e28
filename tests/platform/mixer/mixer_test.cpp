/*
 * Checks what opening a mixer gives when there is nothing to control: a do-nothing mixer from the
 * system call, a null pointer from the ALSA one.
 */
#include "platform/mixer/mixer.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#ifdef VELMARO_HAVE_ALSA
#include "platform/mixer/alsa_mixer.h"
#endif

using namespace velmaro;

TEST(Mixer, ASilentMachineGetsTheNullMixer) {
    const char* before = std::getenv("VELMARO_AUDIO");
    // Copied because setenv may invalidate the pointer; before still tells unset from empty.
    const std::string saved = before ? before : "";
    ::setenv("VELMARO_AUDIO", "null", 1);
    auto m = OpenSystemMixer();
    if (before)
        ::setenv("VELMARO_AUDIO", saved.c_str(), 1);
    else
        ::unsetenv("VELMARO_AUDIO");
    ASSERT_NE(m, nullptr);
    EXPECT_FALSE(m->Available());
    EXPECT_TRUE(m->PollDescriptors().empty());
    // The null mixer drops the value and goes on reporting 0.
    m->SetVolume(80);
    EXPECT_EQ(m->Volume(), 0);
}

#ifdef VELMARO_HAVE_ALSA
TEST(Mixer, AMissingCardOrElementIsNoMixer) {
    EXPECT_EQ(OpenAlsaMixer("hw:no-such-card", "Master"), nullptr);
    EXPECT_EQ(OpenAlsaMixer("default", "No Such Element"), nullptr);
}
#endif
