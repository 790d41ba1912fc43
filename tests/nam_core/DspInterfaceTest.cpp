// The nam::DSP interface: Reset/prewarm/SetMaxBufferSize behaviour of the
// base with a recording model of our own, and the audio-thread contract of
// every architecture (in place, long blocks, no allocation, NaN, prewarm).

#include "support/AllocationCounter.h"
#include "NamTestSupport.h"
#include "WaveNetReference.h"

#include "nam/slimmable.h"
#include "nam/wavenet.h"

#include <Eigen/Core>
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <thread>

namespace
{
// Records every call that reaches it through the virtual slots.
class RecordingModel : public nam::DSP
{
public:
    // 44100 becomes the expected rate, which stays independent of the external rate that Reset
    // records.
    RecordingModel() : nam::DSP (44100.0) {}

    // One record per virtual call. For SetMaxBufferSize entries, frames holds the requested size
    // and the other fields keep their defaults.
    struct Call
    {
        std::string what;
        int frames = 0;
        bool inPlace = false;
        bool zeros = true;
    };

    void process (double** input, double** output, int numFrames) override
    {
        // inPlace compares the channel pointers. zeros starts true and is cleared by any nonzero
        // input sample.
        Call call { "process", numFrames, input[0] == output[0], true };
        for (int i = 0; i < numFrames; ++i)
            call.zeros = call.zeros && input[0][i] == 0.0;
        calls.push_back (call);
    }

    // The base reads the prewarm length from here, so each test sets prewarmSamples to steer how
    // many blocks are processed.
    int PrewarmSamples() override { return prewarmSamples; }

    void SetMaxBufferSize (int maxBufferSize) override
    {
        // The call is recorded before it is forwarded, and the forward is needed so
        // GetMaxBufferSize reflects the request.
        calls.push_back ({ "SetMaxBufferSize", maxBufferSize });
        nam::DSP::SetMaxBufferSize (maxBufferSize);
    }

