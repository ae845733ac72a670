/*
 * Calls processBlock as a host would and checks the samples and engine state that come out. Most
 * tests prepare a processor, fill a JUCE audio and MIDI buffer, run one or more blocks and inspect
 * the result; the last one goes through OfflineRenderer. They cover the exact noise floor, host
 * tempo, unusual buffer shapes, event positions, the floating-point mode, allocations and
 * repeatability.
 */
#include "processor/PluginProcessor.h"
#include "support/AllocationCounter.h"
#include "support/OfflineRender.h"
#include "support/SignalAnalysis.h"

#include <gtest/gtest.h>

#include <cmath>
#if defined(__SSE__)
#include <xmmintrin.h>
#endif
#include <limits>
#include <optional>

using osmerin::test::OfflineRenderer;
using osmerin::test::TimedMidi;

namespace
{
// Reports the tempo in bpm, which a test may change between blocks. When it is empty, the host
// still supplies a position, only without a tempo, which is a different case from having no play
// head.
class FixedTempoPlayHead : public juce::AudioPlayHead
{
public:
    std::optional<double> bpm;
    juce::Optional<PositionInfo> getPosition() const override
    {
        PositionInfo info;
        if (bpm)
            info.setBpm(*bpm);
        return info;
    }
};

std::unique_ptr<OsmerinProcessor> prepared(double rate = 48000.0, int block = 512)
{
    auto p = std::make_unique<OsmerinProcessor>();
    p->setRateAndBufferSizeDetails(rate, block);
    p->prepareToPlay(rate, block);
    return p;
}

// One step of a 32-bit xorshift generator. A state of zero would stay zero, so the seed has to be
// non-zero.
std::uint32_t xorshift(std::uint32_t s)
{
    s ^= s << 13;
    s ^= s >> 17;
    s ^= s << 5;
    return s;
}
} // namespace

TEST(ProcessBlock, FreshInstanceOutputsTheNoiseFloorFadingIn)
{
    auto p = prepared();
    juce::AudioBuffer<float> buffer(2, 512);
    juce::MidiBuffer midi;
    p->processBlock(buffer, midi);

    // Silence through the master section stays silence; what remains is the
    // -110 dBFS noise floor under the output gain rising from 0 toward 0 dB.
    std::uint32_t state = 314159;
    float gain = 0.0f;
    const float coefficient = p->outputGainCoefficient;
    for (int i = 0; i < 512; ++i)
    {
        // Each sample takes two draws, left then right, and the next sample continues from the
        // right one. The signed cast and the scaling by 2^-31 map a draw to the range -1 to 1.
        const auto s1 = xorshift(state);
        const auto s2 = xorshift(s1);
        state = s2;
        const float nL = static_cast<float>(static_cast<std::int32_t>(s1)) * (1.0f / 2147483648.0f) * 3.1622776e-6f;
        const float nR = static_cast<float>(static_cast<std::int32_t>(s2)) * (1.0f / 2147483648.0f) * 3.1622776e-6f;
        // The gain moves before it is applied, so the first sample already has 0.004158 at 48000
        // and the second about 0.0083. The comparison is exact, so the order of these operations
        // matters.
        gain += (1.0f - gain) * coefficient;
        ASSERT_EQ(buffer.getSample(0, i), nL * gain) << "sample " << i;
        ASSERT_EQ(buffer.getSample(1, i), nR * gain) << "sample " << i;
    }
}

