// A pause stays silent whatever the player does in it: every pedal rests at
// zero, so a footswitch, a knob or a profile change in a pause plays nothing,
// and a change made while the chain rests leaves the next note as if it had
// been made long before.

#include "ProcessorTestSupport.h"

#include <ParameterIds.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

using namespace processortest;

namespace
{
constexpr int hostBlock = 512;
constexpr float pauseLimit = 5.0e-6f;

constexpr int profileFUME = 5;
constexpr int profileGUNK = 7;

// Far below hearing but not digital silence, so the chain runs on it.
void appendPause (Stereo& s, long length)
{
    for (auto& channel : s)
        for (long i = 0; i < length; ++i)
            channel.push_back (i % 2 == 0 ? 1.0e-30f : -1.0e-30f);
}

std::unique_ptr<TolmeravinAudioProcessor> makeChain (double rate, int profileA, int profileB, bool bypassA, bool bypassB,
                                                     float mix)
{
    auto p = std::make_unique<TolmeravinAudioProcessor>();
    enableStereo (*p);
    setPlain (*p, ParameterIds::pedalAProfile, (float) profileA);
    setPlain (*p, ParameterIds::pedalBProfile, (float) profileB);
    setPlain (*p, ParameterIds::pedalABypass, bypassA ? 1.0f : 0.0f);
    setPlain (*p, ParameterIds::pedalBBypass, bypassB ? 1.0f : 0.0f);
    setPlain (*p, ParameterIds::pedalAMix, mix);
    setPlain (*p, ParameterIds::gateActive, 1.0f);
    p->setNonRealtime (true);
    p->prepareToPlay (rate, hostBlock);
    return p;
}

float peakBetween (const Stereo& s, long from, long to)
{
    float largest = 0.0f;
    for (const auto& channel : s)
        for (auto i = (size_t) std::max (0L, from); i < std::min (channel.size(), (size_t) to); ++i)
            largest = std::max (largest, std::abs (channel[i]));

    return largest;
}

long blockStartOf (long sample)
{
    return sample / hostBlock * hostBlock;
}

// A gesture: parameter changes at offsets from its moment.
struct Gesture
{
    const char* name;
    std::vector<std::pair<const char*, float>> at;
    std::vector<std::pair<const char*, float>> oneBlockLater;
};

const std::vector<Gesture>& gestures()
{
    static const std::vector<Gesture> all = {
        { "pedal A switched off", { { ParameterIds::pedalABypass, 1.0f } }, {} },
        { "pedal A switched on", { { ParameterIds::pedalABypass, 0.0f } }, {} },
        { "pedal B switched off", { { ParameterIds::pedalBBypass, 1.0f } }, {} },
        { "pedal B switched on", { { ParameterIds::pedalBBypass, 0.0f } }, {} },
        { "pedal A bypassed for one block", { { ParameterIds::pedalABypass, 1.0f } }, { { ParameterIds::pedalABypass, 0.0f } } },
        { "pedal B bypassed for one block", { { ParameterIds::pedalBBypass, 1.0f } }, { { ParameterIds::pedalBBypass, 0.0f } } },
        { "A Mix to 0.5", { { ParameterIds::pedalAMix, 0.5f } }, {} },
        { "A Mix back to 1", { { ParameterIds::pedalAMix, 1.0f } }, {} },
        { "Output to +12 dB", { { ParameterIds::output, 12.0f } }, {} },
        { "Tone to 100", { { ParameterIds::tone, 100.0f } }, {} },
        { "Mid to +8 dB", { { ParameterIds::mid, 8.0f } }, {} },
        { "Shape to 4", { { ParameterIds::shape, 4.0f } }, {} },
        { "pedal A switched off again", { { ParameterIds::pedalABypass, 1.0f } }, {} },
        { "pedal A switched on again", { { ParameterIds::pedalABypass, 0.0f } }, {} },
    };

    return all;
}

// The changes of a gesture made at `moment` (a sample inside a block).
void addGesture (std::vector<TimelineChange>& changes, const Gesture& g, long moment)
{
    for (const auto& [id, value] : g.at)
        changes.push_back ({ moment, id, value });

    for (const auto& [id, value] : g.oneBlockLater)
        changes.push_back ({ blockStartOf (moment) + hostBlock, id, value });
}
} // namespace

