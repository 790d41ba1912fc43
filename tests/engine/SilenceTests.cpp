// Digital silence leaves no trace: however much exact silence a processor
// has run since it was prepared, the audio after it comes out the same. A
// preparation leaves the chain as a long silence leaves it, and a silence
// after music comes to rest without a step.

#include "ProcessorTestSupport.h"

#include <ParameterIds.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

using namespace processortest;

namespace
{
constexpr int blockSize = 512;

enum class Lead
{
    exactSilence,
    // Far below anything audible, but not digital silence: the chain runs
    // on it as on any audio.
    nearSilence
};

struct Render
{
    double rate = 48000.0;
    bool offline = true;
    long leadLength = 0; // samples before the signal
    Lead lead = Lead::exactSilence;
    long signalLength = 0;
    long tailLength = 0; // exact silence after the signal
};

std::unique_ptr<TolmeravinAudioProcessor> makeProcessor (double rate, bool offline)
{
    return makeHighGainChain (rate, offline, 0.0f, blockSize);
}

// The lead in whole blocks and then a partial one, the signal and the tail
// in whole blocks from the signal's first sample on. Returns both channels'
// output, the lead left out. The signal starts on a sound, not on the exact
// zero the plucks start with, which a resting chain holds like any silence.
std::vector<float> render (const Render& r)
{
    auto p = makeProcessor (r.rate, r.offline);
    juce::AudioBuffer<float> buffer (2, blockSize);
    juce::MidiBuffer midi;
    std::vector<float> out;

    for (long done = 0; done < r.leadLength;)
    {
        const int n = (int) std::min ((long) blockSize, r.leadLength - done);
        juce::AudioBuffer<float> part (buffer.getArrayOfWritePointers(), 2, n);

        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < n; ++i)
                part.setSample (c, i, r.lead == Lead::exactSilence ? 0.0f : (i % 2 == 0 ? 1.0e-30f : -1.0e-30f));

        p->processBlock (part, midi);
        done += n;
    }

    for (long start = 0; start < r.signalLength + r.tailLength; start += blockSize)
    {
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < blockSize; ++i)
                buffer.setSample (c, i, start + i < r.signalLength ? pluck (c, start + i + 1, r.rate) : 0.0f);

        p->processBlock (buffer, midi);

        for (int i = 0; i < blockSize; ++i)
            for (int c = 0; c < 2; ++c)
                out.push_back (buffer.getSample (c, i));
    }

    return out;
}

float largestDifference (const std::vector<float>& a, const std::vector<float>& b, std::size_t from = 0)
{
    if (a.size() != b.size())
        return INFINITY;

    float largest = 0.0f;
    for (std::size_t i = from; i < a.size(); ++i)
        largest = std::max (largest, std::abs (a[i] - b[i]));

    return largest;
}

float peak (const std::vector<float>& a)
{
    float largest = 0.0f;
    for (const float v : a)
        largest = std::max (largest, std::abs (v));

    return largest;
}
} // namespace

// Whatever exact silence runs between the preparation and the signal (none,
// one block, several, or a second and a part block), the signal's output is
// bit-identical, at rates that the resamplers convert at different ratios.
TEST (Silence, LeadingSilenceLeavesNoTrace)
{
    struct Row
    {
        double rate;
        bool offline;
    };

    const Row rows[] = { { 44100.0, true }, { 48000.0, true }, { 96000.0, true }, { 22050.0, true }, { 44100.0, false } };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (testing::Message() << row.rate << " Hz, " << (row.offline ? "offline" : "live"));
        const long signalLength = (long) (2.0 * row.rate);
        const auto reference = render ({ row.rate, row.offline, 0, Lead::exactSilence, signalLength, 0 });
        ASSERT_GT (peak (reference), 0.05f) << "the pedals sound";

        for (const long lead : { (long) blockSize, 7L * blockSize, (long) row.rate + 17 })
        {
            SCOPED_TRACE (testing::Message() << lead << " samples of silence first");
            const auto rendered = render ({ row.rate, row.offline, lead, Lead::exactSilence, signalLength, 0 });
            EXPECT_EQ (largestDifference (rendered, reference), 0.0f);
        }
    }
}

