/*
 * Tests a synthesizer voice from note-on to silence: onset ramps, glide, retrigger and kill fades,
 * release, modulation sums and the output decimator. A voice is prepared for a sample rate, its
 * public fields are set, noteOn starts it, and renderBlock then moves its state forward, so many
 * expected values are sample counts. Two tests go through OsmerinEngine, which reads its
 * parameters through pointers to atomics and keeps its voices in a pool. The last tests compare
 * ways of running that must not change the sound, such as blocks split into different sizes.
 */
#include "engine/OsmerinEngine.h"
#include "engine/OsmerinVoice.h"

#include "support/SignalAnalysis.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

namespace
{

using Stage = OsmerinEnvelope::Stage;

std::unique_ptr<OsmerinVoice> preparedVoice(double rate, int index = 0)
{
    auto v = std::make_unique<OsmerinVoice>();
    v->voiceIndex = index;
    v->prepare(rate);
    return v;
}

struct Stereo
{
    std::vector<float> left, right;
};

// Works in pieces of up to 16 samples, the last one shorter: 100 samples are six pieces of 16 and
// one of 4. The buffers start at zero, so whatever renderBlock leaves untouched reads as silence.
Stereo render(OsmerinVoice& v, int n)
{
    Stereo out { std::vector<float>(static_cast<size_t>(n)), std::vector<float>(static_cast<size_t>(n)) };
    for (int i = 0; i < n; i += 16)
    {
        const int len = std::min(16, n - i);
        v.renderBlock(out.left.data() + i, out.right.data() + i, len);
    }
    return out;
}

// Renders one sample at a time until the voice ends; returns the samples it took.
int samplesUntilInactive(OsmerinVoice& v, int limit)
{
    // Single-sample blocks give the exact count, since active can be read only between calls.
    // Reaching the limit gives -1, which fails the callers' checks.
    float l = 0.0f, r = 0.0f;
    for (int i = 1; i <= limit; ++i)
    {
        v.renderBlock(&l, &r, 1);
        if (! v.active)
            return i;
    }
    return -1;
}

} // namespace

TEST(OsmerinVoice, RampAndFadeLengthsFollowTheRate)
{
    struct Case
    {
        double rate;
        // Lengths in samples that follow a fixed time: 22 ms, 12 ms and 20 ms. At 44.1 kHz these
        // come to 970.2, 529.2 and 882, cut to whole samples.
        int cutoffOnset, gainOnset, ampFade;
    };
    for (const auto& c : { Case { 44100.0, 970, 529, 882 }, Case { 48000.0, 1056, 576, 960 },
                           Case { 96000.0, 2112, 1152, 1920 } })
    {
        auto v = preparedVoice(c.rate);
        EXPECT_EQ(v->cutoffOnsetLength, c.cutoffOnset) << c.rate;
        EXPECT_EQ(v->gainOnsetLength, c.gainOnset) << c.rate;
        EXPECT_EQ(v->ampFadeLength, c.ampFade) << c.rate;
        EXPECT_EQ(v->retriggerFadeLength, 424) << c.rate;

        v->noteOn(60, 0.8f, -1, true);
        EXPECT_EQ(v->gainOnsetRemaining, c.gainOnset) << c.rate;
        EXPECT_EQ(v->cutoffOnsetRemaining, c.cutoffOnset) << c.rate;
        render(*v, 256);
        v->beginFadeOut();
        // 6.908 is ln(1000), so the gain falls by a factor of 1000, or 60 dB, in 3 ms. At 48 kHz
        // that is exp(-6.908 / 144) = 0.95316 per sample.
        const float expected = std::exp(-1.0f / ((3.0f / 1000.0f / 6.908f) * static_cast<float>(c.rate)));
        EXPECT_FLOAT_EQ(v->fadeCoefficient, expected) << c.rate;
        const int fadeSamples = static_cast<int>(std::ceil(0.003 * c.rate));
        const int took = samplesUntilInactive(*v, 10000);
        EXPECT_NEAR(took, fadeSamples, 1) << c.rate << ": 60 dB in 3 ms";
        EXPECT_FALSE(v->stopRequested) << c.rate << ": a steal ends without a stop request";
        EXPECT_EQ(v->note, -1) << c.rate;
    }
    auto v = preparedVoice(48000.0);
    v->beginFadeOut();
    EXPECT_NEAR(v->fadeCoefficient, 0.95316f, 1.0e-5f);
}