    int prewarmSamples = 10;
    std::vector<Call> calls;
};

TEST (DspInterface, ResetRecordsTheRateAndSizesThroughTheSlotWithoutPrewarmWhenTheFlagIsOff)
{
    RecordingModel model;
    model.SetPrewarmOnReset (false);
    // With the flag off, Reset must reach the model through exactly one call, SetMaxBufferSize,
    // and no process.
    model.Reset (96000.0, 3);
    ASSERT_EQ (model.calls.size(), 1u);
    EXPECT_EQ (model.calls[0].what, "SetMaxBufferSize");
    EXPECT_EQ (model.calls[0].frames, 3);
    EXPECT_EQ (model.GetExternalSampleRate(), 96000.0);
    EXPECT_EQ (model.GetExpectedSampleRate(), 44100.0);
    EXPECT_EQ (model.GetMaxBufferSize(), 3);
}

TEST (DspInterface, ResetWithTheFlagPrewarmsInFullBlocksOfTheMaximumSize)
{
    RecordingModel model;
    model.SetPrewarmOnReset (true);
    model.Reset (48000.0, 3);
    // 10 samples in blocks of 3: four full blocks, in place, all zeros.
    ASSERT_EQ (model.calls.size(), 5u);
    EXPECT_EQ (model.calls[0].what, "SetMaxBufferSize");
    // Every call after the first is a prewarm block of full size, processed in place on silence.
    for (size_t i = 1; i < model.calls.size(); ++i)
    {
        EXPECT_EQ (model.calls[i].what, "process");
        EXPECT_EQ (model.calls[i].frames, 3);
        EXPECT_TRUE (model.calls[i].inPlace);
        EXPECT_TRUE (model.calls[i].zeros);
    }
}

TEST (DspInterface, PrewarmWithoutASizeSets4096First)
{
    RecordingModel model;
    model.prewarmSamples = 5000;
    // With no size set yet, prewarm first sets 4096. The 5000 samples are then covered in two full
    // 4096 blocks, 8192 samples in total.
    model.prewarm();
    ASSERT_EQ (model.calls.size(), 3u);
    EXPECT_EQ (model.calls[0].what, "SetMaxBufferSize");
    EXPECT_EQ (model.calls[0].frames, 4096);
    EXPECT_EQ (model.calls[1].frames, 4096);
    EXPECT_EQ (model.calls[2].frames, 4096);

    RecordingModel nothingToWarm;
    nothingToWarm.prewarmSamples = 0;
    // The default flag is on, as the per-thread test asserts, yet zero prewarm samples means
    // neither Reset nor prewarm calls process, leaving only SetMaxBufferSize.
    nothingToWarm.Reset (48000.0, 64);
    nothingToWarm.prewarm();
    EXPECT_EQ (nothingToWarm.calls.size(), 1u);
}

TEST (DspInterface, HostileSizesAndRatesAreContained)
{
    // A prewarm with an absurd maximum buffer size must not allocate
    // gigabytes of zeros: the blocks are cut to 65536 frames.
    RecordingModel model;
    model.SetPrewarmOnReset (true);
    // Ten prewarm samples fit in one block, and that block is cut to 65536 frames instead of 2^30.
    // A NaN rate is stored as -1.
    model.Reset (std::nan (""), 1 << 30);
    ASSERT_EQ (model.calls.size(), 2u);
    EXPECT_EQ (model.calls[1].frames, 65536);
    EXPECT_EQ (model.GetExternalSampleRate(), -1.0);

    RecordingModel negative;
    negative.SetPrewarmOnReset (false);
    // A negative size is clamped to 0.
    negative.Reset (48000.0, -3);
    EXPECT_EQ (negative.GetMaxBufferSize(), 0);
}

TEST (DspInterface, DefaultPrewarmFlagIsPerThread)
{
    ASSERT_TRUE (nam::DSP::GetDefaultPrewarmOnReset());
    bool otherThreadModelFlag = true;
    // The default is changed only in this thread, so it affects models created there. The main
    // thread's default and its new models stay on.
    std::thread ([&]
    {
        nam::DSP::SetDefaultPrewarmOnReset (false);
        otherThreadModelFlag = RecordingModel().GetPrewarmOnReset();
    }).join();
    EXPECT_FALSE (otherThreadModelFlag);
    EXPECT_TRUE (nam::DSP::GetDefaultPrewarmOnReset());
    EXPECT_TRUE (RecordingModel().GetPrewarmOnReset());
}

// --- Every architecture ------------------------------------------------------

struct Architecture
{
    // Used as the suffix of each instantiated test name.
    const char* name;
    // Builds a new model on every call, so tests never share state.
    std::function<std::unique_ptr<nam::DSP>()> make;
    // Marks models without a finite receptive field, which the prewarm-settling test skips.
    bool recurrent = false;
};

std::unique_ptr<nam::DSP> fromDocument (const nlohmann::json& doc)
{
    return nam::get_dsp (doc, false);
}

nlohmann::json smallWaveNet()
{
    nlohmann::json array = { { "input_size", 1 },    { "condition_size", 1 },   { "channels", 4 },
                             { "bottleneck", 4 },    { "dilations", { 1, 2, 4, 8 } }, { "kernel_size", 3 },
                             { "activation", "Tanh" }, { "gated", true },         { "layer1x1", { { "active", true } } },
                             { "head", { { "out_channels", 1 }, { "kernel_size", 2 }, { "bias", true } } },
                             { "slimmable", { { "method", "slice_channels_uniform" } } } };
    // One layer array plus a head_scale. The weight count is taken from the parsed config, so
    // edits here need no manual recount.
    return { { "layers", { array } }, { "head_scale", 0.5 } };
}

std::vector<Architecture> architectures()
{
    const auto linear = namtest::document ("Linear", { { "receptive_field", 40 }, { "bias", true } }, namtest::randomWeights (41, 0.3f, 1));
    const auto convnet = namtest::document ("ConvNet", { { "channels", 3 }, { "dilations", { 1, 2, 4 } }, { "activation", "Tanh" } },
                                            namtest::randomWeights (6 + 3 + 18 + 3 + 18 + 3 + 4, 0.5f, 2));
    const int hidden = 4;
    const auto lstm = namtest::document ("LSTM", { { "num_layers", 2 }, { "input_size", 1 }, { "hidden_size", hidden } },
                                         namtest::randomWeights ((size_t) (4 * hidden * (1 + hidden) + 6 * hidden + 4 * hidden * (2 * hidden) + 6 * hidden + hidden + 1), 0.5f, 3));
    const auto wavenetCount = nam::wavenet::parseFullWaveNetConfig (smallWaveNet(), 48000.0).numWeights();
    const auto wavenetWeights = namtest::randomWeights (wavenetCount, 0.5f, 4);
    // The container's own weights array is empty, and each submodel document carries its own
    // weights.
    const auto container = nlohmann::json { { "version", "0.6.0" },
                                            { "architecture", "SlimmableContainer" },
                                            { "config", { { "submodels", { { { "max_value", 0.5 }, { "model", convnet } }, { { "max_value", 1.0 }, { "model", linear } } } } } },
                                            { "weights", nlohmann::json::array() } };
    return {
        { "Linear", [=] { return fromDocument (linear); } },
        { "ConvNet", [=] { return fromDocument (convnet); } },
        { "LSTM", [=] { return fromDocument (lstm); }, true },
        { "WaveNet", [=] { return nam::wavenet::parseFullWaveNetConfig (smallWaveNet(), 48000.0).create (wavenetWeights, 48000.0); } },
        { "SlimmableWavenet",
          [=]
          {
              auto model = nam::parseSlimmableWavenetConfig (smallWaveNet(), 48000.0)->create (wavenetWeights, 48000.0);
              // Pins the slimmable size to 0.0 so every test of this model runs the same
              // configuration. The reference dynamic_cast throws std::bad_cast if the model is not
              // slimmable.
              dynamic_cast<nam::SlimmableModel&> (*model).SetSlimmableSize (0.0);
              return model;
          } },
        { "SlimmableContainer",
          [=]
          {
              auto model = fromDocument (container);
              dynamic_cast<nam::SlimmableModel&> (*model).SetSlimmableSize (0.0);
              return model;
          } },
    };
}

class EveryArchitecture : public ::testing::TestWithParam<Architecture>
{
protected:
    static constexpr int kMaxBlock = 64;