// What a preparation leaves is what a long silence leaves: the gate closed,
// every filter and the models settled on silence, where they rest at zero. A
// signal after the preparation alone comes out as after a second of
// (near-)silence that the chain ran on.
TEST (Silence, APreparationLeavesWhatALongSilenceLeaves)
{
    for (const double rate : { 44100.0, 48000.0 })
    {
        SCOPED_TRACE (testing::Message() << rate << " Hz");
        const long signalLength = (long) (0.5 * rate);
        const auto prepared = render ({ rate, true, 0, Lead::exactSilence, signalLength, 0 });
        const auto afterSilence = render ({ rate, true, (long) rate, Lead::nearSilence, signalLength, 0 });

        EXPECT_LT (largestDifference (prepared, afterSilence), 1.0e-4f);
    }
}

// Music, then exact silence: once every stage has settled the chain comes to
// rest in exact zeros, and what it plays meanwhile stays within 1e-7 of what
// it would have played had it gone on running.
TEST (Silence, ASilenceAfterMusicComesToRestWithoutAStep)
{
    for (const double rate : { 44100.0, 48000.0 })
    {
        SCOPED_TRACE (testing::Message() << rate << " Hz");
        const long signalLength = (long) (0.5 * rate);
        const long tailLength = (long) (8.0 * rate);

        auto resting = render ({ rate, true, 0, Lead::exactSilence, signalLength, tailLength });

        // The same, but the tail's input is far below hearing yet not
        // digital silence, so the chain never rests on it.
        Render running { rate, true, 0, Lead::exactSilence, signalLength + tailLength, 0 };
        auto p = makeProcessor (rate, true);
        std::vector<float> reference;
        {
            juce::AudioBuffer<float> buffer (2, blockSize);
            juce::MidiBuffer midi;

            for (long start = 0; start < running.signalLength; start += blockSize)
            {
                for (int c = 0; c < 2; ++c)
                    for (int i = 0; i < blockSize; ++i)
                        buffer.setSample (c, i, start + i < signalLength ? pluck (c, start + i + 1, rate) : (i % 2 == 0 ? 1.0e-30f : -1.0e-30f));

                p->processBlock (buffer, midi);

                for (int i = 0; i < blockSize; ++i)
                    for (int c = 0; c < 2; ++c)
                        reference.push_back (buffer.getSample (c, i));
            }
        }

        const auto tailStart = (std::size_t) (2 * ((signalLength + blockSize - 1) / blockSize) * blockSize);
        ASSERT_EQ (resting.size(), reference.size());
        EXPECT_EQ (largestDifference (resting, reference, 0), largestDifference (resting, reference, tailStart))
            << "the signal itself is the same";
        EXPECT_LE (largestDifference (resting, reference, tailStart), 1.0e-7f);

        // It did come to rest, in digital silence: the last second is exact
        // zeros on both channels.
        const auto lastSecond = resting.size() - (std::size_t) (2 * rate);
        EXPECT_TRUE (std::all_of (resting.begin() + (std::ptrdiff_t) lastSecond, resting.end(), [] (float v) { return v == 0.0f; }));
    }
}

namespace
{
// The processor of these tests with the tight filter at 100 Hz, so that it
// lets go of the music within milliseconds and the chain rests soon after
// the settling time.
std::unique_ptr<TolmeravinAudioProcessor> makeTightProcessor (double rate, bool offline, int maxBlock = blockSize)
{
    return makeHighGainChain (rate, offline, 0.1f, maxBlock);
}

// Where a channel's output last began to hold one value: the start of the
// run of equal samples that ends at `end`.
long holdStart (const std::vector<float>& x, long end)
{
    long i = end - 1;
    while (i > 0 && x[(size_t) (i - 1)] == x[(size_t) i])
        --i;

    return i;
}

// 64 block sizes from 1 to 1500, as a host that cuts its blocks at random.
std::vector<int> randomBlockSizes (std::uint32_t seed)
{
    std::vector<int> sizes;
    for (int i = 0; i < 64; ++i)
    {
        seed = seed * 1664525u + 1013904223u;
        sizes.push_back (1 + (int) ((seed >> 8) % 1500));
    }

    return sizes;
}
} // namespace

