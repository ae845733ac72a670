/*
 * Runs the synth as a plug-in: it binds parameters to the engine and to two effects chains,
 * renders blocks and carries out program changes. processBlock() first takes any waiting program,
 * then renders voices in pieces split at the MIDI events, and sends the sum through the phase
 * seam, the analogue stage, the active chain, a noise floor and a smoothed gain.
 * setCurrentProgram() fills a snapshot slot and resets the spare chain; handOverProgramChange()
 * adopts both at the start of a block. Atomic slot and chain states decide which side owns what.
 */
#include "processor/PluginProcessor.h"

#include "dsp/Random.h"
#include "editor/OsmerinEditor.h"
#include "oscillators/WavetableData.h"
#include "oscillators/UserWavetableLoader.h"
#include "parameters/ParameterLayout.h"
#include "processor/FactoryPresets.h"

#include <cmath>
#include <cstdlib>

namespace
{
using osmerin::random::xorshift32;

// Each table row pairs an identifier suffix with a pointer to a member, so a new field needs only
// a new row in its table.
template <typename Record, size_t N>
void bindRecord(RenderParameterSnapshot& snapshot, Record& record, const juce::String& prefix,
                const RecordField<Record> (&fields)[N])
{
    for (const auto& field : fields)
        record.*(field.member) = snapshot.getLiveValuePointer(prefix + field.suffix);
}

// One standard normal draw from a pair of xorshift32 outputs (cosine branch).
float gaussianFromPair(std::uint32_t a, std::uint32_t b)
{
    constexpr float kScale = 1.0f / 2147483648.0f;
    // The lower bound keeps the logarithm finite when a draw is 0, and limits the result to about
    // 5.7 in magnitude.
    const float u1 = std::max(static_cast<float>(a & 0x7FFFFFFFu) * kScale, 1e-7f);
    const float u2 = static_cast<float>(b & 0x7FFFFFFFu) * kScale;
    return std::sqrt(-2.0f * std::log(u1)) * std::cos(juce::MathConstants<float>::twoPi * u2);
}

} // namespace

// snapshot and factoryPrograms are built from parameters. Members are initialised in the order the
// class declares them, so parameters has to be declared before both.
OsmerinProcessor::OsmerinProcessor()
    : juce::AudioProcessor(BusesProperties().withOutput("Output", juce::AudioChannelSet::stereo(), true)),
      parameters(*this, nullptr, "PARAMETERS", createParameterLayout()),
      snapshot(parameters),
      factoryPrograms(parameters)
{
    masterGainValue = snapshot.getLiveValuePointer("masterGain");
    bindEffectsParameters();
    bindEngineParameters();

    const auto seam = parsePhaseSeamSettings(std::getenv("OSMERIN_PHASE_SEAM_BYPASS"),
                                             std::getenv("OSMERIN_PHASE_SEAM_G"));
    phaseSeamBypass = seam.bypass;
    phaseSeam[0].configure(seam.gain);
    phaseSeam[1].configure(seam.gain);
}

OsmerinProcessor::~OsmerinProcessor() = default;

void OsmerinProcessor::bindEffectsParameters()
{
    // Both chains get the same live pointers, so after a switch the new chain follows the same
    // parameters without being bound again.
    for (const auto& info : osmerin::dsp::kMasterEffectsParams)
    {
        auto* live = snapshot.getLiveValuePointer(info.identifier);
        for (auto& chain : effectsChains)
            chain.parameters.*(info.field) = live;
    }
}