    std::unique_ptr<nam::DSP> fresh() const
    {
        auto model = GetParam().make();
        // Prewarm is turned off so every fresh model starts from identical untouched history, and
        // runs of two fresh models can be compared exactly.
        model->SetPrewarmOnReset (false);
        model->Reset (48000.0, kMaxBlock);
        return model;
    }
};

TEST_P (EveryArchitecture, SeparateBuffersEqualInPlace)
{
    const auto x = namtest::testSignal (500);
    const auto inPlace = namtest::runInBlocks (*fresh(), x, { kMaxBlock });

    auto model = fresh();
    // The output is prefilled with 123 so any frame the model fails to write shows up as a
    // mismatch.
    std::vector<double> in = x, out (x.size(), 123.0);
    for (size_t done = 0; done < x.size(); done += kMaxBlock)
    {
        double* i = in.data() + done;
        double* o = out.data() + done;
        // 500 frames give seven blocks of 64 and a final block of 52.
        model->process (&i, &o, (int) std::min<size_t> (kMaxBlock, x.size() - done));
    }
    EXPECT_EQ (out, inPlace);
    EXPECT_EQ (in, x); // the input is only read
}

TEST_P (EveryArchitecture, BlocksLongerThanTheMaximumAreProcessedInPiecesWithHistory)
{
    const auto x = namtest::testSignal (1000);
    const auto reference = namtest::runInBlocks (*fresh(), x, { kMaxBlock });
    auto model = fresh();
    // The 197- and 700-frame blocks exceed the 64-frame maximum and must be split internally while
    // keeping history across the pieces.
    EXPECT_LT (namtest::maxAbsDifference (namtest::runInBlocks (*model, x, { 3 * kMaxBlock + 5, 1, 700 }), reference), 1e-6);
    EXPECT_EQ (model->GetMaxBufferSize(), kMaxBlock); // pieces, not growth
}

TEST_P (EveryArchitecture, EmptyBlocksChangeNothingAndNullPointersAreIgnored)
{
    const auto x = namtest::testSignal (200);
    const auto reference = namtest::runInBlocks (*fresh(), x, { 50 });
    auto model = fresh();
    std::vector<double> buffer = x;
    for (size_t done = 0; done < buffer.size(); done += 50)
    {
        double* channel = buffer.data() + done;
        // Zero and negative frame counts and null channel pointers must neither write nor advance
        // state, or the buffer would drift from the reference.
        model->process (&channel, &channel, 0);
        model->process (&channel, &channel, -5);
        double* none = nullptr;
        model->process (&none, &none, 50);
        model->process (&channel, &channel, 50);
    }
    EXPECT_EQ (buffer, reference);
}

TEST_P (EveryArchitecture, FirstProcessWithoutResetSizesTheModelItself)
{
    const auto x = namtest::testSignal (300);
    auto model = GetParam().make();
    // Without a Reset, the model must size itself on first use and give the same output as one
    // that was reset.
    const auto y = namtest::runInBlocks (*model, x, { 100 });
    EXPECT_GT (model->GetMaxBufferSize(), 0);
    EXPECT_LT (namtest::maxAbsDifference (y, namtest::runInBlocks (*fresh(), x, { 100 })), 1e-6);
}

TEST (AllocationCounter, SeesTheAllocationsOfThisThread)
{
    // The counter is unavailable under AddressSanitizer, so the test is skipped rather than
    // failed.
    if (! testsupport::allocationCountingAvailable())
        GTEST_SKIP() << "allocation counting is not available in this build";
    testsupport::AllocationScope scope;
    auto vector = std::make_unique<std::vector<float>> (100);
    Eigen::MatrixXf matrix (7, 9);
    // make_unique allocates the vector object and its 100 floats, and the dynamic Eigen matrix
    // allocates once, for at least three.
    EXPECT_GE (scope.count(), 3u);
}

TEST_P (EveryArchitecture, ProcessDoesNotAllocateAfterReset)
{
    if (! testsupport::allocationCountingAvailable())
        GTEST_SKIP() << "allocation counting is not available in this build";

    auto model = fresh();
    std::vector<double> buffer = namtest::testSignal (4 * kMaxBlock + 17);
    double* channel = buffer.data();

    testsupport::AllocationScope scope;
    model->process (&channel, &channel, 1);
    model->process (&channel, &channel, kMaxBlock);
    // 4 * 64 + 17 = 273 frames exceed the maximum, so the internal splitting must also use storage
    // prepared at Reset.
    model->process (&channel, &channel, (int) buffer.size()); // longer than the maximum
    EXPECT_EQ (scope.count(), 0u);
}

TEST_P (EveryArchitecture, LargeBlocksDoNotAllocateEither)
{
    if (! testsupport::allocationCountingAvailable())
        GTEST_SKIP() << "allocation counting is not available in this build";

    auto model = GetParam().make();
    model->SetPrewarmOnReset (false);
    // Reset to 4096 checks that buffers sized at Reset also cover a single large block.
    model->Reset (48000.0, 4096);
    std::vector<double> buffer = namtest::testSignal (4096);
    double* channel = buffer.data();

    testsupport::AllocationScope scope;
    model->process (&channel, &channel, 4096);
    EXPECT_EQ (scope.count(), 0u);
}

TEST_P (EveryArchitecture, HostileBufferSizesKeepMemoryBoundedAndResultsUnchanged)
{
    const auto x = namtest::testSignal (20000);
    const auto reference = namtest::runInBlocks (*fresh(), x, { kMaxBlock });
    // Each hostile maximum is followed by one 20000-frame block, and the output must match the
    // 64-frame reference within 1e-6, so bounding the size never changes results.
    for (const int size : { 1 << 30, 0, -7 })
    {
        auto model = GetParam().make();
        model->SetPrewarmOnReset (false);
        model->Reset (48000.0, size); // must not try to allocate gigabytes
        EXPECT_LT (namtest::maxAbsDifference (namtest::runInBlocks (*model, x, { 20000 }), reference), 1e-6) << size;
    }
}

TEST_P (EveryArchitecture, ResetClearsANaNThatPoisonedTheHistory)
{
    const auto x = namtest::testSignal (200);
    const auto clean = namtest::runInBlocks (*fresh(), x, { kMaxBlock });

    auto model = fresh();
    auto poisoned = x;
    poisoned[10] = std::nan ("");
    // The NaN at sample 10 must reach the output, showing the state is actually poisoned before
    // the Reset.
    const auto y = namtest::runInBlocks (*model, poisoned, { kMaxBlock });
    EXPECT_TRUE (std::isnan (y[10]));

    model->Reset (48000.0, kMaxBlock);
    // Reset must clear every piece of history, because the rerun is compared exactly with a clean
    // model.
    EXPECT_EQ (namtest::runInBlocks (*model, x, { kMaxBlock }), clean);
}

TEST_P (EveryArchitecture, PrewarmSettlesOnTheResponseToSilence)
{
    if (GetParam().recurrent)
        GTEST_SKIP() << "a recurrent model has no finite receptive field";

    auto model = GetParam().make();
    model->SetPrewarmOnReset (true);
    model->Reset (48000.0, kMaxBlock);
    // After prewarm, the response to silence must already be steady: every sample is within 1e-6
    // of the first.
    const auto y = namtest::runInBlocks (*model, std::vector<double> (200, 0.0), { kMaxBlock });
    for (const double v : y)
        EXPECT_NEAR (v, y.front(), 1e-6);
}

// Test names come from each Architecture's name, so the names must stay unique and consist of
// letters, digits and underscores as gtest requires.
INSTANTIATE_TEST_SUITE_P (Models, EveryArchitecture, ::testing::ValuesIn (architectures()),
                          [] (const auto& testInfo) { return std::string (testInfo.param.name); });
} // namespace