// The host's block sizes change nothing: a note that starts inside a block,
// the rest after it and the note after the rest come out bit-identical in
// blocks of any size, constant or varying, offline and live.
TEST (Silence, TheOutputDoesNotDependOnTheBlockSize)
{
    const auto randomSizes = randomBlockSizes (2024u);

    const std::vector<std::vector<int>> blockings = { { 1 }, { 64 }, { 333 }, { 4096 }, randomSizes };

    for (const double rate : { 44100.0, 48000.0, 96000.0, 37800.0 })
    {
        // A second and 17 samples of silence, three seconds of strings, a
        // silence the chain rests in, and the strings again.
        Stereo input;
        appendSilence (input, (long) rate + 17);
        appendPluck (input, (long) (3.0 * rate), rate);
        const auto restFrom = (long) input[0].size();
        appendSilence (input, (long) (1.2 * rate));
        const auto againFrom = (long) input[0].size();
        appendPluck (input, (long) (0.5 * rate), rate);

        for (const bool offline : { true, false })
        {
            SCOPED_TRACE (testing::Message() << rate << " Hz, " << (offline ? "offline" : "live"));
            const auto reference = renderTimeline (*makeTightProcessor (rate, offline, 512), input, { 512 });

            // It did come to rest in the silence, on each channel.
            for (size_t c = 0; c < 2; ++c)
            {
                const auto rest = holdStart (reference[c], againFrom);
                EXPECT_LT (rest, restFrom + (long) (0.75 * rate)) << "channel " << c << " rests";
                EXPECT_GT (rest, restFrom) << "channel " << c << " played its tail";
            }

            for (const auto& sizes : blockings)
            {
                SCOPED_TRACE (testing::Message() << "blocks of " << sizes[0] << (sizes.size() > 1 ? " and so on" : ""));
                const int largest = *std::max_element (sizes.begin(), sizes.end());
                const auto rendered = renderTimeline (*makeTightProcessor (rate, offline, largest), input, sizes);
                EXPECT_EQ (largestDifference (rendered, reference), 0.0f);

                for (size_t c = 0; c < 2; ++c)
                    EXPECT_EQ (holdStart (rendered[c], againFrom), holdStart (reference[c], againFrom));
            }
        }
    }
}

// The two sides rest and start at other times: one comes to rest while the
// other plays, and starts while the other rests or plays. Blocks of any size
// give the same output, bit for bit.
TEST (Silence, SidesThatRestAtOtherTimesDoNotDependOnTheBlockSize)
{
    const auto randomSizes = randomBlockSizes (77u);

    const std::vector<std::vector<int>> blockings = { { 64 }, { 333 }, { 4096 }, randomSizes };

    for (const double rate : { 44100.0, 96000.0 })
    {
        SCOPED_TRACE (testing::Message() << rate << " Hz");
        const auto at = [rate] (double seconds) { return (long) (seconds * rate); };

        // Left: plays, rests while the right plays, plays again while the
        // right comes to rest. Right: starts while the left plays, and once
        // more while the left plays.
        Stereo input;
        for (long i = 0; i < at (3.3); ++i)
        {
            const bool left = i < at (1.0) || i >= at (2.3);
            const bool right = (i >= at (0.5) + 13 && i < at (1.9)) || i >= at (3.0);
            input[0].push_back (left ? pluck (0, i + 1, rate) : 0.0f);
            input[1].push_back (right ? pluck (1, i + 1, rate) : 0.0f);
        }

        const auto reference = renderTimeline (*makeTightProcessor (rate, true, 512), input, { 512 });

        // Each side rested before it started again.
        EXPECT_GT (at (2.3) - holdStart (reference[0], at (2.3)), at (0.25));
        EXPECT_GT (at (3.0) - holdStart (reference[1], at (3.0)), at (0.25));

        for (const auto& sizes : blockings)
        {
            SCOPED_TRACE (testing::Message() << "blocks of " << sizes[0] << (sizes.size() > 1 ? " and so on" : ""));
            const int largest = *std::max_element (sizes.begin(), sizes.end());
            EXPECT_EQ (largestDifference (renderTimeline (*makeTightProcessor (rate, true, largest), input, sizes), reference), 0.0f);
        }
    }
}