TEST(OsmerinVoice, KillFadePassesItsFirstSampleAndScalesTheNext)
{
    // Twins with the same note and history: the unfaded one tells what the other would have
    // played, so their ratio shows the fade gain by itself.
    auto a = preparedVoice(48000.0);
    auto b = preparedVoice(48000.0);
    for (auto* v : { a.get(), b.get() })
    {
        v->noteOn(57, 1.0f, -1, true);
        render(*v, 4000);
    }
    b->beginFadeOut();
    const auto ra = render(*a, 2);
    const auto rb = render(*b, 2);
    EXPECT_EQ(ra.left[0], rb.left[0]) << "first faded sample at gain 1";
    ASSERT_NE(ra.left[1], 0.0f);
    EXPECT_NEAR(rb.left[1] / ra.left[1], b->fadeCoefficient, 1.0e-5f);
}

TEST(OsmerinVoice, ReleaseEndsInSilenceThenTheVoiceStops)
{
    auto v = preparedVoice(48000.0);
    v->noteOn(60, 0.9f, -1, true);
    const auto held = render(*v, 9600);
    ASSERT_GT(osmerin::test::rms(held.left, 4800), 1.0e-3) << "the default slot sounds";
    v->noteOff();
    EXPECT_EQ(v->ampEnvelope.getStage(), Stage::Release);

    float l = 0.0f, r = 0.0f;
    int silentWhileActive = 0;
    int rendered = 0;
    while (v->active && rendered < 96000)
    {
        // Cleared before each call, so a silent sample cannot show the previous one, whether
        // renderBlock adds or writes.
        l = r = 0.0f;
        v->renderBlock(&l, &r, 1);
        ++rendered;
        // A negative count means the tail fade has run out while the voice is still active. It
        // differs from 0, the value that forceStop leaves behind.
        if (v->active && v->tailFadeRemaining < 0)
        {
            // Only the DC blocker's decaying state follows the silenced tail.
            EXPECT_LT(std::abs(l), 1.0e-6f);
            EXPECT_LT(std::abs(r), 1.0e-6f);
            ++silentWhileActive;
        }
    }
    EXPECT_FALSE(v->active) << "the voice ends after its release";
    EXPECT_GT(silentWhileActive, 0) << "the tail fade silences the output before the voice ends";
    EXPECT_FALSE(v->stopRequested);
}

TEST(OsmerinVoice, ForceStopClearsEverything)
{
    auto v = preparedVoice(48000.0);
    v->noteOn(60, 0.9f, -1, true);
    render(*v, 100);
    v->programFade = true;
    v->stopRequested = true;
    v->forceStop();
    EXPECT_FALSE(v->active);
    EXPECT_FALSE(v->programFade);
    EXPECT_FALSE(v->stopRequested);
    EXPECT_EQ(v->note, -1);
    EXPECT_EQ(v->level, 0.0f);
    EXPECT_EQ(v->ampEnvelope.getStage(), Stage::Idle);
    for (const auto& env : v->modEnvelopes)
        EXPECT_EQ(env.getStage(), Stage::Idle);
    EXPECT_FLOAT_EQ(v->currentNote, 60.0f);
    EXPECT_EQ(v->tailFadeRemaining, 0);
}

TEST(OsmerinVoice, RetriggerOfASoundingVoiceCrossfadesFromItsLastOutput)
{
    auto v = preparedVoice(48000.0);
    v->noteOn(60, 0.9f, -1, true);
    render(*v, 4800);
    const float lastLeft = v->previousOutput[0];
    const float lastRight = v->previousOutput[1];
    v->noteOn(67, 0.9f, -1, true);
    EXPECT_EQ(v->pitchFadeRemaining, 128) << "no glide: a 128-sample pitch crossfade";
    EXPECT_FLOAT_EQ(v->slots[0].note, 60.0f) << "the slots start at the old note";
    const auto first = render(*v, 1);
    EXPECT_EQ(first.left[0], lastLeft) << "retrigger rise 0 gives the held output";
    EXPECT_EQ(first.right[0], lastRight);
    // With the sample above this makes 64 of 128, so the note is 60 + 7 * 64 / 128 = 63.5. One
    // step is 7 / 128 = 0.055, so the tolerance forgives a count that is off by one.
    render(*v, 63);
    EXPECT_NEAR(v->slots[0].note, 63.5f, 0.06f) << "halfway through the crossfade";
    render(*v, 64);
    EXPECT_FLOAT_EQ(v->slots[0].note, 67.0f);
}

