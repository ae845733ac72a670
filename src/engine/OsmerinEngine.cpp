/*
 * Starts and releases the voices of a fixed pool from note, controller and bend events, and adds
 * their sound to the host's buffer. Voice mode 0 picks one voice per note; modes 1 and 2 keep a
 * list of held notes and play the selected one on voice 0 or on the whole pool. Rendering goes run
 * by run: shared parameters are loaded and drive curves planned on the calling thread, then the
 * render pool fills a separate buffer for each voice, and the calling thread sums them. A voice's
 * sub-blocks must run in order, which subBlocksDone enforces when threads share a voice.
 */
#include "engine/OsmerinEngine.h"

namespace
{
float load(const std::atomic<float>* p, float fallback)
{
    // Relaxed order gives a whole value but no ordering between parameters, so two loads may
    // straddle a change made by another thread.
    return p != nullptr ? p->load(std::memory_order_relaxed) : fallback;
}
} // namespace

OsmerinEngine::OsmerinEngine()
{
    for (auto& voice : voicePool)
        voice.setCurveCache(&driveCurves);
}

// Fills the values that are the same for all voices. It has to run before the pool starts, because
// the render jobs read these members from several threads without loading them again.
void OsmerinEngine::loadSharedParameters()
{
    for (size_t r = 0; r < sharedRoutes.size(); ++r)
    {
        const auto& slot = modSlotParams[r];
        // Source and target are stored as floats and truncated to integers; a missing parameter
        // gives source 0, target 0 and depth 0.
        sharedRoutes[r] = { static_cast<int>(load(slot.src, 0.0f)), static_cast<int>(load(slot.tgt, 0.0f)),
                            load(slot.dpt, 0.0f) };
    }
    sharedCompiledRoutes = osmerin::modmatrix::compile(sharedRoutes);
    sharedNoiseFloorDb = load(noiseFloor, -90.0f);
    // Decibels to amplitude: the fallback of -90 dB gives 10^-4.5, about 0.00003.
    sharedNoiseFloorGain = std::pow(10.0f, sharedNoiseFloorDb / 20.0f);
}

// Expects loadSharedParameters to have run, since it copies the shared routes and noise floor. The
// drive is an argument so that a render job can pass the value its curves were planned for, while
// a note start passes the current one.
void OsmerinEngine::pushParameters(OsmerinVoice& voice, float drive)
{
    voice.updateParams(oscSlotParams, ampAttack, ampDecay, ampSustain, ampRelease, env1Mode, env1Curve);
    voice.updateWaveFolderParams(waveFolderParams);
    voice.updateFilterParams(filterParams);
    voice.setVoiceSum(load(voiceSumLevel, 0.7f), load(voiceSumWidth, 1.0f));
    voice.updateEnvParams(envParams);
    voice.modRoutes = sharedRoutes;
    voice.interFilterSatType = juce::jlimit(0, 6, static_cast<int>(load(interFilterSat, 0.0f)));
    voice.setAnalogDrive(drive);
    voice.noiseFloorDb = sharedNoiseFloorDb;
    voice.noiseFloorGain = sharedNoiseFloorGain;
}

// Brings a voice up to date before its noteOn, so that the note starts with the current settings
// rather than those of the last rendered run. The glide values come from the caller's single
// EventSettings reading, which keeps them consistent across the voices of one event.
void OsmerinEngine::pushNoteStartParameters(OsmerinVoice& voice, float glideTimeValue, int glideModeValue,
                                            int glideCurveValue)
{
    loadSharedParameters();
    pushParameters(voice, load(analogDrive, 1.0f));
    voice.updateLFOParams(lfoParams, bpm);
    voice.glideTime = glideTimeValue;
    voice.glideMode = glideModeValue;
    voice.glideCurve = glideCurveValue;
    voice.sampleRate = sampleRate;
    // A slot whose parameter is missing keeps the phaseReset it already had.
    for (int s = 0; s < 3; ++s)
        if (oscPhaseRst[s] != nullptr)
            voice.slots[static_cast<size_t>(s)].phaseReset = oscPhaseRst[s]->load(std::memory_order_relaxed) >= 0.5f;
}