// After whole blocks of silence, a note that starts anywhere in a block comes
// out the same, only later.
TEST (Silence, ANoteComesOutTheSameWhereverItStartsInABlock)
{
    constexpr int hostBlock = 1024;

    for (const double rate : { 44100.0, 96000.0 })
    {
        SCOPED_TRACE (testing::Message() << rate << " Hz");
        const auto noteLength = (long) (0.75 * rate);

        const auto render = [&] (int offset)
        {
            Stereo input;
            appendSilence (input, 3 * hostBlock + offset);
            appendPluck (input, noteLength, rate, -1, 1);
            auto out = renderTimeline (*makeTightProcessor (rate, true, hostBlock), input, { hostBlock });

            for (auto& channel : out)
                channel.erase (channel.begin(), channel.begin() + 3 * hostBlock + offset);

            return out;
        };

        const auto reference = render (0);
        ASSERT_GT (*std::max_element (reference[0].begin(), reference[0].end()), 0.05f) << "the pedals sound";

        for (const int offset : { 1, 17, 85, 146 })
        {
            SCOPED_TRACE (testing::Message() << "note at " << offset << " samples into a block");
            EXPECT_EQ (largestDifference (render (offset), reference), 0.0f);
        }
    }
}

// One side plays while the other is silent; once both have rested, the same
// signal on both sides comes out the same on both: the side that rested
// alone is back in step with the other.
TEST (Silence, ASideThatRestedAloneComesBackInStep)
{
    for (const double rate : { 44100.0, 96000.0 })
    {
        SCOPED_TRACE (testing::Message() << rate << " Hz");
        Stereo input;
        appendPluck (input, (long) (2.0 * rate), rate, 1);
        appendSilence (input, (long) (1.5 * rate));
        const auto bothFrom = (long) input[0].size();

        // The left side's notes on both sides.
        for (long i = 0; i < (long) rate; ++i)
            for (auto& channel : input)
                channel.push_back (pluck (0, i + 1, rate));

        const auto out = renderTimeline (*makeTightProcessor (rate, true), input, { blockSize });
        ASSERT_NE (holdStart (out[1], bothFrom), bothFrom - 1) << "the right side rested";

        float largest = 0.0f, peakLeft = 0.0f;
        for (auto i = (size_t) bothFrom; i < out[0].size(); ++i)
        {
            largest = std::max (largest, std::abs (out[0][i] - out[1][i]));
            peakLeft = std::max (peakLeft, std::abs (out[0][i]));
        }

        ASSERT_GT (peakLeft, 0.05f) << "the pedals sound";
        EXPECT_LE (largest, 1.0e-6f);
    }
}