TEST(OsmerinVoice, NoteOnWithoutRetriggerOnAnIdleVoiceFadesOut)
{
    auto v = preparedVoice(48000.0);
    // The last argument asks for no envelope restart. On an idle voice that leaves nothing to
    // play, so it becomes active with an idle envelope and has to end by itself, or it would stay
    // occupied.
    v->noteOn(60, 0.9f, -1, false);
    EXPECT_TRUE(v->active);
    EXPECT_EQ(v->ampEnvelope.getStage(), Stage::Idle);
    const int took = samplesUntilInactive(*v, 1000);
    EXPECT_GT(took, 0);
    // 3 ms at 48 kHz are 144 samples, plus 2 of margin. The check above rejects the -1 of a voice
    // that never ends.
    EXPECT_LE(took, 146) << "ended by the 3 ms kill fade";
}

TEST(OsmerinVoice, GlideArrivesOnTheTarget)
{
    struct Case
    {
        const char* name;
        int curve;
        float time;
        int from, to;
        bool glides;
        int arrivalSamples; // within 2 %
    };
    // Linear: 0.025 * 48000 = 1200. Exponential: 4895 fits a distance that shrinks to a hundredth
    // in the glide time of 2400 samples; from 12 to 0.001 semitones is a factor of 12000, and 2400
    // * ln(12000) / ln(100) = 4895. The last two rows have no time or no distance to cover, so no
    // glide starts.
    const Case cases[] {
        { "linear 12 semitones in 25 ms", 1, 0.025f, 48, 60, true, 1200 },
        { "exponential: to within 0.001 semitone", 0, 0.05f, 48, 60, true, 4895 },
        { "exponential with glide time 0", 0, 0.0f, 48, 60, false, 0 },
        { "linear within 0.001 of the note", 1, 0.1f, 60, 60, false, 0 },
    };
    for (const auto& c : cases)
    {
        auto v = preparedVoice(48000.0);
        v->glideMode = 1;
        v->glideCurve = c.curve;
        v->glideTime = c.time;
        v->noteOn(c.to, 0.9f, c.from, true);
        EXPECT_EQ(v->glideActive, c.glides) << c.name;
        if (! c.glides)
        {
            EXPECT_FLOAT_EQ(v->currentNote, static_cast<float>(c.to)) << c.name;
            continue;
        }
        int samples = 0;
        float l = 0.0f, r = 0.0f;
        while (v->glideActive && samples < 48000)
        {
            v->renderBlock(&l, &r, 1);
            ++samples;
        }
        EXPECT_NEAR(samples, c.arrivalSamples, c.arrivalSamples * 0.02) << c.name;
        // Equality rather than closeness: the end of a glide has to set the target itself, or the
        // exponential case would stop up to 0.001 short.
        EXPECT_EQ(v->currentNote, static_cast<float>(c.to)) << c.name << ": exactly at the target";
    }
}