void OsmerinProcessor::bindEngineParameters()
{
    auto bind = [this](const juce::String& id) { return snapshot.getLiveValuePointer(id); };

    engine.ampAttack = bind("ampAttack");
    engine.ampDecay = bind("ampDecay");
    engine.ampSustain = bind("ampSustain");
    engine.ampRelease = bind("ampRelease");

    for (int n = 0; n < 3; ++n)
    {
        // Identifiers count from 1 while the arrays count from 0, so slot 0 reads names such as
        // osc1PhaseRst.
        const juce::String prefix = "osc" + juce::String(n + 1);
        bindRecord(snapshot, engine.oscSlotParams[static_cast<size_t>(n)], prefix, kOscSlotFields);
        engine.oscPhaseRst[n] = bind(prefix + "PhaseRst");
    }

    static constexpr const char* kFolderPrefixes[] { "wfA", "wfB" };
    static constexpr const char* kFilterPrefixes[] { "fltA", "fltB" };
    for (int x = 0; x < 2; ++x)
        bindRecord(snapshot, engine.waveFolderParams[x], kFolderPrefixes[x], kWaveFolderFields);
    for (int x = 0; x < 2; ++x)
        bindRecord(snapshot, engine.filterParams[x], kFilterPrefixes[x], kFilterFields);

    engine.glideTime = bind("glideTime");
    engine.glideMode = bind("glideMode");
    engine.glideCurve = bind("glideCurve");
    engine.voiceMode = bind("voiceMode");
    engine.voices = bind("voices");
    engine.notePriority = bind("notePriority");
    engine.retrigger = bind("retrigger");
    engine.unisonMode = bind("unisonMode");
    engine.voiceSumLevel = bind("voiceSumLevel");
    engine.voiceSumWidth = bind("voiceSumWidth");

    static constexpr const char* kEnvPrefixes[] { "env2", "env3", "env4" };
    for (int e = 0; e < 3; ++e)
        bindRecord(snapshot, engine.envParams[e], kEnvPrefixes[e], kEnvFields);

    for (int r = 0; r < 24; ++r)
        bindRecord(snapshot, engine.modSlotParams[r], "matSlot" + juce::String(r + 1), kModSlotFields);

    engine.env1Mode = bind("env1Mode");
    engine.env1Curve = bind("env1Curve");
    engine.interFilterSat = bind("interFilterSat");
    engine.analogDrive = bind("analogDrive");
    engine.noiseFloor = bind("noiseFloor");

    for (int l = 0; l < 8; ++l)
        bindRecord(snapshot, engine.lfoParams[l], "lfo" + juce::String(l + 1), kLfoFields);
}

const juce::String OsmerinProcessor::getName() const
{
    return "Osmerin";
}

void OsmerinProcessor::prepareToPlay(double sampleRate, int)
{
    engine.sampleRate = sampleRate;
    generateBuiltInWavetables(sampleRate);

    for (int k = 0; k < OsmerinEngine::kNumVoices; ++k)
    {
        auto& voice = engine.voicePool[static_cast<size_t>(k)];
        voice.voiceIndex = k;
        voice.prepare(sampleRate);
    }

    // Fixed analogue spread per voice: the generator is reseeded on every
    // preparation so a voice keeps its character across device restarts.
    std::uint32_t state = 0x9e3779b1u;
    // The two draws are named variables because the evaluation order of function arguments is
    // unspecified, and a swap would change the spread.
    auto gaussian = [&state] {
        const auto a = xorshift32(state);
        const auto b = xorshift32(state);
        return gaussianFromPair(a, b);
    };
    for (auto& t : engine.voiceTolerances)
    {
        // Every clamp lies at three standard deviations, for example 3 x 2 = 6 cents. The six
        // draws per voice come from one sequence, so adding or reordering a line changes the
        // character of the voices.
        t.pitchCents = std::clamp(2.0f * gaussian(), -6.0f, 6.0f);
        t.cutoffScale = 1.0f + std::clamp(0.015f * gaussian(), -0.045f, 0.045f);
        t.attackScale = 1.0f + std::clamp(0.02f * gaussian(), -0.06f, 0.06f);
        t.decayScale = 1.0f + std::clamp(0.03f * gaussian(), -0.09f, 0.09f);
        t.releaseScale = 1.0f + std::clamp(0.03f * gaussian(), -0.09f, 0.09f);
        t.levelDb = std::clamp(0.15f * gaussian(), -0.45f, 0.45f);
    }
    for (int k = 0; k < OsmerinEngine::kNumVoices; ++k)
    {
        auto& voice = engine.voicePool[static_cast<size_t>(k)];
        voice.tolerances = engine.voiceTolerances[k];
        // The level is turned into a linear factor once here; the extreme of 0.45 dB gives about
        // 1.053.
        voice.toleranceGain = std::pow(10.0f, voice.tolerances.levelDb / 20.0f);
    }

    engine.resetPerformanceState();
    masterAnalogue.prepare(sampleRate);
    // The seed must not be zero, because an xorshift generator never leaves that state.
    noiseState = 314159;
    phaseSeam[0].reset();
    phaseSeam[1].reset();
    effectsChains[0].prepare(sampleRate, 0);
    effectsChains[1].prepare(sampleRate, 0);

    // Chain 0 becomes the running one and any deferred switch is dropped. A published slot is left
    // in place, so the next block still takes it.
    activeChain = 0;
    pendingChain = -1;
    chainState[0].store(kChainActive, std::memory_order_release);
    chainState[1].store(kChainIdle, std::memory_order_release);

    setLatencySamples(kLatencySamples);
    // One-pole smoothing with a 5 ms time constant: at 48 kHz that is 240 samples, which gives a
    // coefficient of about 0.00416.
    outputGainCoefficient = 1.0f - std::exp(-1.0f / (0.005f * static_cast<float>(sampleRate)));

    scanAndLoadUserWavetables();
    // The threads start last, once the voices, tolerances and wavetables they may need have been
    // set up.
    engine.startRenderThreads();
}