TEST(ProcessBlock, HostTempoAcceptance)
{
    struct Case
    {
        std::optional<double> hostBpm;
        double expected;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const Case cases[] { { 20.0, 20.0 },  { 400.0, 400.0 }, { 19.9, 90.0 }, { 401.0, 90.0 },
                         { nan, 90.0 },   { inf, 90.0 },    { {}, 90.0 },   { 133.5, 133.5 } };
    for (const auto& c : cases)
    {
        auto p = prepared();
        FixedTempoPlayHead head;
        p->setPlayHead(&head);
        juce::AudioBuffer<float> buffer(2, 32);
        juce::MidiBuffer midi;
        // The first block establishes 90, which differs from the default of 120. A rejected tempo
        // must therefore leave the last accepted value in place rather than fall back to the
        // default. Both limits, 20 and 400, are themselves accepted.
        head.bpm = 90.0;
        p->processBlock(buffer, midi);
        head.bpm = c.hostBpm;
        p->processBlock(buffer, midi);
        EXPECT_EQ(p->engine.bpm, c.expected) << (c.hostBpm ? *c.hostBpm : -1.0);
        // The processor holds a plain pointer to the play head, and head is destroyed before p, so
        // it is detached first.
        p->setPlayHead(nullptr);
    }
    auto p = prepared();
    juce::AudioBuffer<float> buffer(2, 32);
    juce::MidiBuffer midi;
    p->processBlock(buffer, midi);
    EXPECT_EQ(p->engine.bpm, 120.0) << "no play head keeps the default";
}

TEST(ProcessBlock, ZeroSampleBlockStillSetsTheGainTarget)
{
    auto p = prepared();
    p->parameters.getParameter("masterGain")->setValueNotifyingHost(
        p->parameters.getParameter("masterGain")->convertTo0to1(-6.0f));
    juce::AudioBuffer<float> buffer(2, 0);
    juce::MidiBuffer midi;
    p->processBlock(buffer, midi);
    // The target follows the parameter even without samples: -6 dB is about 0.5012. The gain
    // itself moves once per sample, so it is still at its starting value of 0.
    EXPECT_NEAR(p->outputGainTarget, std::pow(10.0f, -6.0f / 20.0f), 1e-6f);
    EXPECT_EQ(p->outputGain, 0.0f);
}

TEST(ProcessBlock, ChannelCountsAreHandled)
{
    for (int channels : { 0, 1, 2, 4 })
    {
        auto p = prepared();
        // JUCE does not clear a new AudioBuffer, so the zeros expected in channels 2 and 3 have to
        // be written by processBlock.
        juce::AudioBuffer<float> buffer(channels, 256);
        juce::MidiBuffer midi;
        midi.addEvent(juce::MidiMessage::noteOn(1, 60, 0.8f), 10);
        for (int b = 0; b < 8; ++b)
            p->processBlock(buffer, midi);
        // Without channels nothing renders, but the note still reaches the engine.
        EXPECT_EQ(p->engine.getLifecycleSnapshot().activeCount, 1) << channels << " channels";
        for (int c = 0; c < channels; ++c)
            for (int i = 0; i < 256; ++i)
            {
                ASSERT_TRUE(std::isfinite(buffer.getSample(c, i))) << channels << " channels";
                if (c >= 2)
                    ASSERT_EQ(buffer.getSample(c, i), 0.0f) << "extra channel " << c;
            }
    }
}

TEST(ProcessBlock, EventsOutsideTheBlockAreClamped)
{
    // Positions before the block land on its first sample, positions after it
    // on its last: the render equals one with the events placed there.
    auto render = [](int first, int second, int third) {
        auto p = prepared();
        juce::AudioBuffer<float> buffer(2, 64);
        juce::MidiBuffer midi;
        midi.addEvent(juce::MidiMessage::noteOn(1, 60, 0.8f), first);
        midi.addEvent(juce::MidiMessage::noteOn(1, 64, 0.8f), second);
        midi.addEvent(juce::MidiMessage::noteOff(1, 60), third);
        p->processBlock(buffer, midi);
        juce::MidiBuffer none;
        for (int b = 0; b < 4; ++b)
            p->processBlock(buffer, none);
        // Holds only the fifth block, left channel then right, because each call overwrites the
        // buffer.
        std::vector<float> out;
        for (int c = 0; c < 2; ++c)
            out.insert(out.end(), buffer.getReadPointer(c), buffer.getReadPointer(c) + 64);
        return std::make_pair(out, p->engine.getLifecycleSnapshot().activeCount);
    };
    // In a block of 64 the valid positions are 0 to 63, so -20 becomes 0 while 64 and 5000 both
    // become 63. Two voices are still active at the end because the released note 60 is fading
    // out.
    const auto outside = render(-20, 64, 5000);
    const auto inside = render(0, 63, 63);
    EXPECT_EQ(outside.second, 2);
    EXPECT_TRUE(osmerin::test::allFinite(outside.first));
    EXPECT_EQ(outside.first, inside.first);
}

TEST(ProcessBlock, FloatingPointModeIsRestored)
{
    auto p = prepared();
    juce::AudioBuffer<float> buffer(2, 128);
    juce::MidiBuffer midi;
#if defined(__SSE__)
    constexpr unsigned kFlushBits = 0x8040; // FTZ | DAZ
    // Clears both bits first, so that a block which switched them on and left them on would change
    // the register. The whole register has to match afterwards, not just these two bits.
    _mm_setcsr(_mm_getcsr() & ~kFlushBits);
    const auto before = _mm_getcsr();
    p->processBlock(buffer, midi);
    EXPECT_EQ(_mm_getcsr(), before);
#else
    GTEST_SKIP() << "needs SSE control register";
#endif
}

TEST(ProcessBlock, NoAllocationOnTheAudioThread)
{
    auto p = prepared();
    juce::AudioBuffer<float> buffer(2, 512);
    juce::MidiBuffer midi;
    midi.ensureSize(4096);
    // Runs one block before counting starts, so that work done only on the first call is not
    // counted.
    p->processBlock(buffer, midi);

    const juce::uint8 sysex[] = { 0xF0, 0x7D, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 0xF7 };
    for (int b = 0; b < 20; ++b)
    {
        midi.clear();
        midi.addEvent(juce::MidiMessage::noteOn(1, 48 + b, 0.7f), (b * 37) % 512);
        // Releases the note started in the previous block: block 3 starts note 51 and releases
        // note 50.
        midi.addEvent(juce::MidiMessage::noteOff(1, 47 + b), (b * 53) % 512);
        midi.addEvent(juce::MidiMessage::controllerEvent(1, 64, b % 2 ? 127 : 0), 100);
        midi.addEvent(juce::MidiMessage::pitchWheel(1, 8192 + b * 100), 200);
        midi.addEvent(sysex, static_cast<int>(sizeof sysex), 300);
        // Every third block takes over a program change: merge, fade, chain switch.
        if (b % 3 == 0)
            p->setCurrentProgram(b % 2 ? 13 : 31);
        // Opened after the MIDI buffer is filled and the program is set, so only allocations made
        // during processBlock count.
        osmerin::test::AllocationScope scope;
        p->processBlock(buffer, midi);
        ASSERT_EQ(scope.allocations(), 0u) << "block " << b;
    }
}

TEST(ProcessBlock, RepeatRendersAreBitIdentical)
{
    for (double rate : { 44100.0, 48000.0, 96000.0 })
    {
        const std::vector<TimedMidi> midi {
            { 0, juce::MidiMessage::noteOn(1, 60, 0.8f) },    { 777, juce::MidiMessage::noteOn(3, 67, 0.5f) },
            { 1500, juce::MidiMessage::pitchWheel(1, 10000) }, { 9000, juce::MidiMessage::noteOff(1, 60) },
            { 12001, juce::MidiMessage::noteOff(3, 67) },
        };
        // Two separate instances get the same events, so any state shared between them or left
        // uninitialised could show as a difference. Offsets such as 777 and 12001 are not
        // multiples of 480.
        OfflineRenderer a(rate, 480), b(rate, 480);
        const auto outA = a.render(24000, midi);
        const auto outB = b.render(24000, midi);
        ASSERT_EQ(outA, outB) << rate;
        // Equality already rules out NaN, which never equals itself, but matching infinities would
        // pass it.
        EXPECT_TRUE(osmerin::test::allFinite(outA[0]));
    }
}