TEST(OsmerinVoice, DecimatorIsFlatAtDcAndRejectsAliases)
{
    // The output stage's arrangement: stage 0 on four sub-samples, stage 1 on
    // the second and fourth of its outputs.
    auto decimate = [](const std::vector<float>& sub) {
        OsmerinVoice::DecimatorStage s0, s1;
        std::vector<float> out;
        for (size_t i = 0; i + 3 < sub.size(); i += 4)
        {
            // The result is dropped, but the call is needed, as it moves the filter's state on by
            // one sub-sample. The same holds for the other calls whose value is not used.
            OsmerinVoice::stepDecimator(s0, sub[i]);
            const float a1 = OsmerinVoice::stepDecimator(s0, sub[i + 1]);
            OsmerinVoice::stepDecimator(s0, sub[i + 2]);
            const float a3 = OsmerinVoice::stepDecimator(s0, sub[i + 3]);
            OsmerinVoice::stepDecimator(s1, a1);
            out.push_back(OsmerinVoice::stepDecimator(s1, a3));
        }
        return out;
    };
    const std::vector<float> dc(4 * 4000, 0.5f);
    EXPECT_NEAR(decimate(dc).back(), 0.5f, 1.0e-4f) << "unity gain at DC";

    struct Case
    {
        double frequency; // in host-rate units
        double minimumDb; // attenuation
    };
    // The first halving folds what lies above 1, the second what lies above 0.5. So 1.4 would
    // leave the first stage as 0.6, while 0.6 and 0.75 reach the second and would land at 0.4 and
    // 0.25.
    for (const auto& c : { Case { 0.6, 80.0 }, Case { 0.75, 80.0 }, Case { 1.4, 80.0 } })
    {
        std::vector<float> sub(4 * 8000);
        for (size_t i = 0; i < sub.size(); ++i)
            sub[i] = static_cast<float>(std::sin(2.0 * 3.14159265358979 * c.frequency / 4.0 * static_cast<double>(i)));
        const auto out = decimate(sub);
        const double level = osmerin::test::rms(out, 2000);
        EXPECT_LT(osmerin::test::toDb(level / std::sqrt(0.5)), -c.minimumDb) << c.frequency;
    }
    std::vector<float> pass(4 * 8000);
    for (size_t i = 0; i < pass.size(); ++i)
        pass[i] = static_cast<float>(std::sin(2.0 * 3.14159265358979 * 0.2 / 4.0 * static_cast<double>(i)));
    EXPECT_NEAR(osmerin::test::toDb(osmerin::test::rms(decimate(pass), 2000) / std::sqrt(0.5)), 0.0, 0.15)
        << "0.2 of the host rate passes";
}

// Amplitude envelope in function-generator mode: cycles while held, but
// after the note-off it finishes its release and the voice ends, while the
// modulation envelopes keep cycling.
TEST(OsmerinVoice, FunctionGeneratorAmpEnvelopeEndsAfterNoteOff)
{
    auto engine = std::make_unique<OsmerinEngine>();
    // Owned by the test and only pointed at by the engine, so a store here would reach the next
    // block without another call. A mode of 1 selects the cycling envelope.
    std::atomic<float> ampMode { 1.0f }, envA { 0.01f }, envD { 0.3f }, envS { 0.5f }, envR { 0.01f }, envMode { 1.0f },
        envCurve { 0.0f }, attack { 0.02f }, decay { 0.3f }, sustain { 0.8f }, release { 0.1f };
    // Mind the numbering: env1Mode belongs to the amplitude envelope, and envParams[0] to
    // modEnvelopes[0], which is envelope 2.
    engine->env1Mode = &ampMode;
    engine->ampAttack = &attack;
    engine->ampDecay = &decay;
    engine->ampSustain = &sustain;
    engine->ampRelease = &release;
    engine->envParams[0] = { &envA, &envD, &envS, &envR, &envMode, &envCurve };
    engine->sampleRate = 48000.0;
    for (int k = 0; k < 12; ++k)
    {
        engine->voicePool[static_cast<size_t>(k)].voiceIndex = k;
        engine->voicePool[static_cast<size_t>(k)].prepare(48000.0);
    }
    auto& v = engine->voicePool[0];
    juce::AudioBuffer<float> buffer(2, 480);
    auto block = [&] {
        buffer.clear();
        engine->renderVoices(buffer, 0, 480);
    };

    engine->handleNoteOn(1, 60, 0.9f);
    bool sawRelease = false, sawAttackAgain = false;
    for (int b = 0; b < 100; ++b) // one second held
    {
        block();
        const auto stage = v.ampEnvelope.getStage();
        sawRelease = sawRelease || stage == Stage::Release;
        // The note's own first attack must not count, so an attack is accepted once a release has
        // been seen. Attack, decay and release add up to 0.42 s, which leaves room for this in the
        // second held.
        sawAttackAgain = sawAttackAgain || (sawRelease && stage == Stage::Attack);
    }
    EXPECT_TRUE(v.active);
    EXPECT_TRUE(sawAttackAgain) << "the held envelope cycles";

    engine->handleNoteOff(60);
    bool envelopeCycled = false;
    for (int b = 0; b < 100 && v.active; ++b)
    {
        block();
        envelopeCycled = envelopeCycled || v.modEnvelopes[0].getStage() == Stage::Attack;
    }
    EXPECT_FALSE(v.active) << "the voice ends after the release";
    EXPECT_TRUE(envelopeCycled) << "envelope 2 keeps cycling after the note-off";
}

