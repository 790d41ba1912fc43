// Where a channel of the chain may come to rest: the lengths at each rate,
// and the first rest point of a channel for a given input and output, fed in
// stretches as the chain feeds it.

#include <ChainRest.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

TEST (ChainRest, LengthsAreWholeResamplerPeriods)
{
    struct Row
    {
        double rate;
        std::int64_t period, check, settle;
    };

    const Row rows[] = {
        { 48000.0, 1, 256, 24000 },
        { 96000.0, 2, 256, 48000 },
        { 44100.0, 147, 294, 22050 },
        { 88200.0, 147, 294, 44100 },
        { 22050.0, 147, 294, 11025 },
        { 37800.0, 63, 315, 18900 },
        { 192000.0, 4, 256, 96000 },
        { 44101.0, 44101, 44101, 44101 },   // a rate that lines up only once a second
        { 44100.5, 0, 256, 22051 },         // one that never lines up
        { 1.0e9, 0, 256, 500000000 },       // past the usable rates
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (testing::Message() << row.rate << " Hz");
        EXPECT_EQ (ChainRest::resamplerPeriod (row.rate), row.period);
        EXPECT_EQ (ChainRest::checkLength (row.rate), row.check);
        EXPECT_EQ (ChainRest::settleLength (row.rate), row.settle);
    }
}

namespace
{
// One channel's input and output: sound up to soundEnd, then exact silence;
// the output beyond outputLimit up to loudEnd, within it after.
struct Channel
{
    long soundEnd;
    long loudEnd;
};

// Feeds both channels through a ChainRest as the chain does, in blocks of the
// given sizes (cycled), each cut at every check point; returns the sample
// after which each channel came to rest, or -1.
std::array<long, 2> restPoints (double rate, const std::array<Channel, 2>& channels, long length,
                                const std::vector<int>& blocks, bool modelsHearSilence = true)
{
    ChainRest rest;
    rest.prepare (rate);
    std::array<std::vector<float>, 2> input, output;

    for (size_t c = 0; c < 2; ++c)
    {
        for (long i = 0; i < length; ++i)
        {
            input[c].push_back (i < channels[c].soundEnd ? 0.5f : 0.0f);
            output[c].push_back (i < channels[c].loudEnd ? 0.01f : 0.5f * ChainRest::outputLimit);
        }
    }

    std::array<long, 2> restedAt { -1, -1 };

    for (long start = 0, b = 0; start < length; ++b)
    {
        const long blockEnd = std::min (length, start + blocks[(size_t) b % blocks.size()]);

        while (start < blockEnd && (restedAt[0] < 0 || restedAt[1] < 0))
        {
            long end = blockEnd;

            for (int c = 0; c < 2; ++c)
                if (restedAt[(size_t) c] < 0)
                    end = rest.findCheckPoint (c, input[(size_t) c].data(), (int) start, (int) end);

            const int n = (int) (end - start);

            for (int c = 0; c < 2; ++c)
                if (restedAt[(size_t) c] < 0)
                    rest.followInput (c, input[(size_t) c].data() + start, n);

            rest.advance (n);

            for (int c = 0; c < 2; ++c)
            {
                if (restedAt[(size_t) c] >= 0)
                    continue;

                rest.followOutput (c, output[(size_t) c].data() + start, n);

                if (rest.mayRest (c, modelsHearSilence))
                {
                    rest.rest (c);
                    restedAt[(size_t) c] = end;
                }
            }

            start = end;
        }

        start = blockEnd;
    }

    return restedAt;
}

long roundUp (long samples, long step)
{
    return (samples + step - 1) / step * step;
}
} // namespace

// A channel rests at the first check point after both its input's settling
// time and a whole check interval of quiet output, wherever the host cuts
// its blocks; each channel on its own.
TEST (ChainRest, AChannelRestsAtTheFirstCheckPointAfterItHasSettled)
{
    struct Row
    {
        double rate;
        Channel left, right;
    };

    const Row rows[] = {
        { 44100.0, { 1000, 1500 }, { 1000, 1500 } },
        { 44100.0, { 1000, 30000 }, { 7001, 7100 } },      // the left's output is slower than its input
        { 48000.0, { 0, 0 }, { 12345, 20000 } },           // the left is silent from the start
        { 96000.0, { 5000, 5000 }, { 5001, 60000 } },
        { 37800.0, { 333, 334 }, { 1, 1 } },
    };

    const std::vector<std::vector<int>> blockings = { { 512 }, { 1 }, { 4096 }, { 333, 17, 1024, 2 } };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (testing::Message() << row.rate << " Hz");
        const long check = (long) ChainRest::checkLength (row.rate);
        const long settle = (long) ChainRest::settleLength (row.rate);
        const long length = 4 * (long) row.rate;

        std::array<long, 2> expected {};
        const std::array<Channel, 2> channels { row.left, row.right };

        for (size_t c = 0; c < 2; ++c)
            expected[c] = roundUp (std::max (channels[c].soundEnd + settle, channels[c].loudEnd + check), check);

        for (const auto& blocks : blockings)
        {
            SCOPED_TRACE (testing::Message() << "blocks of " << blocks[0] << (blocks.size() > 1 ? " and so on" : ""));
            const auto rested = restPoints (row.rate, channels, length, blocks);
            EXPECT_EQ (rested[0], expected[0]);
            EXPECT_EQ (rested[1], expected[1]);
        }
    }

    // While the models still hear the music, nothing rests.
    const auto rested = restPoints (44100.0, { Channel { 10, 10 }, Channel { 10, 10 } }, 88200, { 512 }, false);
    EXPECT_EQ (rested[0], -1);
    EXPECT_EQ (rested[1], -1);
}