void OsmerinProcessor::releaseResources()
{
    engine.stopRenderThreads();
}

void OsmerinProcessor::switchChain(int from, int to)
{
    // After a preparation an untaken change can name the chain that already
    // runs; that chain must stay active, or the next change would reset it
    // while the audio thread processes it.
    activeChain = to;
    chainState[to].store(kChainActive, std::memory_order_release);
    if (from != to)
        chainState[from].store(kChainIdle, std::memory_order_release);
    pendingChain = -1;
}

// Runs at the start of every block. It first completes a switch deferred by an earlier block, then
// takes a newly published slot if there is one. Nothing here waits: if a slot is not ready, the
// method returns and a later block tries again.
void OsmerinProcessor::handOverProgramChange(int firstNoteOnPosition)
{
    if (pendingChain >= 0)
    {
        const auto lifecycle = engine.getLifecycleSnapshot();
        // The deferred switch ends when the fading voices are gone, or early when this block
        // starts a note, so that the note is heard through the new program's effects.
        if (firstNoteOnPosition >= 0 || lifecycle.programFadeCount == 0)
            switchChain(activeChain, pendingChain);
    }

    const int p = snapshot.publishedSlot.load(std::memory_order_acquire);
    if (p < 0 || p >= RenderParameterSnapshot::kNumSlots)
        return;
    auto& slot = snapshot.slots[p];
    // Moving the slot from ready to taken gives this thread sole use of its contents until it is
    // marked free.
    int expected = HandoverSlot::kReady;
    if (! slot.state.compare_exchange_strong(expected, HandoverSlot::kTaken, std::memory_order_acq_rel))
        return;
    // Cleared only if it still names this slot, so that a newer publication is not wiped out.
    int published = p;
    snapshot.publishedSlot.compare_exchange_strong(published, -1, std::memory_order_acq_rel);

    for (int k = 0; k < RenderParameterSnapshot::kNumParameters; ++k)
    {
        const auto s = snapshot.stamps[k].load(std::memory_order_acquire);
        // A parameter changed after the slot was filled has a higher stamp, and its newer value
        // wins. With 7 in the slot and 9 in the snapshot, the pending value is used.
        const float value = s > slot.stamps[k] ? snapshot.pendingValues[k].load(std::memory_order_relaxed)
                                               : slot.values[k];
        snapshot.storeLive(k, s, value);
    }

    const float gain = slot.gain;
    const int target = slot.targetChain;
    // The gain is stored before the slot is freed: a state restore that finds
    // the slot taken waits for it to come free and then stores its own gain,
    // which must be the one that stays.
    engine.programGain.store(gain, std::memory_order_relaxed);
    slot.state.store(HandoverSlot::kFree, std::memory_order_release);

    const int old = activeChain;
    // Read before programFadeVoices(), so the decision rests on the voices as they stood before
    // the change.
    const auto lifecycle = engine.getLifecycleSnapshot();
    // Waiting makes sense only if voices still sound, no note starts in this block and the old
    // chain is idle. The old voices then fade out without passing through the new program's
    // effects.
    const bool defer = firstNoteOnPosition < 0 && lifecycle.activeCount > 0 && target != old
                       && effectsChains[static_cast<size_t>(old)].isIdle();

    engine.programFadeVoices();
    engine.resetPerformanceState();

    if (target < 0 || target > 1)
        return;
    if (defer)
    {
        // The old chain is marked retiring and not idle, so setCurrentProgram() cannot claim and
        // reset it while it is still in use here.
        chainState[old].store(kChainRetiring, std::memory_order_release);
        pendingChain = target;
    }
    else
    {
        switchChain(old, target);
    }
}