TEST(OsmerinVoice, DriveSweepBuildsOneCurvePairPerSampleForTwelveVoices)
{
    auto engine = std::make_unique<OsmerinEngine>();
    std::atomic<float> drive { 1.0f }, ceiling { 12.0f };
    engine->analogDrive = &drive;
    engine->voices = &ceiling;
    engine->sampleRate = 48000.0;
    for (int k = 0; k < 12; ++k)
    {
        engine->voicePool[static_cast<size_t>(k)].voiceIndex = k;
        engine->voicePool[static_cast<size_t>(k)].prepare(48000.0);
    }
    // Twelve notes for a ceiling of twelve: none has to steal a voice, so the whole pool sounds
    // during the sweep.
    for (int k = 0; k < 12; ++k)
        engine->handleNoteOn(1, 48 + k, 0.8f);
    juce::AudioBuffer<float> buffer(2, 1000);
    engine->renderVoices(buffer, 0, 512);
    const auto before = engine->driveCurves.builds();
    EXPECT_LE(before, 1) << "a steady drive builds its curves once";

    drive = 5.0f;
    engine->renderVoices(buffer, 0, 1000);
    EXPECT_EQ(engine->driveCurves.builds() - before, 1000)
        << "one build per host sample while the smoothed drive moves fast, shared by all twelve voices";

    int lastBuildSample = 0;
    auto previous = engine->driveCurves.builds();
    // Starts at 1000 because that many samples have passed since the drive changed. Pieces of 16
    // samples locate the last build to a third of a millisecond, and the loop runs to about 100
    // ms.
    for (int sample = 1000; sample < 4800; sample += 16)
    {
        engine->renderVoices(buffer, 0, 16);
        if (engine->driveCurves.builds() != previous)
            lastBuildSample = sample + 16;
        previous = engine->driveCurves.builds();
    }
    // Samples over 48 are milliseconds. The distance falls from 4 to 0.0001, a factor of 40000,
    // and 5 ms * ln(40000) = 53 ms.
    EXPECT_NEAR(lastBuildSample / 48.0, 53.0, 3.0)
        << "rebuilt until the 5 ms smoother has come within 0.0001 of 5, about 53 ms";
}

TEST(OsmerinVoice, MatrixSumsReachTheFiltersAndBothFolderChannels)
{
    auto v = preparedVoice(48000.0);
    // A route is source, destination and amount. The three sit in scattered places, so the empty
    // ones between them must not end the search.
    v->modRoutes[0] = { 1, 1, 1.0f };   // Env 1 -> FLT A Cutoff
    v->modRoutes[5] = { 5, 13, 0.5f };  // LFO 1 -> WF B Drive
    v->modRoutes[9] = { 3, 4, -1.0f };  // Env 3 -> FLT B Resonance
    v->lfos[0].setDepth(0.8f);
    v->noteOn(60, 1.0f, -1, true);

    render(*v, 1);
    EXPECT_EQ(v->filters[0].cutoffMod, 0.0f) << "Env 1 lags by one host sample: a fresh voice starts from 0";
    render(*v, 9); // the smooth attack's first sample is 0
    // Taken before the next sample is rendered, because that sample's cutoff is driven by this
    // level and not by its own.
    const float previousEnvelope = v->lastAmpLevel;
    ASSERT_GT(previousEnvelope, 0.0f);
    render(*v, 1);
    EXPECT_FLOAT_EQ(v->filters[0].cutoffMod, previousEnvelope * 10000.0f);
    const float lfoDrive = v->lfoOutputs[0] * 0.8f * 0.5f;
    EXPECT_FLOAT_EQ(v->folders[2].driveMod, lfoDrive);
    EXPECT_FLOAT_EQ(v->folders[3].driveMod, lfoDrive) << "both channels of folder B";
    EXPECT_EQ(v->folders[0].driveMod, 0.0f) << "folder A untouched";
    // Env 3 is modEnvelopes[1], as Env 1 is the amplitude envelope. The amount of -1 meets a scale
    // of 0.5, and the value is the current one, without the lag of Env 1.
    EXPECT_FLOAT_EQ(v->filters[1].resonanceMod, -0.5f * v->modEnvelopes[1].getValue());

    // Clearing the route must also return the filter's sum to 0, or the last shift would stay in
    // place.
    v->modRoutes[0] = {};
    render(*v, 1);
    EXPECT_EQ(v->filters[0].cutoffMod, 0.0f) << "a removed route stops at the next sample";
}

