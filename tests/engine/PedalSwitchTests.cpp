// A pedal switched back on has no memory of what it heard before it was
// switched off: it plays as if it had been on all along, in a pause, on the
// first note after it, in the middle of the music, and after the chain has
// rested.

#include "ProcessorTestSupport.h"

#include <ParameterIds.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

using namespace processortest;

namespace
{
constexpr int hostBlock = 512;

enum class Pedal
{
    a,
    b
};

const char* bypassOf (Pedal pedal)
{
    return pedal == Pedal::a ? ParameterIds::pedalABypass : ParameterIds::pedalBBypass;
}

const char* nameOf (Pedal pedal)
{
    return pedal == Pedal::a ? "pedal A" : "pedal B";
}

// The tight filter above its floor, so that its own tail of the music is
// gone within milliseconds.
std::unique_ptr<TolmeravinAudioProcessor> makeProcessor (double rate)
{
    return makeHighGainChain (rate, true, 0.1f, hostBlock);
}

// Other music than the plucks: other notes, louder, still decaying.
void appendOtherMusic (Stereo& s, long length, double rate)
{
    for (int c = 0; c < 2; ++c)
        for (long i = 0; i < length; ++i)
            s[(size_t) c].push_back (1.6f * pluck (1 - c, i + 777, rate));
}

// The first sample of the block that holds `sample`: where a host's change
// takes effect.
long blockStartOf (long sample)
{
    return sample / hostBlock * hostBlock;
}

float peakFrom (const Stereo& s, long from, long to)
{
    float largest = 0.0f;
    for (const auto& channel : s)
        for (auto i = (size_t) from; i < (size_t) to; ++i)
            largest = std::max (largest, std::abs (channel[i]));

    return largest;
}
} // namespace

// Two processors hear different music until a pedal is switched off, and the
// same from then on. Switched on again, the pedal has forgotten the music
// either heard: the two agree from the switch-on.
TEST (PedalSwitch, ASwitchedOnPedalHasForgottenWhatItHeardBeforeItsSwitchOff)
{
    enum class Moment
    {
        inAPause,
        onTheFirstBlockOfANote,
        inTheMiddleOfTheMusic
    };

    for (const double rate : { 48000.0, 44100.0 })
    {
        for (const auto pedal : { Pedal::a, Pedal::b })
        {
            for (const auto moment : { Moment::inAPause, Moment::onTheFirstBlockOfANote, Moment::inTheMiddleOfTheMusic })
            {
                SCOPED_TRACE (testing::Message() << rate << " Hz, " << nameOf (pedal) << ", switched on "
                                                 << (moment == Moment::inAPause ? "in a pause"
                                                     : moment == Moment::onTheFirstBlockOfANote ? "on the first block of a note"
                                                                                                : "in the middle of the music"));
                const auto switchOff = (long) rate;
                const auto switchOn = switchOff + (long) (0.4 * rate);
                const auto end = switchOn + (long) (0.6 * rate);

                // What both hear from the switch-off on.
                Stereo shared;
                if (moment == Moment::inTheMiddleOfTheMusic)
                {
                    appendPluck (shared, end - switchOff, rate);
                }
                else
                {
                    const auto note = moment == Moment::inAPause ? switchOn + (long) (0.2 * rate) : switchOn + 100;
                    appendSilence (shared, note - switchOff);
                    appendPluck (shared, end - note, rate, -1, 1);
                }

                // Both start on a sound, so that both chains start at once.
                Stereo first, second;
                appendPluck (first, switchOff, rate, -1, 1);
                appendOtherMusic (second, switchOff, rate);

                for (auto* input : { &first, &second })
                    for (size_t c = 0; c < 2; ++c)
                        (*input)[c].insert ((*input)[c].end(), shared[c].begin(), shared[c].end());

                const std::vector<TimelineChange> switches = { { switchOff, bypassOf (pedal), 1.0f },
                                                               { switchOn, bypassOf (pedal), 0.0f } };
                const auto outFirst = renderTimeline (*makeProcessor (rate), first, { hostBlock }, switches);
                const auto outSecond = renderTimeline (*makeProcessor (rate), second, { hostBlock }, switches);

                ASSERT_GT (peakFrom (outFirst, switchOn, end), 0.05f) << "the pedals sound after the switch";
                EXPECT_LE (largestDifference (outFirst, outSecond, blockStartOf (switchOn)), 1.0e-6f);
            }
        }
    }
}

// Pedal B switched off in the music and on again later, in a pause or while
// the chain rests on the silence, plays what it plays had it been on all
// along: silence in the pause, and the same next note.
TEST (PedalSwitch, PedalBSwitchedOnInTheSilencePlaysAsIfItHadBeenOnAllAlong)
{
    for (const double rate : { 48000.0, 44100.0 })
    {
        for (const bool atRest : { false, true })
        {
            SCOPED_TRACE (testing::Message() << rate << " Hz, switched on " << (atRest ? "while the chain rests" : "in a pause"));
            // Music for a second, the pedal off half-way through it.
            Stereo input;
            appendPluck (input, (long) rate, rate, -1, 1);
            const auto switchOff = (long) (0.5 * rate);
            const auto pauseFrom = (long) input[0].size();
            const auto switchOn = pauseFrom + (long) ((atRest ? 1.5 : 0.2) * rate);
            const auto note = switchOn + (long) (0.3 * rate);
            appendSilence (input, note - pauseFrom);
            appendPluck (input, (long) (0.5 * rate), rate, -1, 1);

            const auto untouched = renderTimeline (*makeProcessor (rate), input, { hostBlock });
            const auto switched = renderTimeline (*makeProcessor (rate), input, { hostBlock },
                                                  { { switchOff, bypassOf (Pedal::b), 1.0f },
                                                    { switchOn, bypassOf (Pedal::b), 0.0f } });

            ASSERT_GT (peakFrom (untouched, note, (long) input[0].size()), 0.05f) << "the next note sounds";
            ASSERT_GT (largestDifference (switched, untouched, switchOff), 0.05f) << "the switch-off is heard";

            if (atRest)
            {
                ASSERT_EQ (untouched[0][(size_t) switchOn], untouched[0][(size_t) note - 1]) << "the chain rests";
            }

            EXPECT_LE (largestDifference (switched, untouched, blockStartOf (switchOn)), 1.0e-6f);
        }
    }
}
