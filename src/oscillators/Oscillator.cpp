/*
 * Stores the sample rate and makes setFrequency recompute the increment, even for an unchanged
 * frequency.
 */
#include "oscillators/Oscillator.h"

void Oscillator::prepare(double newSampleRate)
{
    sampleRate = newSampleRate;
    incrementValid = false;
}
