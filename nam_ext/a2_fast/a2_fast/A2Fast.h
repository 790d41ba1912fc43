#pragma once

// Fast inference for WaveNet models of the one fixed shape that every built-in
// profile uses (the "A2" shape), and the "WaveNet" architecture parser that
// routes such configurations to it.
//
// parseWaveNetConfig is the parser registered under "WaveNet":
//   slimmable WaveNet configurations -> the model library's slimmable parser;
//   A2-shaped configurations        -> the specialised 3- or 8-channel model;
//   everything else                 -> the library's general WaveNet reader.

#include "nam/dsp.h"
#include "nam/model_config.h"

#include <nlohmann/json.hpp>

#include <array>
#include <memory>

namespace nam::wavenet::a2_fast
{
constexpr int kA2LayerCount = 23;

// Kernel size and dilation of each of the 23 layers of the A2 shape.
constexpr std::array<int, kA2LayerCount> kA2KernelSizes { 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6,
                                                          15, 15,
                                                          6, 6, 6, 6, 6, 6, 6 };
constexpr std::array<int, kA2LayerCount> kA2Dilations { 1, 3, 7, 17, 41, 101, 239, 1, 3, 7, 17, 41, 101, 239,
                                                        1, 13,
                                                        1, 3, 7, 17, 41, 101, 239 };

// Negative slope of every layer's LeakyReLU, and how far a file's slope may be
// from it.
constexpr float kA2LeakySlope = 0.01f;
constexpr float kA2SlopeTolerance = 1e-7f;

// The head: one output channel, kernel size 16, dilation 1.
constexpr int kA2HeadKernelSize = 16;

// Largest value nextPowerOfTwo accepts: the largest power of two an int holds.
constexpr int kA2MaxPowerOfTwo = 1 << 30;

// The "WaveNet" parser (a nam::ConfigParserFunction). Exceptions of the
// slimmable parser, the shape test and the general reader pass through.
std::unique_ptr<nam::ModelConfig> parseWaveNetConfig (const nlohmann::json& config, double sampleRate);

// True when the configuration has the A2 shape; then writes its stream channel
// count (3 or 8) through channels unless it is null. Writes nothing otherwise.
// Throws nlohmann::json::type_error (302, 306) for members of a kind that the
// test's reads cannot convert.
bool matchesA2Shape (const nlohmann::json& config, int* channels);

// An A2 model configuration, or std::runtime_error when the configuration does
// not have the A2 shape. The sample rate is not used.
std::unique_ptr<nam::ModelConfig> create_a2_fast_config (const nlohmann::json& config, double sampleRate);

// Whether member key of the layer array is absent or an inactive block
// (null, false, or an object whose "active" is absent or false).
bool isInactiveBlock (const nlohmann::json& layerArray, const char* key);

// Whether value is an array of nulls only (an empty array counts).
bool allEntriesNull (const nlohmann::json& value);

// Whether value is an array of strings "none" only (an empty array counts).
bool allEntriesNone (const nlohmann::json& value);

// |a - b| <= kA2SlopeTolerance in single precision; false for NaN.
bool nearlyEqual (float a, float b);

// Smallest power of two >= n (1 for n <= 1). Throws std::length_error for
// n > kA2MaxPowerOfTwo, whose answer an int cannot hold.
int nextPowerOfTwo (int n);

// Stream channel count of a configuration made by create_a2_fast_config or of
// a model that it built (3 or 8); 0 for any other configuration or model.
int a2FastChannelCount (const nam::ModelConfig& config) noexcept;
int a2FastChannelCount (const nam::DSP& model) noexcept;
} // namespace nam::wavenet::a2_fast
