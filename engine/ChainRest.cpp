/*
 * Decides where each of two channels may rest: exact-zero input for the settle length, output
 * within outputLimit for a whole check length, and a shared played count on a check-length
 * multiple. Per stretch, findCheckPoint picks its end, followInput, advance and followOutput
 * update the counts, and mayRest repeats the check-point test on them.
 */
#include "ChainRest.h"

#include "ResamplingNAM.h"

#include <algorithm>
#include <cmath>
#include <numeric>

namespace
{
std::int64_t roundUpToPeriods (std::int64_t samples, std::int64_t period) noexcept
{
    // Rounds up to a whole multiple: 256 with period 147 gives (256 + 146) / 147 = 2 periods, so
    // 294; period 0 leaves the count as is.
    return period > 0 ? (samples + period - 1) / period * period : samples;
}
} // namespace

std::int64_t ChainRest::resamplerPeriod (double rate) noexcept
{
    // The negated test also rejects NaN.
    if (! (rate >= 1.0) || rate != std::floor (rate) || rate > ResamplingNAM::maximumHostSampleRate)
        return 0;

    const auto hostRate = (std::int64_t) rate;
    // The fewest host samples that make a whole number of model samples.
    return hostRate / std::gcd (hostRate, (std::int64_t) ResamplingNAM::modelSampleRate);
}

std::int64_t ChainRest::settleLength (double rate) noexcept
{
    return roundUpToPeriods ((std::int64_t) std::ceil (settleSeconds * rate), resamplerPeriod (rate));
}

std::int64_t ChainRest::checkLength (double rate) noexcept
{
    return roundUpToPeriods (256, resamplerPeriod (rate));
}

void ChainRest::prepare (double rate) noexcept
{
    // At least one silent sample is needed, even when the rate gives no settle time.
    settleSamples = std::max (settleLength (rate), (std::int64_t) 1);
    checkSamples = checkLength (rate);
    played = 0;
    silentInput = { 0, 0 };
    quietOutput = { 0, 0 };
    resting = { false, false };
}

void ChainRest::start (int channel) noexcept
{
    const auto ch = (std::size_t) channel;
    resting[ch] = false;
    silentInput[ch] = 0;
    quietOutput[ch] = 0;
}

bool ChainRest::isCheckPoint (std::int64_t silent, std::int64_t playedSoFar) const noexcept
{
    return silent >= settleSamples && playedSoFar % checkSamples == 0;
}

int ChainRest::findCheckPoint (int channel, const float* input, int from, int to) const noexcept
{
    auto silent = silentInput[(std::size_t) channel];
    auto playedSoFar = played;

    for (int i = from; i < to; ++i)
    {
        silent = input[i] == 0.0f ? silent + 1 : 0;
        ++playedSoFar;

        if (isCheckPoint (silent, playedSoFar))
            return i + 1;
    }

    return to;
}

// Both counts run from the end of the stretch back to the last sample that
// breaks them.
void ChainRest::followInput (int channel, const float* input, int n) noexcept
{
    auto& count = silentInput[(std::size_t) channel];
    int silent = 0;

    while (silent < n && input[n - 1 - silent] == 0.0f)
        ++silent;

    // A fully silent stretch extends the earlier run; otherwise only the stretch's trailing zeros
    // count.
    count = silent == n ? count + n : silent;
}

void ChainRest::followOutput (int channel, const float* output, int n) noexcept
{
    auto& count = quietOutput[(std::size_t) channel];
    int quiet = 0;

    // A NaN fails the comparison and ends the quiet run.
    while (quiet < n && std::abs (output[n - 1 - quiet]) <= outputLimit)
        ++quiet;

    count = quiet == n ? count + n : quiet;
}

bool ChainRest::mayRest (int channel, bool modelsHearSilence) const noexcept
{
    const auto ch = (std::size_t) channel;
    return modelsHearSilence && isCheckPoint (silentInput[ch], played) && quietOutput[ch] >= checkSamples;
}