void OsmerinEngine::startRenderThreads()
{
    int threads = VoiceWorkerPool::availableCpus();
    if (renderThreadLimit > 0)
        threads = std::min(threads, renderThreadLimit);
    // The calling thread renders too, so one fewer worker is started: 8 CPUs with a limit of 4
    // give 3 workers. A single CPU gives none, and more than one thread per voice would have
    // nothing to do. A limit of 0 or less means no limit.
    renderPool.start(std::clamp(threads - 1, 0, kNumVoices - 1));
}

void OsmerinEngine::stopRenderThreads()
{
    renderPool.stop();
}

// Entry point of a pool job. The index is a voice's place in scheduledVoices when voices are
// scheduled whole; otherwise it encodes both the voice and the sub-block.
void OsmerinEngine::renderScheduledVoice(void* context, int index) noexcept
{
    auto& engine = *static_cast<OsmerinEngine*>(context);
    const int count = engine.scheduledCount;
    if (engine.scheduledWhole)
    {
        for (int s = 0; s * kSubBlock < engine.scheduledLength; ++s)
            engine.renderScheduledSubBlock(index, s);
        return;
    }
    // Indices run through all voices of one sub-block before the next: with 5 voices, index 12 is
    // voice entry 2, sub-block 2.
    const int n = index % count;
    const int subBlock = index / count;
    const auto& done = engine.subBlocksDone[static_cast<size_t>(n)];
    // Waits until the voice's previous sub-block is finished, perhaps on another thread. The
    // acquire pairs with the release store in renderScheduledSubBlock, so the voice state left by
    // that thread is visible here. The wait relies on the job at index - count having been handed
    // out already.
    while (done.load(std::memory_order_acquire) < subBlock)
        VoiceWorkerPool::pause();
    engine.renderScheduledSubBlock(n, subBlock);
}

void OsmerinEngine::renderScheduledSubBlock(int n, int subBlock) noexcept
{
    const int k = scheduledVoices[n];
    auto& voice = voicePool[static_cast<size_t>(k)];
    const int offset = subBlock * kSubBlock;
    // The last sub-block of a run may be shorter than kSubBlock.
    const int len = std::min(kSubBlock, scheduledLength - offset);
    // A voice can end in an earlier sub-block of the same run. Its buffer is then neither cleared
    // nor marked, and still holds old samples that the sum must skip.
    if (voice.active)
    {
        float* left = voiceOutput[k][0] + offset;
        float* right = voiceOutput[k][1] + offset;
        std::fill(left, left + len, 0.0f);
        std::fill(right, right + len, 0.0f);
        // One bit per sub-block tells renderVoices which stretches hold fresh samples. A plain
        // integer is enough because a voice's sub-blocks run one after another, handed over
        // through subBlocksDone.
        renderedSubBlocks[static_cast<size_t>(n)] |= 1 << subBlock;
        // A voice fading out for a program change keeps its own parameters
        // and routes.
        if (voice.programFade)
        {
            voice.renderBlock(left, right, len);
        }
        else
        {
            voice.pitchBend = pitchBend;
            pushParameters(voice, scheduledDrive);
            voice.programGain = scheduledGain;
            voice.updateLFOParams(lfoParams, bpm);
            voice.renderBlock(left, right, len, sharedCompiledRoutes);
        }
    }
    // Stored for an inactive voice as well, or a thread waiting for its next sub-block would spin
    // forever. The release publishes the samples, the bit and the voice state written above.
    subBlocksDone[static_cast<size_t>(n)].store(subBlock + 1, std::memory_order_release);
}

