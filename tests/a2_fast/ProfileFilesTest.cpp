// The twenty built-in profiles: each must load through the model library's
// get_dsp as a 3-channel A2 model and reproduce the output that the training
// tool computed for a fixed input, and the plain reference bit for bit.

#include "A2TestSupport.h"

#include "nam/model_config.h"

#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>

namespace
{
const char* const kProfiles[] = { "CHNK", "CRAG", "CRPT", "DREG", "FLSH", "FUME", "GRVE", "GUNK", "GUTD", "HRSH",
                                  "HUSK", "HVRT", "MORG", "MUSH", "OOZE", "SAWN", "SCUM", "SEPT", "SPLT", "WORM" };

// Both fixture files must hold exactly this many float32 values, and the test runs the whole input
// through the model as one block of this size.
constexpr std::size_t kInputSamples = 8192;

std::string modelPath (const std::string& name)
{
    // Resolves a profile name to its shipped .nam file under engine/resources/models in the source
    // tree, for example "CHNK" gives .../engine/resources/models/CHNK.nam.
    return std::string (VELTRAMOND_SOURCE_DIR) + "/engine/resources/models/" + name + ".nam";
}

std::string fixturePath (const std::string& file)
{
    return std::string (VELTRAMOND_FIXTURE_DIR) + "/profiles/" + file;
}

// Reads a file of little-endian float32 values. Fails the test (and returns
// an empty vector) when the file is missing or its size is not whole floats.
std::vector<float> readFloat32File (const std::string& path)
{
    std::ifstream file (path, std::ios::binary);
    if (! file)
    {
        ADD_FAILURE() << "missing fixture file " << path;
        return {};
    }
    // Reads the whole file as raw bytes, so the size check below sees every byte.
    const std::vector<unsigned char> bytes ((std::istreambuf_iterator<char> (file)), std::istreambuf_iterator<char>());
    if (bytes.size() % 4 != 0)
    {
        ADD_FAILURE() << path << " holds " << bytes.size() << " bytes, not a whole number of float32 values";
        return {};
    }

    std::vector<float> values (bytes.size() / 4);
    for (std::size_t i = 0; i < values.size(); ++i)
    {
        // Builds each value from its four bytes in little-endian order, so the result does not
        // depend on the host byte order: bytes 00 00 80 3F give bits 0x3F800000, which is 1.0f.
        const std::uint32_t bits = (std::uint32_t) bytes[4 * i] | ((std::uint32_t) bytes[4 * i + 1] << 8)
                                   | ((std::uint32_t) bytes[4 * i + 2] << 16) | ((std::uint32_t) bytes[4 * i + 3] << 24);
        // memcpy moves the bit pattern into the float unchanged, without casting pointers between
        // types.
        std::memcpy (&values[i], &bits, sizeof (float));
    }
    return values;
}

nlohmann::json readModelFile (const std::string& path)
{
    std::ifstream file (path);
    if (! file)
    {
        ADD_FAILURE() << "missing model file " << path;
        // A default-constructed json is null, which the caller's ASSERT_FALSE (document.is_null())
        // turns into a stopped test.
        return {};
    }
    return nlohmann::json::parse (file);
}

class ProfileFiles : public ::testing::TestWithParam<const char*>
{
};

TEST_P (ProfileFiles, LoadsAsA2FastModelAndMatchesTheExpectedOutput)
{
    const std::string name = GetParam();
    const auto document = readModelFile (modelPath (name));
    ASSERT_FALSE (document.is_null());

    const auto input = readFloat32File (fixturePath ("input.f32"));
    ASSERT_EQ (input.size(), kInputSamples) << "input.f32 must hold 8192 float32 values";
    const auto expected = readFloat32File (fixturePath (name + ".expected.f32"));
    ASSERT_EQ (expected.size(), kInputSamples) << name << ".expected.f32 must hold 8192 float32 values";

    // The next assertion checks that the generic loader gave back the fast 3-channel model, not
    // just some working model.
    auto model = nam::get_dsp (document);
    ASSERT_NE (model, nullptr);
    ASSERT_EQ (nam::wavenet::a2_fast::a2FastChannelCount (*model), 3) << name << " was not routed to the fast 3-channel model";

    model->SetMaxBufferSize ((int) kInputSamples);
    std::vector<double> samples (input.begin(), input.end());
    // With one block size equal to the signal length, runInBlocks makes a single out-of-place
    // call, which the SetMaxBufferSize above allows.
    const auto output = a2test::runInBlocks (*model, samples, { (int) kInputSamples });

    double worst = 0.0;
    std::size_t worstIndex = 0;
    for (std::size_t i = 0; i < kInputSamples; ++i)
    {
        const double error = std::abs (output[i] - (double) expected[i]);
        // Written as a negated comparison so that a NaN error, for which every comparison is
        // false, is taken as a new worst instead of being passed over.
        if (! (error <= worst))
        {
            worst = error;
            worstIndex = i;
        }
    }
    // The expected file allows a small absolute tolerance, while the comparison with the plain
    // reference below must match exactly.
    EXPECT_LE (worst, 1e-4) << name << ": worst at sample " << worstIndex << ", " << output[worstIndex] << " vs expected "
                            << expected[worstIndex];

    // The plain reference on the file's own weights agrees bit for bit.
    std::vector<float> weights;
    // Reads the file's own weights as float, so both implementations run on the same values.
    for (const auto& w : document.at ("weights"))
        weights.push_back (w.get<float>());
    const auto reference = a2ref::run (3, weights, input);
    for (std::size_t i = 0; i < kInputSamples; ++i)
        ASSERT_TRUE (a2test::sameBits ((float) output[i], reference[i])) << name << ", sample " << i;
}

// One instance per built-in profile, named after the profile, so a failure names the profile that
// failed.
INSTANTIATE_TEST_SUITE_P (BuiltIn, ProfileFiles, ::testing::ValuesIn (kProfiles),
                          [] (const ::testing::TestParamInfo<const char*>& param) { return std::string (param.param); });
} // namespace