void OsmerinProcessor::dispatchMidi(const juce::MidiMessageMetadata& event)
{
    // Read the raw bytes: building a MidiMessage would copy a long sysex event
    // to the heap, and no message this synth reacts to is longer than three.
    if (event.numBytes < 1)
        return;
    const auto* data = event.data;
    // The low four bits of a channel message hold the channel. Bytes 0x93, 60, 100 therefore mean
    // a note-on for channel index 3 with velocity 100 / 127, about 0.787.
    const int status = data[0] & 0xF0;
    const int d1 = event.numBytes > 1 ? data[1] : 0;
    const int d2 = event.numBytes > 2 ? data[2] : 0;

    switch (status)
    {
        case 0x90:
            if (event.numBytes < 3)
                return;
            // MIDI defines a note-on with velocity 0 as a note-off.
            if (d2 != 0)
                engine.handleNoteOn(data[0] & 0x0F, d1, static_cast<float>(d2) * (1.0f / 127.0f));
            else
                engine.handleNoteOff(d1);
            break;
        case 0x80:
            if (event.numBytes >= 2)
                engine.handleNoteOff(d1);
            break;
        case 0xB0:
            if (event.numBytes >= 3)
                engine.handleController(d1, d2);
            break;
        case 0xD0:
            if (event.numBytes >= 2)
                engine.handleChannelPressure(d1);
            break;
        case 0xE0:
            if (event.numBytes >= 3)
                engine.handlePitchBend(d1, d2);
            break;
        default:
            break;
    }
}

void OsmerinProcessor::processBlock(juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    juce::ScopedNoDenormals noDenormals;

    const int numSamples = buffer.getNumSamples();
    const int numChannels = buffer.getNumChannels();

    // Positions outside the block are clamped into it so nothing renders past
    // the buffer's end.
    auto clampPosition = [numSamples](int position) {
        // The inner maximum keeps the limits in order for an empty block, where both become 0.
        return juce::jlimit(0, std::max(numSamples - 1, 0), position);
    };

    // Found before anything is rendered, because the handover has to know whether the block brings
    // a new note. The test matches what dispatchMidi() treats as a real note-on.
    int firstNoteOnPosition = -1;
    for (const auto event : midi)
        if (event.numBytes >= 3 && (event.data[0] & 0xF0) == 0x90 && event.data[2] != 0)
        {
            firstNoteOnPosition = clampPosition(event.samplePosition);
            break;
        }

    handOverProgramChange(firstNoteOnPosition);

    // Starting from the last tempo means that a host without a play head, position or tempo leaves
    // it unchanged. A value that is not finite or lies outside 20 to 400 is ignored too.
    double candidate = engine.bpm;
    if (auto* head = getPlayHead())
        if (const auto position = head->getPosition())
            if (const auto hostBpm = position->getBpm())
                candidate = *hostBpm;
    if (std::isfinite(candidate) && candidate >= 20.0 && candidate <= 400.0)
        engine.bpm = candidate;

    buffer.clear();

    // Without channels there is nothing to render into; the events still reach
    // the engine so that no note is lost.
    const bool canRender = numChannels > 0;
    // Voices are rendered up to each event before it is dispatched, so it takes effect at its own
    // sample. With events at 0, 64 and 64 in a block of 256, samples 0 to 63 are rendered first,
    // then both later events are dispatched, then 64 to 255 follow.
    int last = 0;
    for (const auto event : midi)
    {
        const int position = clampPosition(event.samplePosition);
        const int n = position - last;
        if (n > 0)
        {
            if (canRender)
                engine.renderVoices(buffer, last, n);
            last = position;
        }
        dispatchMidi(event);
    }
    if (numSamples - last > 0 && canRender)
        engine.renderVoices(buffer, last, numSamples - last);

    masterAnalogue.setDrive(engine.analogDrive != nullptr ? engine.analogDrive->load(std::memory_order_relaxed) : 1.0f);

    auto& chain = effectsChains[static_cast<size_t>(activeChain)];
    // During a deferred switch the live values already belong to the new program. Updating the old
    // chain from them could wake its effects under the fading voices.
    if (pendingChain < 0)
        chain.updateParameters(engine.bpm);
    const bool skipChain = chain.isIdle();

    // The decibel value becomes a linear target, -6 dB giving about 0.501, and -100 dB or below
    // gives exact silence. renderMasterSection() glides towards it.
    const float g = masterGainValue != nullptr ? masterGainValue->load(std::memory_order_relaxed) : 0.0f;
    outputGainTarget = g > -100.0f ? exp10f(g * 0.05f) : 0.0f;

    if (! canRender)
        return;

    float* left = buffer.getWritePointer(0);
    float* right = numChannels > 1 ? buffer.getWritePointer(1) : left;
    renderMasterSection(left, right, numSamples, skipChain);
}