// Adds to what the buffer already holds, so the caller clears it if it wants the voices alone.
// Long blocks are cut into runs of at most kRunLength samples, and parameters are read afresh for
// each run.
void OsmerinEngine::renderVoices(juce::AudioBuffer<float>& buffer, int start, int numSamples)
{
    if (numSamples < 1)
        return;

    while (numSamples > 0)
    {
        const int len = std::min(numSamples, kRunLength);
        const float gain = programGain.load(std::memory_order_relaxed);
        loadSharedParameters();
        // Read once, so that the render drives toward the value it was planned for.
        scheduledDrive = load(analogDrive, 1.0f);
        scheduledCount = 0;
        scheduledLength = len;
        for (int k = 0; k < kNumVoices; ++k)
        {
            auto& voice = voicePool[static_cast<size_t>(k)];
            if (! voice.active)
                continue;
            // The drive is all the plan needs of the push; the rest of it is
            // the voice's own and runs with its render.
            if (! voice.programFade)
                voice.setAnalogDrive(scheduledDrive);
            // Planning follows setAnalogDrive because it depends on the drive; a voice in a
            // program fade is planned with the drive it kept.
            voice.planDriveCurves(len);
            // The progress count and the bits must be cleared before the pool starts, or leftovers
            // of the previous run would let sub-blocks start early or be summed stale.
            subBlocksDone[static_cast<size_t>(scheduledCount)].store(0, std::memory_order_relaxed);
            renderedSubBlocks[static_cast<size_t>(scheduledCount)] = 0;
            scheduledVoices[scheduledCount++] = k;
        }
        scheduledGain = gain;

        // With a thread for every voice, or none but this one, each voice
        // stays on one thread for the run: its state then stays in that
        // core's cache.
        const int subBlocks = (len + kSubBlock - 1) / kSubBlock;
        const int workers = renderPool.workerCount();
        // With 3 workers, 4 voices are scheduled whole, while 5 are split into one job per voice
        // and sub-block so that no thread idles while another renders two full voices.
        scheduledWhole = workers == 0 || scheduledCount <= workers + 1;
        if (scheduledCount > 0)
            renderPool.run(scheduledWhole ? scheduledCount : scheduledCount * subBlocks,
                           &OsmerinEngine::renderScheduledVoice, this);

        // Summed in voice order, as if the voices had added into the block
        // one after another, whichever thread rendered them.
        float* left = buffer.getWritePointer(0, start);
        // In a mono buffer both pointers are the same, so left and right are added into the one
        // channel without scaling.
        float* right = buffer.getNumChannels() > 1 ? buffer.getWritePointer(1, start) : left;
        for (int s = 0; s < subBlocks; ++s)
        {
            const int offset = s * kSubBlock;
            const int end = std::min(len, offset + kSubBlock);
            for (int n = 0; n < scheduledCount; ++n)
            {
                if ((renderedSubBlocks[static_cast<size_t>(n)] & (1 << s)) == 0)
                    continue;
                const int k = scheduledVoices[n];
                const float* voiceLeft = voiceOutput[k][0];
                const float* voiceRight = voiceOutput[k][1];
                for (int i = offset; i < end; ++i)
                {
                    left[i] += voiceLeft[i];
                    right[i] += voiceRight[i];
                }
            }
        }
        // Stop requests are carried out here, after the run has been summed, so the samples a
        // voice rendered before asking to stop are still heard.
        for (auto& voice : voicePool)
            if (voice.stopRequested)
                voice.forceStop();
        start += len;
        numSamples -= len;
    }
}
// Reads the settings once per event, so that one note is handled with a single set of values even
// if a parameter moves meanwhile. The voice ceiling is rounded, not truncated, and kept between 1
// and kNumVoices.
OsmerinEngine::EventSettings OsmerinEngine::readEventSettings() const
{
    EventSettings e;
    e.voiceMode = static_cast<int>(load(voiceMode, 0.0f));
    e.retrigger = load(retrigger, 1.0f) >= 0.5f;
    e.glideMode = static_cast<int>(load(glideMode, 0.0f));
    e.glideTime = load(glideTime, 0.0f);
    e.glideCurve = static_cast<int>(load(glideCurve, 0.0f));
    e.notePriority = static_cast<int>(load(notePriority, 0.0f));
    e.unisonPhaseSpread = static_cast<int>(load(unisonMode, 0.0f)) == 1;
    e.ceiling = voices != nullptr ? juce::jlimit(1, kNumVoices, static_cast<int>(std::lround(voices->load(std::memory_order_relaxed))))
                                  : 8;
    return e;
}

