/*
 * Parses activation names and objects into ActivationSpec values and applies them to one value or
 * to a block of floats. Tanh becomes the fast approximation only when resolveForBuild runs while
 * the process-wide atomic flag is set, so a model that stores its resolved spec is unaffected by
 * later toggles. kNamedKinds is the one name table, used for parsing and for kindName.
 */
#include "nam/activations.h"

#include <Eigen/Core>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <stdexcept>

namespace nam::activations
{
namespace
{
// Starts off, so Tanh stays exact until enable_fast_tanh() is called.
std::atomic<bool> fastTanh { false };

struct NamedKind
{
    const char* name;
    Kind kind;
};

// Names match exactly and case-sensitively; both lookups scan this table in order.
constexpr NamedKind kNamedKinds[] = {
    { "Identity", Kind::Identity },   { "Tanh", Kind::Tanh },       { "Fasttanh", Kind::Fasttanh },
    { "ReLU", Kind::ReLU },           { "LeakyReLU", Kind::LeakyReLU }, { "Sigmoid", Kind::Sigmoid },
    { "Hardtanh", Kind::Hardtanh },   { "Softsign", Kind::Softsign },
};

Kind kindFromName (const std::string& name)
{
    for (const auto& entry : kNamedKinds)
        if (name == entry.name)
            return entry.kind;
    throw std::runtime_error ("Activation: unknown activation '" + name + "'");
}

// An absent key or a JSON null gives the fallback; a non-number or non-finite number throws. The
// value is read as double and narrowed to float.
float readFloat (const nlohmann::json& object, const char* key, float fallback)
{
    const auto it = object.find (key);
    if (it == object.end() || it->is_null())
        return fallback;
    if (! it->is_number())
        throw std::runtime_error (std::string ("Activation: \"") + key + "\" is not a number");
    const auto value = it->get<double>();
    if (! std::isfinite (value))
        throw std::runtime_error (std::string ("Activation: \"") + key + "\" is not finite");
    return (float) value;
}

inline float sigmoid (float x) noexcept { return 1.0f / (1.0f + std::exp (-x)); }
} // namespace

void Activation::enable_fast_tanh() { fastTanh.store (true); }
void Activation::disable_fast_tanh() { fastTanh.store (false); }
bool Activation::fast_tanh_enabled() { return fastTanh.load(); }

ActivationSpec parseActivation (const nlohmann::json& value)
{
    ActivationSpec spec;

    // A bare name keeps every parameter at its default, so "LeakyReLU" gets slope 0.01.
    if (value.is_string())
    {
        spec.kind = kindFromName (value.get<std::string>());
        return spec;
    }

    if (! value.is_object())
        throw std::runtime_error ("Activation: expected a name or an object, got " + std::string (value.type_name()));

    const auto type = value.find ("type");
    if (type == value.end() || ! type->is_string())
        throw std::runtime_error ("Activation: object without a \"type\" name");

    spec.kind = kindFromName (type->get<std::string>());
    // All three parameters are read whatever the kind, so a malformed "min_val" throws even on a
    // LeakyReLU; unused ones are stored and ignored.
    spec.negativeSlope = readFloat (value, "negative_slope", spec.negativeSlope);
    spec.minValue = readFloat (value, "min_val", spec.minValue);
    spec.maxValue = readFloat (value, "max_val", spec.maxValue);

    // Equal bounds are allowed and give a constant output.
    if (spec.kind == Kind::Hardtanh && ! (spec.minValue <= spec.maxValue))
        throw std::runtime_error ("Activation: Hardtanh \"min_val\" is above \"max_val\"");

    return spec;
}

ActivationSpec resolveForBuild (ActivationSpec spec)
{
    // The flag is read at this call, not when the spec was parsed.
    if (spec.kind == Kind::Tanh && fastTanh.load())
        spec.kind = Kind::Fasttanh;
    return spec;
}

// Inputs beyond the clamp all give the clamp's value, e.g. fast_tanh(10) equals fast_tanh(4.97f);
// the final clamp keeps rounding inside [-1, 1].
float fast_tanh (float x) noexcept
{
    // NaN fails both comparisons and passes through the rational unchanged.
    const float xc = x > kFastTanhClamp ? kFastTanhClamp : (x < -kFastTanhClamp ? -kFastTanhClamp : x);
    const float x2 = xc * xc;
    const float numerator = xc * (135135.0f + x2 * (17325.0f + x2 * (378.0f + x2)));
    const float denominator = 135135.0f + x2 * (62370.0f + x2 * (3150.0f + x2 * 28.0f));
    const float y = numerator / denominator;
    return y > 1.0f ? 1.0f : (y < -1.0f ? -1.0f : y);
}

float applyScalar (const ActivationSpec& spec, float x) noexcept
{
    switch (spec.kind)
    {
        case Kind::Identity: return x;
        case Kind::Tanh: return std::tanh (x);
        case Kind::Fasttanh: return fast_tanh (x);
        // NaN fails x < 0 and comes back unchanged, here and for LeakyReLU.
        case Kind::ReLU: return x < 0.0f ? 0.0f : x;
        case Kind::LeakyReLU: return x < 0.0f ? spec.negativeSlope * x : x;
        case Kind::Sigmoid: return sigmoid (x);
        case Kind::Hardtanh: return x < spec.minValue ? spec.minValue : (x > spec.maxValue ? spec.maxValue : x);
        case Kind::Softsign: return x / (1.0f + std::fabs (x));
    }
    return x;
}

void apply (const ActivationSpec& spec, float* data, int count) noexcept
{
    // One switch per block; Eigen's vectorised tanh and exp do the smooth
    // functions (within a few float ulps of std::tanh / std::exp).
    Eigen::Map<Eigen::ArrayXf> x (data, count);
    switch (spec.kind)
    {
        case Kind::Identity: return;
        case Kind::Tanh: x = x.tanh(); return;
        case Kind::Fasttanh: for (int i = 0; i < count; ++i) data[i] = fast_tanh (data[i]); return;
        case Kind::ReLU: for (int i = 0; i < count; ++i) data[i] = data[i] < 0.0f ? 0.0f : data[i]; return;
        case Kind::LeakyReLU:
        {
            const float slope = spec.negativeSlope;
            for (int i = 0; i < count; ++i)
                data[i] = data[i] < 0.0f ? slope * data[i] : data[i];
            return;
        }
        // For x = -100, exp(100) overflows float to infinity and the result is 0.
        case Kind::Sigmoid: x = (1.0f + (-x).exp()).inverse(); return;
        // These reuse applyScalar, so block and scalar results agree exactly.
        case Kind::Hardtanh:
        case Kind::Softsign:
            for (int i = 0; i < count; ++i)
                data[i] = applyScalar (spec, data[i]);
            return;
    }
}

// Returns the spelling parseActivation accepts; "?" only for a value outside the enumerators.
std::string kindName (Kind kind)
{
    for (const auto& entry : kNamedKinds)
        if (entry.kind == kind)
            return entry.name;
    return "?";
}
} // namespace nam::activations
