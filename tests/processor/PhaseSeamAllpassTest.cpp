/*
 * Checks the settings parser against a table of strings, and the all-pass filter against outputs
 * that can be worked out by hand. Each filter test builds its own unit and calls configure before
 * process, since the expected output depends on the gain.
 */
#include "processor/PhaseSeamAllpass.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

TEST(PhaseSeamAllpass, EnvironmentParsing)
{
    struct Case
    {
        const char* bypass;
        const char* gain;
        bool expectBypass;
        float expectGain;
    };
    // Bypass is expected only for text that begins with 1. A gain is read from the numeric start
    // of its text and must lie strictly between -1 and 1, or 0.7 is used; 0.99999999 drops out
    // because it rounds to 1.0 as a float.
    const Case cases[] {
        { nullptr, nullptr, false, 0.7f },   { "1", nullptr, true, 0.7f },      { "1yes", nullptr, true, 0.7f },
        { "0", nullptr, false, 0.7f },       { "true", nullptr, false, 0.7f },  { "", nullptr, false, 0.7f },
        { nullptr, "0.5", false, 0.5f },     { nullptr, "-0.3", false, -0.3f }, { nullptr, "0.5abc", false, 0.5f },
        { nullptr, "1", false, 0.7f },       { nullptr, "-1", false, 0.7f },    { nullptr, "1.5", false, 0.7f },
        { nullptr, "abc", false, 0.7f },     { nullptr, "", false, 0.7f },      { nullptr, "nan", false, 0.7f },
        { nullptr, "inf", false, 0.7f },     { nullptr, "0", false, 0.0f },     { nullptr, "0.99999999", false, 0.7f },
        { nullptr, " 0x1p-2", false, 0.25f },
    };
    for (const auto& c : cases)
    {
        const auto s = parsePhaseSeamSettings(c.bypass, c.gain);
        EXPECT_EQ(s.bypass, c.expectBypass) << (c.bypass ? c.bypass : "(unset)");
        EXPECT_EQ(s.gain, c.expectGain) << (c.gain ? c.gain : "(unset)");
    }
}

TEST(PhaseSeamAllpass, ImpulseResponseIsAllPass)
{
    PhaseSeamAllpass unit;
    unit.configure(0.7f);
    std::vector<float> y(200000);
    for (size_t i = 0; i < y.size(); ++i)
        y[i] = unit.process(i == 0 ? 1.0f : 0.0f);
    // The impulse meets empty lines, so the first output is the gain cubed: 0.7 * 0.7 * 0.7 =
    // 0.343.
    EXPECT_NEAR(y[0], 0.343f, 1e-6f);
    double energy = 0.0;
    for (float v : y)
        energy += static_cast<double>(v) * v;
    // An all-pass passes on the energy of its input, here 1. The long run lets the feedback tail
    // die away before the sum is judged.
    EXPECT_NEAR(energy, 1.0, 1e-4);
}

TEST(PhaseSeamAllpass, ZeroGainIsDelayOf131)
{
    PhaseSeamAllpass unit;
    unit.configure(0.0f);
    // Running past 262 samples would also reveal a second echo after the one at 131.
    for (int i = 0; i < 300; ++i)
    {
        const float y = unit.process(i == 0 ? 1.0f : 0.0f);
        EXPECT_EQ(y, i == 131 ? 1.0f : 0.0f) << "sample " << i;
    }
}

TEST(PhaseSeamAllpass, ResetClearsLines)
{
    PhaseSeamAllpass unit;
    unit.configure(0.7f);
    for (int i = 0; i < 50; ++i)
        unit.process(0.3f);
    unit.reset();
    // The same first output as from a fresh unit, while the configured gain survives the reset.
    EXPECT_NEAR(unit.process(1.0f), 0.343f, 1e-6f);
    EXPECT_EQ(unit.gain, 0.7f);
}