// Priority 0 takes the newest note, 1 the lowest, 2 the highest, and other values the first entry.
// With 60, 67 and 64 played in that order, these give 64, 60 and 67. An empty list also returns 0,
// so callers make sure that there is an entry.
int OsmerinEngine::selectHeldEntry(int priority) const
{
    if (heldCount < 2)
        return 0;
    int best = 0;
    for (int i = 1; i < heldCount; ++i)
    {
        const auto& candidate = heldNotes[i];
        const auto& current = heldNotes[best];
        const bool better = priority == 0   ? candidate.order > current.order
                            : priority == 1 ? candidate.note < current.note
                            : priority == 2 ? candidate.note > current.note
                                            : false;
        if (better)
            best = i;
    }
    return best;
}

// Closes the gap by shifting, which keeps the entries in playing order. Removing one match is
// enough because handleNoteOn removes a note before adding it again.
void OsmerinEngine::removeHeldNote(int note)
{
    for (int i = 0; i < heldCount; ++i)
        if (heldNotes[i].note == note)
        {
            for (int j = i; j + 1 < heldCount; ++j)
                heldNotes[j] = heldNotes[j + 1];
            --heldCount;
            return;
        }
}

// Called when a voice takes a new note. If the same key is struck again under the pedal, the old
// entry would still match the voice's note, and lifting the pedal would release a key that is
// held.
void OsmerinEngine::removeSustainedEntryOfVoice(int voiceIndex)
{
    for (int i = 0; i < sustainedCount; ++i)
        if (sustainedNotes[i].voice == voiceIndex)
        {
            for (int j = i; j + 1 < sustainedCount; ++j)
                sustainedNotes[j] = sustainedNotes[j + 1];
            --sustainedCount;
            return;
        }
}

// Tries, in order: the voice already playing the note, the quietest voice in release, a free voice
// while below the ceiling, and lastly stealing. Fading voices are passed over until the final
// resort, since they are on their way out.
int OsmerinEngine::chooseVoiceForPolyNote(int note, int ceiling)
{
    using Stage = OsmerinEnvelope::Stage;

    for (int k = 0; k < kNumVoices; ++k)
    {
        const auto& v = voicePool[static_cast<size_t>(k)];
        if (v.active && ! v.fading && v.note == note)
            return k;
    }

    int released = -1;
    // Starting at 2 means that a voice is a candidate only if its level is below that.
    float bestLevel = 2.0f;
    for (int k = 0; k < kNumVoices; ++k)
    {
        const auto& v = voicePool[static_cast<size_t>(k)];
        if (v.active && ! v.fading && v.ampEnvelope.getStage() == Stage::Release && v.level < bestLevel)
        {
            bestLevel = v.level;
            released = k;
        }
    }
    if (released >= 0)
        return released;

    int sounding = 0;
    int firstInactive = -1;
    for (int k = 0; k < kNumVoices; ++k)
    {
        const auto& v = voicePool[static_cast<size_t>(k)];
        // Fading voices do not count toward the ceiling, though they still occupy a place in the
        // pool.
        if (v.active && ! v.fading)
            ++sounding;
        if (! v.active && firstInactive < 0)
            firstInactive = k;
    }
    if (sounding < ceiling && firstInactive >= 0)
        return firstInactive;

    int quietest = -1;
    bestLevel = 2.0f;
    for (int k = 0; k < kNumVoices; ++k)
    {
        const auto& v = voicePool[static_cast<size_t>(k)];
        if (v.active && ! v.fading && v.level < bestLevel)
        {
            bestLevel = v.level;
            quietest = k;
        }
    }
    // The stolen voice fades while the new note starts on a free one, so with a ceiling of 8 a
    // ninth voice sounds briefly. This avoids cutting the old note off abruptly.
    if (quietest >= 0)
        voicePool[static_cast<size_t>(quietest)].beginFadeOut();

    if (firstInactive >= 0)
        return firstInactive;

    // With the whole pool occupied, the quietest fading voice is cut at once, possibly the one
    // that has just begun to fade.
    int reuse = 0;
    bestLevel = 2.0f;
    for (int k = 0; k < kNumVoices; ++k)
    {
        const auto& v = voicePool[static_cast<size_t>(k)];
        if (v.fading && v.level < bestLevel)
        {
            bestLevel = v.level;
            reuse = k;
        }
    }
    voicePool[static_cast<size_t>(reuse)].forceStop();
    return reuse;
}