void OsmerinProcessor::renderMasterSection(float* left, float* right, int numSamples, bool skipChain)
{
    auto& chain = effectsChains[static_cast<size_t>(activeChain)];
    // This peak is 10^(-110/20), or 110 dB below full scale.
    constexpr float kNoisePeak = 3.1622776e-6f;

    for (int i = 0; i < numSamples; ++i)
    {
        if (! phaseSeamBypass)
        {
            left[i] = phaseSeam[0].process(left[i]);
            right[i] = phaseSeam[1].process(right[i]);
        }
        float L = left[i];
        float R = right[i];
        masterAnalogue.processSample(L, R);

        if (! skipChain)
            chain.process(L, R);

        // Two separate draws keep the noise of the two sides different. It is added ahead of the
        // output gain, so turning the master gain down lowers it as well.
        const std::uint32_t s1 = xorshift32(noiseState);
        const std::uint32_t s2 = xorshift32(noiseState);
        L += osmerin::random::signedUnit(s1) * kNoisePeak;
        R += osmerin::random::signedUnit(s2) * kNoisePeak;

        // Each sample closes a fixed share of the remaining distance, and the gain carries over
        // between blocks, so a jump in the target causes no step in the output.
        outputGain += (outputGainTarget - outputGain) * outputGainCoefficient;
        left[i] = L * outputGain;
        right[i] = R * outputGain;
    }
}

double OsmerinProcessor::getTailLengthSeconds() const
{
    return 45.0;
}

bool OsmerinProcessor::acceptsMidi() const
{
    return true;
}

bool OsmerinProcessor::producesMidi() const
{
    return false;
}

juce::AudioProcessorEditor* OsmerinProcessor::createEditor()
{
    return new OsmerinEditor(*this);
}

bool OsmerinProcessor::hasEditor() const
{
    return true;
}

int OsmerinProcessor::getNumPrograms()
{
    return osmerin::production::kNumPresets;
}

int OsmerinProcessor::getCurrentProgram()
{
    return currentProgram;
}