// GUNK into FUME, both on, A fully wet, the gate on: in a pause, every
// footswitch and knob in turn, a quarter of a second apart. Nothing plays.
TEST (QuietPause, NoSwitchOrKnobStepsInAPause)
{
    for (const double rate : { 44100.0, 48000.0, 96000.0 })
    {
        SCOPED_TRACE (testing::Message() << rate << " Hz");
        const auto spacing = (long) (0.25 * rate);
        const auto first = (long) (0.3 * rate) + 100;
        const auto& all = gestures();

        std::vector<TimelineChange> changes;
        for (size_t g = 0; g < all.size(); ++g)
            addGesture (changes, all[g], first + (long) g * spacing);

        Stereo input;
        appendPause (input, first + (long) all.size() * spacing);
        const auto out = renderTimeline (*makeChain (rate, profileGUNK, profileFUME, false, false, 1.0f), input,
                                         { hostBlock }, changes);

        EXPECT_LE (peakBetween (out, 0, first), pauseLimit) << "the pause itself";

        for (size_t g = 0; g < all.size(); ++g)
        {
            const auto moment = first + (long) g * spacing;
            EXPECT_LE (peakBetween (out, blockStartOf (moment), moment + spacing), pauseLimit) << all[g].name;
        }
    }
}

// Every profile as pedal A, pedal B bypassed or on (with another profile each
// time), at mix 0.5 and 1: in a pause, the profiles are chosen and pedal A is
// switched on and off again. Nothing plays.
TEST (QuietPause, EveryProfileSwitchesInAndOutOfAPauseSilently)
{
    for (const double rate : { 44100.0, 48000.0, 96000.0 })
    {
        for (const bool bypassB : { true, false })
        {
            for (const float mix : { 0.5f, 1.0f })
            {
                SCOPED_TRACE (testing::Message() << rate << " Hz, pedal B " << (bypassB ? "bypassed" : "on") << ", mix " << mix);
                const auto step = (long) (0.1 * rate);
                const auto perProfile = 4 * step;
                const auto first = step + 100;

                std::vector<TimelineChange> changes;
                for (int a = 0; a < ProfileCatalogue::numProfiles; ++a)
                {
                    const auto moment = first + a * perProfile;
                    changes.push_back ({ moment, ParameterIds::pedalAProfile, (float) a });
                    changes.push_back ({ moment, ParameterIds::pedalBProfile, (float) ((7 * a + 3) % ProfileCatalogue::numProfiles) });
                    changes.push_back ({ moment + step, ParameterIds::pedalABypass, 0.0f });
                    changes.push_back ({ moment + 2 * step, ParameterIds::pedalABypass, 1.0f });
                }

                Stereo input;
                appendPause (input, first + ProfileCatalogue::numProfiles * perProfile);
                const auto out = renderTimeline (*makeChain (rate, 0, 1, true, bypassB, mix), input, { hostBlock }, changes);

                for (int a = 0; a < ProfileCatalogue::numProfiles; ++a)
                {
                    const auto moment = first + a * perProfile;
                    EXPECT_LE (peakBetween (out, blockStartOf (moment), moment + perProfile), pauseLimit)
                        << "pedal A " << ProfileCatalogue::names[(size_t) a];
                }
            }
        }
    }
}

// A change made while the chain rests on exact silence: the next note comes
// out as from a chain on which the change was made before it was prepared.
TEST (QuietPause, AChangeWhileTheChainRestsLeavesTheNextNoteAsIfMadeLongBefore)
{
    struct Row
    {
        const char* name;
        const char* parameterId;
        float before, after;
    };

    const Row rows[] = {
        { "pedal A switched on", ParameterIds::pedalABypass, 1.0f, 0.0f },
        { "pedal A switched off", ParameterIds::pedalABypass, 0.0f, 1.0f },
        { "pedal B switched on", ParameterIds::pedalBBypass, 1.0f, 0.0f },
        { "A Mix moved", ParameterIds::pedalAMix, 0.5f, 1.0f },
        { "Output moved", ParameterIds::output, 0.0f, 12.0f },
        { "Tone moved", ParameterIds::tone, 0.0f, 100.0f },
        { "Mid moved", ParameterIds::mid, 0.0f, 8.0f },
        { "Shape moved", ParameterIds::shape, 1.0f, 4.0f },
    };

    for (const double rate : { 44100.0, 48000.0 })
    {
        for (const auto& row : rows)
        {
            SCOPED_TRACE (testing::Message() << rate << " Hz, " << row.name);
            const auto change = (long) (0.6 * rate) + 100;
            const auto note = (long) rate + 37;

            Stereo input;
            appendSilence (input, note);
            appendPluck (input, (long) (0.5 * rate), rate, -1, 1);

            const auto render = [&] (float setting, std::vector<TimelineChange> changes)
            {
                auto p = makeChain (rate, profileGUNK, profileFUME, false, false, 1.0f);
                setPlain (*p, row.parameterId, setting);
                p->prepareToPlay (rate, hostBlock);
                return renderTimeline (*p, input, { hostBlock }, changes);
            };

            const auto changed = render (row.before, { { change, row.parameterId, row.after } });
            const auto longBefore = render (row.after, {});

            ASSERT_GT (peakBetween (longBefore, note, (long) input[0].size()), 0.05f) << "the note sounds";
            EXPECT_EQ (peakBetween (changed, 0, note), 0.0f) << "the rest is digital silence";
            EXPECT_LE (largestDifference (changed, longBefore), 1.0e-6f);
        }
    }
}