void OsmerinEngine::handleNoteOn(int, int note, float velocity)
{
    const auto e = readEventSettings();
    if (e.voiceMode == 0)
    {
        const int k = chooseVoiceForPolyNote(note, e.ceiling);
        auto& voice = voicePool[static_cast<size_t>(k)];
        removeSustainedEntryOfVoice(k);
        pushNoteStartParameters(voice, e.glideTime, e.glideMode, e.glideCurve);
        // Taken before noteOn replaces the voice's note. Mode 1 glides from the last note started,
        // mode 2 only from a note that the chosen voice is still sounding; -1 stands for no
        // starting note.
        const int glideFrom = e.glideMode == 1   ? monoNote
                              : e.glideMode == 2 ? (voice.active && voice.note >= 0 ? voice.note : -1)
                                                 : -1;
        voice.noteOn(note, velocity, glideFrom, true);
        monoNote = note;
        return;
    }
    if (e.voiceMode != 1 && e.voiceMode != 2)
        return;

    // Read before the removal: striking the only held key again would otherwise look like a first
    // note and force a retrigger.
    const bool wasEmpty = heldCount <= 0;
    removeHeldNote(note);
    // The list holds sixteen notes at most; a further one is not stored, and the choice is made
    // among those already held.
    if (heldCount <= 15)
    {
        heldNotes[heldCount] = { note, velocity, nextHeldOrder };
        ++heldCount;
        ++nextHeldOrder;
    }
    const auto selected = heldNotes[selectHeldEntry(e.notePriority)];
    // Mode 2 glides only when another key was already down. monoNote still names the previous note
    // here, as it is updated after the voices have started.
    const int glideFrom = e.glideMode == 1 ? monoNote : e.glideMode == 2 ? (wasEmpty ? -1 : monoNote) : -1;
    const bool retriggerArgument = e.retrigger || wasEmpty;

    const int count = e.voiceMode == 1 ? 1 : kNumVoices;
    for (int k = 0; k < count; ++k)
    {
        auto& voice = voicePool[static_cast<size_t>(k)];
        pushNoteStartParameters(voice, e.glideTime, e.glideMode, e.glideCurve);
        // Spreads the voices' phases in steps of a twelfth: voice 3 gets 0.25.
        if (e.voiceMode == 2)
            voice.unisonPhase = e.unisonPhaseSpread ? static_cast<float>(k) / 12.0f : 0.0f;
        voice.noteOn(selected.note, selected.velocity, glideFrom, retriggerArgument);
    }
    monoNote = selected.note;
}

// In modes 1 and 2 a release returns to the note selected among those still held, and the voices
// are released once none is left. The sustain pedal takes part in mode 0 only.
void OsmerinEngine::handleNoteOff(int note)
{
    using Stage = OsmerinEnvelope::Stage;
    const auto e = readEventSettings();

    if (e.voiceMode != 0)
    {
        removeHeldNote(note);
        const int count = e.voiceMode == 1 ? 1 : kNumVoices;
        if (heldCount > 0)
        {
            const auto selected = heldNotes[selectHeldEntry(e.notePriority)];
            const int glideFrom = e.glideMode == 0 ? -1 : note;
            for (int k = 0; k < count; ++k)
            {
                auto& voice = voicePool[static_cast<size_t>(k)];
                voice.glideTime = e.glideTime;
                voice.glideMode = e.glideMode;
                voice.glideCurve = e.glideCurve;
                voice.sampleRate = sampleRate;
                voice.noteOn(selected.note, selected.velocity, glideFrom, e.retrigger);
            }
            monoNote = selected.note;
        }
        else
        {
            for (int k = 0; k < count; ++k)
                voicePool[static_cast<size_t>(k)].noteOff();
        }
        return;
    }

    // With the pedal down the voice keeps sounding and its note-off is recorded for
    // handleController to carry out later. Voices already in release are ignored.
    if (sustainDown)
    {
        for (int k = 0; k < kNumVoices; ++k)
        {
            const auto& v = voicePool[static_cast<size_t>(k)];
            if (v.active && v.ampEnvelope.getStage() != Stage::Release && v.note == note)
            {
                recordSustainedNote(k, note);
                break;
            }
        }
        return;
    }

    // Prefers a voice that is not yet in release, so that a second note-off for the same key
    // reaches the one still held by it; a releasing voice is the fallback.
    int target = -1;
    int firstReleased = -1;
    for (int k = 0; k < kNumVoices && target < 0; ++k)
    {
        const auto& v = voicePool[static_cast<size_t>(k)];
        if (! v.active || v.note != note)
            continue;
        if (v.ampEnvelope.getStage() != Stage::Release)
            target = k;
        else if (firstReleased < 0)
            firstReleased = k;
    }
    if (target < 0)
        target = firstReleased;
    if (target >= 0)
        voicePool[static_cast<size_t>(target)].noteOff();
}