TEST(OsmerinVoice, ADisabledSlotIsAtRestAfterOneSample)
{
    // The voice runs a disabled slot that nothing modulates only on the first
    // sample of a block: a further call must find nothing left to change.
    auto v = preparedVoice(48000.0);
    auto& slot = v->slots[0];
    slot.enabled = true;
    slot.level = 0.8f;
    slot.unisonCount = 3;
    v->noteOn(57, 0.9f, -1, true);
    render(*v, 300);

    slot.enabled = false;
    slot.processSampleOversampled();
    // A raw byte image covers the fields without naming them, so one added to the slot later is
    // checked as well.
    std::vector<unsigned char> before(sizeof slot);
    std::memcpy(before.data(), static_cast<const void*>(&slot), sizeof slot);
    const auto out = slot.processSampleOversampled();
    EXPECT_EQ(std::memcmp(before.data(), static_cast<const void*>(&slot), sizeof slot), 0) << "the slot's state moved";
    for (int k = 0; k < OsmerinVoice::kSubSamples; ++k)
    {
        EXPECT_EQ(out.left[k], 0.0f);
        EXPECT_EQ(out.right[k], 0.0f);
    }
    for (float h : slot.outputHistory)
        EXPECT_EQ(h, 0.0f) << "its cross-modulation values are 0";
}

TEST(OsmerinVoice, NoteSoundingAcrossAPreparationKeepsItsLevelAndItsRelease)
{
    // A device restart prepares the voices again with their notes sounding.
    // The amplifier must leave its placeholder operating point at once,
    // although its control holds still, and a running envelope segment must
    // keep its time in seconds at the new rate.
    auto start = [](double rate) {
        auto v = preparedVoice(rate);
        v->ampEnvelope.setADSR(0.01f, 0.1f, 0.8f, 0.5f);
        v->noteOn(60, 0.9f, -1, true);
        return v;
    };
    for (const double rate : { 48000.0, 96000.0 })
    {
        const int r = static_cast<int>(rate);
        auto held = start(48000.0);
        const double before = osmerin::test::rms(render(*held, 9600).left, 4800);
        held->prepare(rate);
        const double after = osmerin::test::rms(render(*held, r / 10).left, r / 20);
        EXPECT_NEAR(osmerin::test::toDb(after / before), 0.0, 0.2) << rate;

        // Prepared in the middle of its release, against one released at the
        // new rate from the start.
        auto released = start(48000.0);
        // 200 ms held and 100 ms of release at the old rate. The reference gets the same times, as
        // r / 5 and r / 10 samples at the new one.
        render(*released, 9600);
        released->noteOff();
        render(*released, 4800);
        released->prepare(rate);
        auto reference = start(rate);
        render(*reference, r / 5);
        reference->noteOff();
        render(*reference, r / 10);
        const int expected = samplesUntilInactive(*reference, 4 * r);
        ASSERT_GT(expected, r / 4) << rate;
        // One percent of the time left, in samples at the new rate. A release kept as a sample
        // count would end after about half of it at 96 kHz.
        EXPECT_NEAR(samplesUntilInactive(*released, 4 * r), expected, expected / 100) << rate;
    }
}