// Pairs whose models rest far from zero, with the tone stage at its
// loudest and the output at +12 dB, at rates that convert at different
// ratios: after music, each channel comes to rest within the settling time
// and what the tight filter needs, in exact zeros.
TEST (Silence, EveryPairComesToRestInExactZeros)
{
    struct Row
    {
        double rate;
        int profileA, profileB;
    };

    const Row rows[] = {
        { 22050.0, 1, 13 }, { 37800.0, 1, 13 }, { 44100.0, 1, 13 }, { 88200.0, 1, 13 }, { 192000.0, 1, 13 }, // CRAG, MUSH
        { 22050.0, 7, 0 },  { 37800.0, 7, 0 },  { 44100.0, 7, 0 },  { 88200.0, 7, 0 },  { 192000.0, 7, 0 },  // GUNK, CHNK
        { 44100.0, 5, 0 },  { 44100.0, 19, 15 }, { 48000.0, highGainProfileA, highGainProfileB },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (testing::Message() << row.rate << " Hz, A " << ProfileCatalogue::names[(size_t) row.profileA]
                                         << ", B " << ProfileCatalogue::names[(size_t) row.profileB]);
        auto p = makeTightProcessor (row.rate, true);
        setPlain (*p, ParameterIds::pedalAProfile, (float) row.profileA);
        setPlain (*p, ParameterIds::pedalBProfile, (float) row.profileB);
        setPlain (*p, ParameterIds::output, 12.0f);
        setPlain (*p, ParameterIds::tone, 100.0f);
        setPlain (*p, ParameterIds::mid, 8.0f);
        setPlain (*p, ParameterIds::shape, 4.0f);
        p->prepareToPlay (row.rate, blockSize);

        Stereo input;
        appendPluck (input, (long) (0.5 * row.rate), row.rate, -1, 1);
        const auto silenceFrom = (long) input[0].size();
        appendSilence (input, (long) (1.5 * row.rate));

        const auto out = renderTimeline (*p, input, { blockSize });

        for (size_t c = 0; c < 2; ++c)
        {
            const auto rest = holdStart (out[c], (long) out[c].size());
            EXPECT_LT (rest, silenceFrom + (long) (0.75 * row.rate)) << "channel " << c << " rests";
            EXPECT_EQ (out[c].back(), 0.0f) << "channel " << c;
        }
    }
}

// The left side plays throughout; the right is exact silence for a while (it
// rests alone), then plays what the left plays, once or twice. Its
// resamplers kept turning with the left's, so from the moment both sides
// have forgotten what differed, they come out the same.
TEST (Silence, ASideThatRestedWhileTheOtherPlayedComesBackOnItsGrid)
{
    for (const double rate : { 44100.0, 96000.0, 22050.0, 48000.0 })
    {
        for (const int returns : { 1, 2 })
        {
            SCOPED_TRACE (testing::Message() << rate << " Hz, the right side rests alone " << returns << " times");
            // Right side: silence, then the left's notes, as often as asked.
            const long silences[] = { (long) (2.0 * rate) + 73, (long) (1.3 * rate) + 50 };
            const auto playing = (long) (1.0 * rate);
            const auto forgotten = (long) (0.4 * rate);

            Stereo input;
            std::vector<long> compareFrom;
            long at = 0;

            for (int r = 0; r < returns; ++r)
            {
                for (long i = 0; i < silences[r] + playing; ++i)
                {
                    input[0].push_back (pluck (0, at + i + 1, rate));
                    input[1].push_back (i < silences[r] ? 0.0f : pluck (0, at + i + 1, rate));
                }

                at += silences[r] + playing;
                compareFrom.push_back (at - playing + forgotten);
            }

            const auto out = renderTimeline (*makeTightProcessor (rate, true), input, { blockSize });

            for (int r = 0; r < returns; ++r)
            {
                const auto from = compareFrom[(size_t) r];
                const auto to = from + playing - forgotten;
                const auto back = from - forgotten;
                ASSERT_GT (back - holdStart (out[1], back), (long) (0.5 * rate)) << "the right side rested";

                float largest = 0.0f, peakLeft = 0.0f;
                for (auto i = (size_t) from; i < (size_t) to; ++i)
                {
                    largest = std::max (largest, std::abs (out[0][i] - out[1][i]));
                    peakLeft = std::max (peakLeft, std::abs (out[0][i]));
                }

                ASSERT_GT (peakLeft, 0.05f) << "the pedals sound";
                EXPECT_LE (largest, 1.0e-6f) << "return " << r + 1;
            }
        }
    }
}