void OsmerinEngine::recordSustainedNote(int voiceIndex, int note)
{
    // A voice sounds one note, so it needs one entry at most: repeated
    // note-offs (the same key on two channels) update it instead of filling
    // the list, which therefore never holds more than twelve entries and
    // never drops a note-off.
    static_assert(kMaxSustained >= kNumVoices);
    for (int i = 0; i < sustainedCount; ++i)
        if (sustainedNotes[i].voice == voiceIndex)
        {
            sustainedNotes[i].note = note;
            return;
        }
    sustainedNotes[sustainedCount++] = { voiceIndex, note };
}

void OsmerinEngine::handleController(int controller, int value)
{
    // All sound off and all notes off are treated alike: voices stop at once without their
    // release, and held and sustained notes are forgotten.
    if (controller == 120 || controller == 123)
    {
        for (auto& voice : voicePool)
            if (voice.active)
                voice.forceStop();
        heldCount = 0;
        monoNote = -1;
        sustainDown = false;
        sustainedCount = 0;
        return;
    }
    if (controller == 64)
    {
        // Values from 64 up count as down: 64/127 is about 0.504, 63/127 about 0.496.
        const bool down = static_cast<float>(value) / 127.0f >= 0.5f;
        if (sustainDown && ! down)
        {
            for (int i = 0; i < sustainedCount; ++i)
            {
                const auto& entry = sustainedNotes[i];
                if (entry.voice < 0 || entry.voice >= kNumVoices)
                    continue;
                auto& voice = voicePool[static_cast<size_t>(entry.voice)];
                // A voice that has since ended or moved on to another note must not be released by
                // the old entry.
                if (voice.active && voice.note == entry.note)
                    voice.noteOff();
            }
            sustainedCount = 0;
        }
        sustainDown = down;
        return;
    }
    if (controller == 1)
        modWheel = static_cast<float>(value) / 127.0f;
}

void OsmerinEngine::handleChannelPressure(int value)
{
    channelPressure = static_cast<float>(value) / 127.0f;
}

void OsmerinEngine::handlePitchBend(int lsb, int msb)
{
    // The two 7-bit halves form a value from 0 to 16383 with its centre at 8192: msb 64 and lsb 0
    // give no bend, 0 and 0 the full range downward, and the maximum just under the full range
    // upward.
    pitchBend = static_cast<float>((msb * 128 + lsb) - 8192) / 8192.0f * pitchBendRange;
}

// Clears the note lists and controller values but leaves sounding voices alone; they need
// programFadeVoices or a stop of their own.
void OsmerinEngine::resetPerformanceState()
{
    heldCount = 0;
    nextHeldOrder = 0;
    monoNote = -1;
    pitchBend = 0.0f;
    sustainDown = false;
    sustainedCount = 0;
    modWheel = 0.0f;
    channelPressure = 0.0f;
}

void OsmerinEngine::programFadeVoices()
{
    for (auto& voice : voicePool)
    {
        // Skipping voices already in a program fade keeps a second program change from starting
        // their fade again.
        if (! voice.active || voice.programFade)
            continue;
        voice.programFade = true;
        // A pending stop request is dropped, because renderVoices would otherwise cut the voice
        // after the next run instead of letting it fade.
        voice.stopRequested = false;
        voice.beginFadeOut();
    }
}

// A voice in its program fade can count in both totals, so they are not to be added together.
OsmerinEngine::LifecycleSnapshot OsmerinEngine::getLifecycleSnapshot() const
{
    LifecycleSnapshot s;
    for (const auto& v : voicePool)
    {
        s.activeCount += v.active ? 1 : 0;
        s.programFadeCount += v.programFade ? 1 : 0;
    }
    return s;
}
