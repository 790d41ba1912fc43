// A2FastModel against the plain per-sample reference, and its edge cases.

#include "A2TestSupport.h"

#include "nam/wavenet.h"

#include <climits>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>

namespace
{
using nam::wavenet::a2_fast::a2FastChannelCount;
using nam::wavenet::a2_fast::kA2MaxPowerOfTwo;
using nam::wavenet::a2_fast::nextPowerOfTwo;

// The span of input that one output depends on. With the header's tables, the kernel-6 layers look
// back 5 × (1+3+7+17+41+101+239) = 2045 frames per group of seven, 6135 for all three groups. The
// two kernel-15 layers add 14 × (1+13) = 196, and the kernel-16 head adds 15, giving 6346 past
// frames. Counting the current sample gives 6347.
constexpr int kReceptiveField = 6347;

// The general reader's model returns doubles, but expectClose takes its reference as floats, so
// those outputs are narrowed here before the comparison.
std::vector<float> toFloat (const std::vector<double>& samples)
{
    return std::vector<float> (samples.begin(), samples.end());
}

// Maximum buffer size, and the block sizes that the signal is cut into. Small
// maxima make every ring wrap many times over the signal.
struct SplitCase
{
    int maxBufferSize;
    std::vector<int> blockSizes;
};

// In every case each block size is at most the maximum, so none of these splits takes the regrow
// path that LongerBlockBehavesAsAFreshlySizedModel tests. Odd sizes such as 63, 17 and 511 leave
// blocks that do not line up with the buffer length.
const std::vector<SplitCase> splitCases {
    { 64, { 64 } },
    { 64, { 1, 63, 17, 64, 5, 33 } },
    { 512, { 512 } },
    { 512, { 511, 3, 250, 1, 97, 512, 64 } },
    { 4096, { 4096, 1000, 7 } },
};

// Two conditions per sample: the output narrowed to float must match the reference through
// a2test::sameBits, and the double must round-trip through float unchanged. A double carrying
// precision beyond the float result therefore fails even if it rounds to the right value. Only the
// first mismatching sample is reported, because FAIL() returns.
void expectBitExact (const std::vector<double>& actual, const std::vector<float>& expected)
{
    ASSERT_EQ (actual.size(), expected.size());
    for (std::size_t i = 0; i < actual.size(); ++i)
        if (! a2test::sameBits ((float) actual[i], expected[i]) || (double) (float) actual[i] != actual[i])
        {
            FAIL() << "sample " << i << ": " << actual[i] << " vs reference " << expected[i];
        }
}

// Error is relative to the reference with a floor of 1, so small values are judged absolutely. For
// example, reference 0.5 and output 0.50005 give 5e-5, while reference 200 and output 200.02 give
// 1e-4. Because the test is written as !(error <= worst), a NaN error always becomes the worst and
// then fails EXPECT_LE.
void expectClose (const std::vector<double>& actual, const std::vector<float>& expected, double tolerance)
{
    ASSERT_EQ (actual.size(), expected.size());
    double worst = 0.0;
    std::size_t worstIndex = 0;
    for (std::size_t i = 0; i < actual.size(); ++i)
    {
        const double error = std::abs (actual[i] - (double) expected[i]) / std::max (1.0, std::abs ((double) expected[i]));
        if (! (error <= worst))
        {
            worst = error;
            worstIndex = i;
        }
    }
    EXPECT_LE (worst, tolerance) << "worst at sample " << worstIndex << ": " << actual[worstIndex] << " vs " << expected[worstIndex];
}

// Prewarm is switched off so the model starts from the same zero history as a2ref::run. A fresh
// model is built for each split so that no history carries over between cases.
TEST (A2FastModel, ThreeChannelsMatchTheReferenceBitForBitInAnySplit)
{
    const auto weights = a2test::randomWeights (3, 11);
    const auto signal = a2test::randomSignal (20000, 12);
    const auto reference = a2ref::run (3, weights, signal);

    for (const auto& split : splitCases)
    {
        SCOPED_TRACE ("max buffer " + std::to_string (split.maxBufferSize) + ", " + std::to_string (split.blockSizes.size()) + " block sizes");
        auto model = a2test::makeFastModel (3, weights);
        model->SetPrewarmOnReset (false);
        model->Reset (48000.0, split.maxBufferSize);
        expectBitExact (a2test::runInBlocks (*model, signal, split.blockSizes), reference);
    }
}

// The eight-channel model is held only to a relative 1e-4, not to bit equality.
TEST (A2FastModel, EightChannelsMatchTheReferenceWithinRounding)
{
    const auto weights = a2test::randomWeights (8, 21);
    const auto signal = a2test::randomSignal (20000, 22);
    const auto reference = a2ref::run (8, weights, signal);

    for (const auto& split : splitCases)
    {
        SCOPED_TRACE ("max buffer " + std::to_string (split.maxBufferSize));
        auto model = a2test::makeFastModel (8, weights);
        model->SetPrewarmOnReset (false);
        model->Reset (48000.0, split.maxBufferSize);
        expectClose (a2test::runInBlocks (*model, signal, split.blockSizes), reference, 1e-4);
    }
}

// The library's general WaveNet reader builds the same model from the same
// file; both must agree.
TEST (A2FastModel, AgreesWithTheGeneralWaveNetReader)
{
    // The seed 31 + channels gives each width its own weights, and both models in one pass read
    // the same weights and the same split.
    for (const int channels : { 3, 8 })
    {
        SCOPED_TRACE ("channels " + std::to_string (channels));
        const auto weights = a2test::randomWeights (channels, 31 + (std::uint32_t) channels);
        const auto signal = a2test::randomSignal (20000, 32);

        auto general = nam::wavenet::parseFullWaveNetConfig (a2test::makeA2Config (channels), 48000.0);
        auto generalModel = general.create (weights, 48000.0);
        auto fastModel = a2test::makeFastModel (channels, weights);
        for (auto* model : { generalModel.get(), fastModel.get() })
        {
            model->SetPrewarmOnReset (false);
            model->Reset (48000.0, 512);
        }

        const auto expected = a2test::runInBlocks (*generalModel, signal, { 512, 100, 37 });
        const auto actual = a2test::runInBlocks (*fastModel, signal, { 512, 100, 37 });
        // This bound is tighter than the reference tests, 1e-5 rather than 1e-4.
        expectClose (actual, toFloat (expected), 1e-5);
    }
}

// A three-channel file holds exactly 1871 values and an eight-channel file exactly 12146. One
// value short fails as exhausted, three extra are reported as trailing, and feeding the
// eight-channel count to the three-channel model leaves 12146 − 1871 = 10275 over.
TEST (A2FastModel, WeightCountMustBeExact)
{
    struct Case
    {
        int channels;
        std::size_t count;
        const char* error; // nullptr: loads
    };
    const Case cases[] = {
        { 3, 1871, nullptr },
        { 8, 12146, nullptr },
        { 3, 1870, "A2FastModel: weight stream exhausted" },
        { 8, 12145, "A2FastModel: weight stream exhausted" },
        { 3, 0, "A2FastModel: weight stream exhausted" },
        { 3, 1874, "A2FastModel: weight stream has 3 trailing bytes" },
        { 8, 12149, "A2FastModel: weight stream has 3 trailing bytes" },
        { 3, 12146, "A2FastModel: weight stream has 10275 trailing bytes" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (std::to_string (c.channels) + " channels, " + std::to_string (c.count) + " weights");
        std::vector<float> weights (c.count, 0.25f);
        if (c.error == nullptr)
        {
            auto model = a2test::makeFastModel (c.channels, weights);
            ASSERT_NE (model, nullptr);
            // A model that loads must also be recognised by the DSP overload of
            // a2FastChannelCount.
            EXPECT_EQ (a2FastChannelCount (*model), c.channels);
            continue;
        }
        // Only std::runtime_error is caught, so an exception of any other type escapes and fails
        // the test.
        try
        {
            a2test::makeFastModel (c.channels, weights);
            ADD_FAILURE() << "no exception";
        }
        catch (const std::runtime_error& e)
        {
            EXPECT_STREQ (e.what(), c.error);
        }
    }
}

TEST (A2FastModel, PrewarmSamplesIsTheReceptiveField)
{
    EXPECT_EQ (a2test::makeFastModel (3, a2test::randomWeights (3, 1))->PrewarmSamples(), kReceptiveField);
    EXPECT_EQ (a2test::makeFastModel (8, a2test::randomWeights (8, 1))->PrewarmSamples(), kReceptiveField);
}

// Each 200-sample chunk is preceded by a zero-length call whose output pointer is a sentinel. That
// call must write nothing and must leave the history untouched, which the final bit-exact check
// over all 3000 samples confirms.
TEST (A2FastModel, EmptyBlockReadsAndWritesNothing)
{
    const auto weights = a2test::randomWeights (3, 41);
    const auto signal = a2test::randomSignal (3000, 42);
    const auto reference = a2ref::run (3, weights, signal);

    auto model = a2test::makeFastModel (3, weights);
    model->SetPrewarmOnReset (false);
    model->Reset (48000.0, 256);

    std::vector<double> output (signal.size());
    double sentinel = 123.0;
    for (std::size_t position = 0; position < signal.size(); position += 200)
    {
        // process takes non-const pointers, and the model is only expected to read from the input.
        double* in = const_cast<double*> (signal.data() + position);
        double* sentinelPointer = &sentinel;
        model->process (&in, &sentinelPointer, 0);
        EXPECT_EQ (sentinel, 123.0);

        // 3000 is a multiple of 200, so every chunk here is 200 long. The min only guards a signal
        // that is not a multiple.
        const int n = (int) std::min<std::size_t> (200, signal.size() - position);
        double* out = output.data() + position;
        model->process (&in, &out, n);
    }
    expectBitExact (output, reference);
}

// With no Reset and no SetMaxBufferSize call, the first block sizes the buffers to its own length,
// 700, and starts from zero history.
TEST (A2FastModel, FirstBlockWithoutResetStartsFromZeroHistory)
{
    for (const int channels : { 3, 8 })
    {
        SCOPED_TRACE ("channels " + std::to_string (channels));
        const auto weights = a2test::randomWeights (channels, 51);
        const auto signal = a2test::randomSignal (700, 52);
        const auto reference = a2ref::run (channels, weights, signal);

        auto model = a2test::makeFastModel (channels, weights);
        const auto output = a2test::runInBlocks (*model, signal, { 700 });
        EXPECT_EQ (model->GetMaxBufferSize(), 700);
        if (channels == 3)
            expectBitExact (output, reference);
        else
            expectClose (output, reference, 1e-4);
    }
}

// A block longer than the buffers were sized for regrows them and, like a
// fresh model, starts from zero history.
TEST (A2FastModel, LongerBlockBehavesAsAFreshlySizedModel)
{
    const auto weights = a2test::randomWeights (3, 61);
    auto model = a2test::makeFastModel (3, weights);
    model->SetPrewarmOnReset (false);
    model->Reset (48000.0, 64);
    // This leaves history from 1000 samples in buffers sized for 64.
    a2test::runInBlocks (*model, a2test::randomSignal (1000, 62), { 64, 13 });

    const auto longBlock = a2test::randomSignal (1500, 63);
    // The reference is run on the long block alone, so matching it shows the regrow discarded the
    // preceding 1000 samples.
    expectBitExact (a2test::runInBlocks (*model, longBlock, { 1500 }), a2ref::run (3, weights, longBlock));
    EXPECT_EQ (model->GetMaxBufferSize(), 1500);

    // Later blocks continue from the long block's history.
    const auto more = a2test::randomSignal (400, 64);
    std::vector<double> whole (longBlock);
    whole.insert (whole.end(), more.begin(), more.end());
    const auto reference = a2ref::run (3, weights, whole);
    const auto tail = a2test::runInBlocks (*model, more, { 100, 300 });
    // The reference covers all 1900 samples, and only its last 400, starting at index 1500, are
    // compared with the tail.
    expectBitExact (tail, std::vector<float> (reference.begin() + 1500, reference.end()));
}

TEST (A2FastModel, ResetDiscardsHistoryAndPrewarmSettlesToAConstant)
{
    for (const int channels : { 3, 8 })
    {
        SCOPED_TRACE ("channels " + std::to_string (channels));
        const auto weights = a2test::randomWeights (channels, 71);
        auto model = a2test::makeFastModel (channels, weights);
        model->SetPrewarmOnReset (false);

        // Reset, then process without prewarm: zero history each time.
        const auto signal = a2test::randomSignal (300, 72);
        model->Reset (48000.0, 128);
        const auto first = a2test::runInBlocks (*model, signal, { 128 });
        model->Reset (48000.0, 128);
        const auto second = a2test::runInBlocks (*model, signal, { 128 });
        // Two resets followed by the same input must give identical output, so nothing from the
        // first run survives Reset.
        EXPECT_EQ (first, second);

        model->Reset (48000.0, 128);
        model->prewarm();
        const auto silence = a2test::runInBlocks (*model, std::vector<double> (2000, 0.0), { 128 });
        // After prewarm, silence must produce one constant output from the first sample on. This
        // holds exactly for three channels and within a relative 1e-6 for eight.
        for (std::size_t i = 1; i < silence.size(); ++i)
        {
            if (channels == 3)
                ASSERT_EQ (silence[i], silence[0]) << "sample " << i;
            else
                ASSERT_NEAR (silence[i], silence[0], 1e-6 * std::max (1.0, std::abs (silence[0]))) << "sample " << i;
        }

        // Zero history is not the settled state: the first outputs differ.
        model->Reset (48000.0, 128);
        const auto fromZero = a2test::runInBlocks (*model, std::vector<double> (16, 0.0), { 16 });
        EXPECT_NE (fromZero[0], silence[0]);
    }
}

// After prewarm, an impulse changes the outputs within the receptive field and
// none after it. (Its effect on the very last outputs of the field runs through
// the oldest tap of every layer, a product of 24 small weights, and vanishes in
// float rounding; the NaN test below shows the exact extent.)
TEST (A2FastModel, ImpulseReachesExactlyTheReceptiveField)
{
    const auto weights = a2test::randomWeights (3, 81);
    auto quiet = a2test::makeFastModel (3, weights);
    auto struck = a2test::makeFastModel (3, weights);
    // Both models share weights, buffer size and prewarm, so any difference in their outputs comes
    // from the impulse alone.
    for (auto* model : { quiet.get(), struck.get() })
    {
        model->SetPrewarmOnReset (false);
        model->Reset (48000.0, 256);
        model->prewarm();
    }

    std::vector<double> impulse (kReceptiveField + 500, 0.0);
    impulse[0] = 1.0;
    const auto withImpulse = a2test::runInBlocks (*struck, impulse, { 256, 77 });
    const auto silent = a2test::runInBlocks (*quiet, std::vector<double> (impulse.size(), 0.0), { 256, 77 });

    EXPECT_NE (withImpulse[0], silent[0]);
    std::size_t lastChanged = 0;
    for (std::size_t i = 0; i < impulse.size(); ++i)
        if (withImpulse[i] != silent[i])
            lastChanged = i;
    // 1195 is the longest look-back of one layer, 5 × 239. Changes beyond 2390 show that the
    // impulse travels through several layers in series.
    EXPECT_GT (lastChanged, 2u * 1195u) << "the impulse must reach beyond the longest single layer";
    // With the impulse at index 0, only outputs 0 through 6346 may depend on it, so from index
    // 6347 on both models must agree exactly.
    for (std::size_t i = kReceptiveField; i < impulse.size(); ++i)
        ASSERT_EQ (withImpulse[i], silent[i]) << "sample " << i;
}

// A NaN sample poisons the outputs that depend on it, and only those: once it
// has left the receptive field the model is finite again.
TEST (A2FastModel, NaNPassesThroughAndLeaves)
{
    for (const int channels : { 3, 8 })
    {
        SCOPED_TRACE ("channels " + std::to_string (channels));
        auto model = a2test::makeFastModel (channels, a2test::randomWeights (channels, 91));
        model->SetPrewarmOnReset (false);
        model->Reset (48000.0, 512);

        // The signal is 8347 samples long with a NaN at index 1000. Outputs 1000 through 7346 must
        // be NaN, and every output before or after that range must be finite.
        auto signal = a2test::randomSignal (1000 + kReceptiveField + 1000, 92);
        signal[1000] = std::numeric_limits<double>::quiet_NaN();
        const auto output = a2test::runInBlocks (*model, signal, { 512, 300 });

        for (std::size_t i = 0; i < output.size(); ++i)
        {
            const bool depends = i >= 1000 && i < 1000 + (std::size_t) kReceptiveField;
            ASSERT_EQ (std::isnan (output[i]), depends) << "sample " << i;
            if (! depends)
            {
                ASSERT_TRUE (std::isfinite (output[i])) << "sample " << i;
            }
        }
    }
}

TEST (A2FastModel, NextPowerOfTwo)
{
    // For zero and negative inputs, including INT_MIN, the doubling loop never runs, so the result
    // is 1. For example, 5291 rises to 8192, and 2^30 is returned unchanged.
    const std::pair<int, int> cases[] = {
        { INT_MIN, 1 }, { -5, 1 }, { 0, 1 }, { 1, 1 }, { 2, 2 }, { 3, 4 }, { 4, 4 }, { 5, 8 },
        { 4096, 4096 }, { 4097, 8192 }, { 5291, 8192 }, { (1 << 29) + 1, 1 << 30 }, { 1 << 30, 1 << 30 },
    };
    for (const auto& [n, expected] : cases)
        EXPECT_EQ (nextPowerOfTwo (n), expected) << "n = " << n;

    EXPECT_THROW (nextPowerOfTwo ((1 << 30) + 1), std::length_error);
    EXPECT_THROW (nextPowerOfTwo (INT_MAX), std::length_error);
}

// Sizes whose rings would pass 2^30 frames are refused, and the model keeps
// running as before.
TEST (A2FastModel, RefusesHugeBufferSizesAndKeepsItsState)
{
    const auto weights = a2test::randomWeights (3, 101);
    const auto signal = a2test::randomSignal (2000, 102);
    const auto reference = a2ref::run (3, weights, signal);

    auto model = a2test::makeFastModel (3, weights);
    model->SetPrewarmOnReset (false);
    model->Reset (48000.0, 128);

    std::vector<double> first (signal.begin(), signal.begin() + 1000);
    auto output = a2test::runInBlocks (*model, first, { 128 });

    // The longest look-back is 1195 frames (the dilation-239 layers).
    for (const int size : { kA2MaxPowerOfTwo - 1194, kA2MaxPowerOfTwo, INT_MAX })
    {
        EXPECT_THROW (model->SetMaxBufferSize (size), std::runtime_error) << size;
        EXPECT_THROW (model->Reset (48000.0, size), std::runtime_error) << size;
    }
    // Both refused calls must leave the size at 128. The bit-exact check over all 2000 samples
    // then shows that the ring contents survived as well.
    EXPECT_EQ (model->GetMaxBufferSize(), 128);

    std::vector<double> second (signal.begin() + 1000, signal.end());
    const auto rest = a2test::runInBlocks (*model, second, { 128 });
    output.insert (output.end(), rest.begin(), rest.end());
    expectBitExact (output, reference);
}

TEST (A2FastModel, NegativeBufferSizeCountsAsZero)
{
    auto model = a2test::makeFastModel (3, a2test::randomWeights (3, 111));
    // The negative size is stored as 0, which leaves the buffers to be sized by the first block.
    model->SetMaxBufferSize (-20);
    EXPECT_EQ (model->GetMaxBufferSize(), 0);

    // The first block then sizes the buffers itself.
    const auto signal = a2test::randomSignal (50, 112);
    const auto output = a2test::runInBlocks (*model, signal, { 50 });
    EXPECT_EQ (model->GetMaxBufferSize(), 50);
    // The weights are regenerated from seed 111, the same seed the model was built from.
    expectBitExact (output, a2ref::run (3, a2test::randomWeights (3, 111), signal));
}
} // namespace
