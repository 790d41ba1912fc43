// nam-run: loads a model file, runs a WAV file through it and writes the
// result; prints the architecture, the weight count and the time per sample.
//
//   nam-run <model.nam> <input.wav> <output.wav> [--block N] [--size S]
//           [--no-prewarm] [--float] [--general-wavenet]
//
// Channel 0 of the input is processed (other channels are ignored, with a
// note). The output has the input's rate and sample format unless --float
// asks for 32-bit float. The model is reset to the file's rate with blocks of
// N frames (default 512) and prewarmed unless --no-prewarm; --size sets the
// size of a slimmable model (0 smallest .. 1 full). --general-wavenet reads
// "WaveNet" files with the library's general reader instead of the fast A2
// path, to compare the two by hand.

#include "WavFile.h"

#include "a2_fast/A2Fast.h"
#include "nam/model_config.h"
#include "nam/slimmable.h"
#include "nam/wavenet.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <string>

namespace
{
int usage()
{
    std::cerr << "usage: nam-run <model.nam> <input.wav> <output.wav> [--block N] [--size S] [--no-prewarm] [--float]"
                 " [--general-wavenet]\n";
    return 2;
}

// The "WaveNet" entry is the fast A2 path's parser, which hands everything
// that is not A2-shaped to the library's general reader. Its own registration
// object enters it when its object file is linked, which referencing the
// parser here guarantees; enter it explicitly as well in case that failed.
void registerArchitectures (bool generalWaveNet)
{
    auto& registry = nam::configParserRegistry();
    if (generalWaveNet)
        registry.registerOrReplaceConfigParser ("WaveNet", [] (const nlohmann::json& config, double sampleRate)
        {
            return std::unique_ptr<nam::ModelConfig> (
                std::make_unique<nam::wavenet::WaveNetConfig> (nam::wavenet::parseFullWaveNetConfig (config, sampleRate)));
        });
    if (! registry.has ("WaveNet"))
        registry.registerConfigParser ("WaveNet", nam::wavenet::a2_fast::parseWaveNetConfig);
    if (! registry.has ("SlimmableWavenet"))
        registry.registerConfigParser ("SlimmableWavenet", nam::parseSlimmableWavenetConfig);
}

bool parseNumber (const char* text, double& value)
{
    char* end = nullptr;
    value = std::strtod (text, &end);
    return end != text && *end == '\0' && std::isfinite (value);
}
} // namespace

int main (int argc, char** argv)
{
    if (argc < 4)
        return usage();

    const std::string modelPath = argv[1], inputPath = argv[2], outputPath = argv[3];
    int blockSize = 512;
    double slimmableSize = -1.0;
    bool prewarm = true, forceFloat = false, generalWaveNet = false;

    for (int i = 4; i < argc; ++i)
    {
        const std::string option = argv[i];
        double value = 0.0;
        if (option == "--block" && i + 1 < argc && parseNumber (argv[i + 1], value) && value >= 1 && value <= 1 << 20)
            blockSize = (int) value, ++i;
        else if (option == "--size" && i + 1 < argc && parseNumber (argv[i + 1], value))
            slimmableSize = value, ++i;
        else if (option == "--no-prewarm")
            prewarm = false;
        else if (option == "--float")
            forceFloat = true;
        else if (option == "--general-wavenet")
            generalWaveNet = true;
        else
            return usage();
    }

    try
    {
        registerArchitectures (generalWaveNet);

        std::ifstream modelFile (modelPath);
        if (! modelFile)
            throw std::runtime_error ("nam-run: cannot open '" + modelPath + "'");
        nlohmann::json document;
        try
        {
            document = nlohmann::json::parse (modelFile);
        }
        catch (const nlohmann::json::exception& e)
        {
            throw std::runtime_error ("nam-run: '" + modelPath + "' is not valid JSON: " + e.what());
        }

        auto input = namrun::readWav (inputPath);
        if (input.truncated)
            std::cerr << "note: the input's data chunk is shorter than its header says; using what is there\n";
        if (input.channels > 1)
            std::cerr << "note: the input has " << input.channels << " channels; processing channel 0 only\n";

        const auto loadStart = std::chrono::steady_clock::now();
        auto model = nam::get_dsp (document, false);
        const double loadSeconds = std::chrono::duration<double> (std::chrono::steady_clock::now() - loadStart).count();

        if (slimmableSize >= 0.0)
        {
            if (auto* slimmable = dynamic_cast<nam::SlimmableModel*> (model.get()))
                slimmable->SetSlimmableSize (slimmableSize);
            else
                std::cerr << "note: the model is not slimmable; --size ignored\n";
        }

        if (model->GetExpectedSampleRate() > 0.0 && model->GetExpectedSampleRate() != (double) input.sampleRate)
            std::cerr << "note: the model expects " << model->GetExpectedSampleRate() << " Hz and the input is "
                      << input.sampleRate << " Hz; nam-run does not resample\n";
        model->Reset ((double) input.sampleRate, blockSize);
        if (prewarm)
            model->prewarm();

        std::vector<double> samples = input.samples[0];
        const auto start = std::chrono::steady_clock::now();
        for (size_t done = 0; done < samples.size(); done += (size_t) blockSize)
        {
            double* channel = samples.data() + done;
            model->process (&channel, &channel, (int) std::min<size_t> ((size_t) blockSize, samples.size() - done));
        }
        const double seconds = std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count();

        const size_t count = samples.size();
        namrun::WavData output;
        output.sampleRate = input.sampleRate;
        output.format = forceFloat ? namrun::SampleFormat::Float32 : input.format;
        output.samples = { std::move (samples) };
        namrun::writeWav (outputPath, output);

        const auto& weights = document.at ("weights");
        const double perSample = count == 0 ? 0.0 : seconds / (double) count;
        std::printf ("architecture:      %s%s\n", document.value ("architecture", std::string ("?")).c_str(),
                     generalWaveNet ? " (general WaveNet reader)" : "");
        std::printf ("version:           %s\n", document.value ("version", std::string ("?")).c_str());
        std::printf ("weights:           %zu\n", weights.is_array() ? weights.size() : (size_t) 0);
        std::printf ("model rate:        %.0f Hz (file %d Hz)\n", model->GetExpectedSampleRate(), input.sampleRate);
        std::printf ("receptive field:   %d samples\n", model->PrewarmSamples());
        std::printf ("load time:         %.1f ms\n", 1e3 * loadSeconds);
        std::printf ("samples:           %zu in blocks of %d\n", count, blockSize);
        std::printf ("time per sample:   %.1f ns (%.3f x real time)\n", 1e9 * perSample, perSample * input.sampleRate);
        if (model->HasLoudness())
            std::printf ("loudness:          %.2f dB\n", model->GetLoudness());
        return 0;
    }
    catch (const std::exception& e)
    {
        std::cerr << e.what() << "\n";
        return 1;
    }
}