// Builds the whole program first and then claims the frozen flag, a slot and a chain, in that
// order. If a claim fails, those already made are given back and no parameter has been touched. An
// invalid index, the current program or a set of programs that is not clean ends the call without
// counting a dropped request.
void OsmerinProcessor::setCurrentProgram(int index)
{
    if (static_cast<unsigned>(index) >= static_cast<unsigned>(osmerin::production::kNumPresets))
        return;
    if (index == currentProgram || ! factoryPrograms.isClean())
        return;

    constexpr int n = FactoryProgramState::kNumParameters;
    float target[n];
    for (int k = 0; k < n; ++k)
    {
        auto* parameter = factoryPrograms.parameterPointers[k];
        if (parameter == nullptr)
        {
            target[k] = 0.0f;
            continue;
        }
        // The two kept parameters start from their live value and the others from their default.
        // Both are plain values, so they are normalised below to match the resolved settings.
        const float base = factoryPrograms.keepCurrent[k] && factoryPrograms.rawValues[k] != nullptr
                               ? factoryPrograms.rawValues[k]->load()
                               : factoryPrograms.defaultValues[k];
        target[k] = parameter->convertTo0to1(base);
    }
    auto apply = [&target](const FactoryProgramState::ResolvedSetting& setting) {
        if (setting.index >= 0)
            target[setting.index] = setting.normalised;
    };
    // Later writes win, so the order has to be defaults, common settings and then the program's
    // own. For example, a program that lists voiceSumLevel replaces the common 0.35.
    for (const auto& setting : factoryPrograms.common)
        apply(setting);
    for (int i = 0; i < factoryPrograms.programCounts[index]; ++i)
        apply(factoryPrograms.programs[index][i]);

    const float gain = osmerin::production::programGainFromDb(osmerin::production::kPresets[static_cast<size_t>(index)].outputGainDb);

    // The flag works as a lock that is never waited for: a request that finds it set is dropped
    // and counted.
    bool notFrozen = false;
    if (! snapshot.frozen.compare_exchange_strong(notFrozen, true, std::memory_order_acq_rel))
    {
        snapshot.droppedRequests.fetch_add(1);
        return;
    }
    // Each refusal past this point must go through here, or the flag would stay set and block
    // every later change.
    auto giveUp = [this](bool count) {
        snapshot.frozen.store(false, std::memory_order_release);
        if (count)
            snapshot.droppedRequests.fetch_add(1);
    };
    // The audio thread has not yet picked up the previous change, so a second one is refused
    // instead of replacing it.
    if (snapshot.publishedSlot.load(std::memory_order_acquire) >= 0)
        return giveUp(true);

    int slotIndex = -1;
    for (int s = 0; s < RenderParameterSnapshot::kNumSlots && slotIndex < 0; ++s)
    {
        int expected = HandoverSlot::kFree;
        if (snapshot.slots[s].state.compare_exchange_strong(expected, HandoverSlot::kFilling, std::memory_order_acq_rel))
            slotIndex = s;
    }
    if (slotIndex < 0)
        return giveUp(true);
    auto& slot = snapshot.slots[slotIndex];

    // During a deferred switch one chain is retiring and the other ready, so neither can be
    // claimed and the request ends here.
    int chain = -1;
    for (int c = 0; c < 2 && chain < 0; ++c)
    {
        int expected = kChainIdle;
        if (chainState[c].compare_exchange_strong(expected, kChainResetting, std::memory_order_acq_rel))
            chain = c;
    }
    if (chain < 0)
    {
        // Without this the slot would stay in the filling state and be lost to later changes.
        slot.state.store(HandoverSlot::kFree, std::memory_order_release);
        return giveUp(false);
    }

    // The claim made above keeps the chain out of use while its state is cleared, so the audio
    // thread does not have to do this work.
    effectsChains[static_cast<size_t>(chain)].reset();

    // The slot is filled below from the snapshot's pending values and not from target, so these
    // writes have to come first. Parameters already at their target are skipped, which spares the
    // host needless notifications.
    for (int k = 0; k < n; ++k)
        if (auto* parameter = factoryPrograms.parameterPointers[k])
            if (parameter->getValue() != target[k])
                parameter->setValueNotifyingHost(target[k]);

    currentProgram = index;
    chainState[chain].store(kChainReady, std::memory_order_release);

    // Stamp first, then the pending value: the value is then at least as new
    // as its stamp, so the audio thread's merge never pairs an old value with
    // a newer stamp.
    for (int k = 0; k < n; ++k)
    {
        slot.stamps[k] = snapshot.stamps[k].load(std::memory_order_acquire);
        slot.values[k] = snapshot.pendingValues[k].load(std::memory_order_relaxed);
    }
    slot.gain = gain;
    slot.targetChain = chain;

    snapshot.frozen.store(false, std::memory_order_release);
    // The slot is marked ready before its index is published, because the audio thread reads the
    // index first and turns away from a slot that is not ready. The release stores also make the
    // values, gain and chain written above visible to it.
    slot.state.store(HandoverSlot::kReady, std::memory_order_release);
    snapshot.publishedSlot.store(slotIndex, std::memory_order_release);
}

// An index outside the table gives an empty name instead of reading past the array.
const juce::String OsmerinProcessor::getProgramName(int index)
{
    if (index < 0 || index >= osmerin::production::kNumPresets)
        return {};
    return osmerin::production::kPresets[static_cast<size_t>(index)].name;
}

void OsmerinProcessor::changeProgramName(int, const juce::String&) {}

void OsmerinProcessor::scanAndLoadUserWavetables()
{
    UserWavetableLoader::scanAndLoad(userWavetableDirectory);
}

// The JUCE wrapper's factory: the processor is large and lives on the heap.
juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new OsmerinProcessor();
}
