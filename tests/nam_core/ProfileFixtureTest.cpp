// The built-in profiles read by the general WaveNet reader reproduce the
// reference outputs recorded with them (from zero history). Skipped while
// the model files are not in the tree.

#include "NamTestSupport.h"

#include "nam/wavenet.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>

namespace
{
// Checks that models read through the general WaveNet parser reproduce recorded reference outputs.
// A shared input and one expected output per profile are raw float files, each matched by name to
// a .nam model document. Each model is built with prewarm off, reset for 512-sample blocks at 48
// kHz and run over the input in blocks of 512. The test skips when the input or the model folder
// is missing, or when no fixture matches a model.
std::vector<float> readFloats (const std::filesystem::path& path)
{
    std::ifstream in (path, std::ios::binary);
    // Reads the whole file; a file that cannot be opened gives no bytes and so an empty vector,
    // and trailing bytes short of four are dropped.
    std::vector<char> bytes ((std::istreambuf_iterator<char> (in)), std::istreambuf_iterator<char>());
    std::vector<float> values (bytes.size() / 4);
    std::memcpy (values.data(), bytes.data(), values.size() * 4);
    return values;
}

TEST (BuiltInProfiles, GeneralReaderReproducesTheRecordedOutputs)
{
    const std::filesystem::path fixtures = std::filesystem::path (VELTRAMOND_FIXTURE_DIR) / "profiles";
    const std::filesystem::path models = std::filesystem::path (VELTRAMOND_SOURCE_DIR) / "engine" / "resources" / "models";
    const auto input = readFloats (fixtures / "input.f32");
    if (input.empty() || ! std::filesystem::is_directory (models))
        GTEST_SKIP() << "profile fixtures or model files are not present";

    int checked = 0;
    for (const auto& entry : std::filesystem::directory_iterator (fixtures))
    {
        const auto file = entry.path().filename().string();
        const auto suffix = std::string (".expected.f32");
        // Only names longer than .expected.f32 that end with it count as fixtures, so input.f32 is
        // skipped.
        if (file.size() <= suffix.size() || file.compare (file.size() - suffix.size(), suffix.size(), suffix) != 0)
            continue;
        const auto name = file.substr (0, file.size() - suffix.size());
        std::ifstream modelFile (models / (name + ".nam"));
        if (! modelFile)
            continue;
        SCOPED_TRACE (name);

        const auto document = nlohmann::json::parse (modelFile);
        auto model = nam::wavenet::parseFullWaveNetConfig (document.at ("config"), 48000.0)
                         .create (document.at ("weights").get<std::vector<float>>(), 48000.0);
        // Prewarm off keeps the run starting from the zero history the references were recorded
        // with.
        model->SetPrewarmOnReset (false);
        model->Reset (48000.0, 512);
        const auto y = namtest::runInBlocks (*model, namtest::toDouble (input), { 512 });
        const auto expected = namtest::toDouble (readFloats (entry.path()));
        ASSERT_EQ (expected.size(), y.size());
        // The bound scales with the reference peak but never drops below 1e-4: a peak of 3 allows
        // 3e-4.
        EXPECT_LT (namtest::maxAbsDifference (y, expected), 1e-4 * std::max (1.0, namtest::maxAbs (expected)));
        ++checked;
    }
    if (checked == 0)
        GTEST_SKIP() << "no model file matches a fixture";
}
} // namespace
