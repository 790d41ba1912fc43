#pragma once

// Element-wise activation functions of the model architectures.
//
// An activation is described by a small value (ActivationSpec) so that parsed
// configurations stay copyable; models apply it to a block of floats.
//
// Fasttanh: a clamped odd rational approximation of tanh,
//   fast_tanh(x) = x (135135 + 17325 x^2 + 378 x^4 + x^6)
//                  / (135135 + 62370 x^2 + 3150 x^4 + 28 x^6),
// with x clamped to [-kFastTanhClamp, kFastTanhClamp] and the result clamped
// to [-1, 1]. Its absolute error against std::tanh is below kFastTanhMaxError
// for every finite float (checked by the tests over a dense grid); NaN stays NaN.

#include <nlohmann/json_fwd.hpp>

#include <string>

namespace nam::activations
{
class Activation
{
public:
    // Makes every "Tanh" activation built afterwards use the library's fast
    // approximation. Idempotent and thread-safe. Models already built keep
    // the activation they were built with.
    static void enable_fast_tanh();
    static void disable_fast_tanh();
    static bool fast_tanh_enabled();
};

enum class Kind
{
    Identity,
    Tanh,
    Fasttanh,
    ReLU,
    LeakyReLU,
    Sigmoid,
    Hardtanh,
    Softsign
};

struct ActivationSpec
{
    Kind kind = Kind::Identity;
    float negativeSlope = 0.01f; // LeakyReLU
    float minValue = -1.0f;      // Hardtanh
    float maxValue = 1.0f;       // Hardtanh
};

constexpr float kFastTanhClamp = 4.97f;
constexpr float kFastTanhMaxError = 1.0e-4f;

// Reads an activation given as a name ("Tanh") or an object
// ({"type": "LeakyReLU", "negative_slope": 0.2}). Throws std::runtime_error
// "Activation: ..." for unknown names and malformed values.
ActivationSpec parseActivation (const nlohmann::json& value);

// The activation a model built now uses: "Tanh" becomes "Fasttanh" while the
// fast approximation is enabled.
ActivationSpec resolveForBuild (ActivationSpec spec);

float fast_tanh (float x) noexcept;
float applyScalar (const ActivationSpec& spec, float x) noexcept;
void apply (const ActivationSpec& spec, float* data, int count) noexcept;

std::string kindName (Kind kind);
} // namespace nam::activations