// The voice takes two host samples at a time through its amplifier where it
// can, and one sample at a time never does.  However the render is split,
// every sample must come out the same, the voice must end on the same sample
// and leave the same state for its next note: through attack and hold, a
// note-off whose envelope ends inside a pair and arms the tail fade, and a
// kill fade, each started on an even and on an odd sample.  A folder is on,
// as its level tracks the envelope of the sample before.
TEST(OsmerinVoice, HowTheRenderIsSplitChangesNoSample)
{
    struct Case
    {
        const char* name;
        // Samples before the note-off or the kill; an odd number shifts the pairs that follow by
        // one sample.
        int held;
        bool kill;
    };
    for (const auto& c : { Case { "release from an even sample", 4800, false }, Case { "release from an odd sample", 4801, false },
                           Case { "kill from an even sample", 3000, true }, Case { "kill from an odd sample", 3001, true } })
    {
        Stereo first;
        int exactEnd = -1;
        float firstLevel = 0.0f, firstLastLevel = 0.0f;
        // The 1 has to come first, as it fills the values the others are compared with. 7 is odd,
        // so a full piece cannot be taken in pairs alone.
        for (int split : { 1, 2, 7, 16, 32 })
        {
            auto v = preparedVoice(48000.0);
            v->ampEnvelope.setADSR(0.01f, 0.03f, 0.6f, 0.02f);
            // A folder, whose input follows the previous sample's envelope.
            for (int f = 0; f < 2; ++f)
            {
                v->folders[static_cast<size_t>(f)].bypass = false;
                v->folders[static_cast<size_t>(f)].fold = 0.6f;
            }
            v->noteOn(60, 0.9f, -1, true);
            Stereo out;
            int rendered = 0;
            // Renders n samples in pieces of split; the end of the piece in
            // which the voice ended, or -1.
            auto run = [&](int n) {
                int ended = -1;
                for (int done = 0; done < n;)
                {
                    const int len = std::min(split, n - done);
                    // Grown before the pointers are taken, as a resize may move the storage. The
                    // added samples start at 0.
                    out.left.resize(static_cast<size_t>(rendered + len));
                    out.right.resize(static_cast<size_t>(rendered + len));
                    const bool wasActive = v->active;
                    v->renderBlock(out.left.data() + rendered, out.right.data() + rendered, len);
                    done += len;
                    rendered += len;
                    if (wasActive && ! v->active)
                        ended = rendered;
                }
                return ended;
            };
            // Pieces start afresh with each run and the last one is cut short, so the note-off
            // falls on the same sample for every split.
            run(c.held);
            if (c.kill)
                v->beginFadeOut();
            else
                v->noteOff();
            const int ended = run(9600);
            ASSERT_GT(ended, 0) << c.name << ", split " << split;
            const float level = v->level, lastLevel = v->lastAmpLevel;
            // A second note makes leftovers audible: state that differs after the first one could
            // change these 2000 samples.
            v->noteOn(64, 0.7f, -1, true);
            run(2000);

            if (split == 1)
            {
                first = out;
                exactEnd = ended;
                firstLevel = level;
                firstLastLevel = lastLevel;
                continue;
            }
            // The exact end has to lie inside the piece: with a split of 16, a piece that ends at
            // 5616 allows 5601 to 5616.
            EXPECT_TRUE(exactEnd <= ended && ended - split < exactEnd) << c.name << ", split " << split << ": ended in the piece to "
                                                                       << ended << ", one at a time on " << exactEnd;
            ASSERT_EQ(out.left.size(), first.left.size());
            // Compared as bytes, so even the sign of a zero counts, and the silence between the
            // two notes is included.
            EXPECT_EQ(std::memcmp(out.left.data(), first.left.data(), out.left.size() * sizeof(float)), 0)
                << c.name << ", split " << split;
            EXPECT_EQ(std::memcmp(out.right.data(), first.right.data(), out.right.size() * sizeof(float)), 0)
                << c.name << ", split " << split;
            EXPECT_EQ(level, firstLevel) << c.name << ", split " << split;
            EXPECT_EQ(lastLevel, firstLastLevel) << c.name << ", split " << split;
        }
    }
}
