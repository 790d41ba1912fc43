// Recognition of the A2 shape in a "WaveNet" configuration, and the small
// helpers it uses.
//
// Every member is read through nlohmann::json's own value(key, default), so a
// member of a kind the read cannot convert throws the library's type_error
// (302), and a read on a layer array that is not an object throws 306.
// Integer members are range-checked first (integerRead). The
// conditions run in a fixed order and stop at the first one that fails, so a
// malformed member after that point is never read.

#include "a2_fast/A2Fast.h"

#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string>

namespace nam::wavenet::a2_fast
{
namespace
{
using json = nlohmann::json;

// A JSON number as an int: floating-point values truncated, as the library
// reads them. Nothing when the number lies outside the int range (a
// floating-point 1e10, an integer 2^32 + 3): such a number is never wrapped
// or truncated into a value it does not have.
std::optional<int> intValueOf (const json& number)
{
    constexpr double lowest = (double) std::numeric_limits<int>::min();
    constexpr double highest = (double) std::numeric_limits<int>::max();

    if (number.is_number_float())
    {
        const double v = std::trunc (number.get<double>());
        if (! (v >= lowest && v <= highest)) // NaN too
            return std::nullopt;
        return (int) v;
    }

    if (number.is_number_unsigned())
    {
        const auto v = number.get<std::uint64_t>();
        if (v > (std::uint64_t) highest)
            return std::nullopt;
        return (int) v;
    }

    const auto v = number.get<std::int64_t>();
    if (v < (std::int64_t) lowest || v > (std::int64_t) highest)
        return std::nullopt;
    return (int) v;
}

// Integer read: json's value(key, fallback) as an int, except that a number
// outside the int range gives no value (intValueOf); such a member never
// matches. Other kinds keep the library's behaviour: a boolean reads 0 or 1,
// null, strings, arrays and objects throw 302, and a read on a value that is
// not an object throws 306.
std::optional<int> integerRead (const json& object, const char* key, int fallback)
{
    if (object.is_object())
    {
        const auto it = object.find (key);

        if (it != object.end() && it->is_number() && ! intValueOf (*it))
            return std::nullopt;
    }

    return object.value (key, fallback);
}

// Absent, or present with the JSON null.
bool isAbsentOrNull (const json& object, const char* key)
{
    const auto it = object.find (key);
    return it == object.end() || it->is_null();
}

// "kernel_sizes" / "dilations": an array of 23 JSON integers equal to the table.
// A floating-point 6.0 does not count as 6: the files write integers. An
// entry outside the int range never matches (intValueOf).
bool matchesIntegerTable (const json& layerArray, const char* key, const std::array<int, kA2LayerCount>& table)
{
    const auto it = layerArray.find (key);
    if (it == layerArray.end() || ! it->is_array() || it->size() != table.size())
        return false;

    for (std::size_t i = 0; i < table.size(); ++i)
    {
        const auto& entry = (*it)[i];
        if (! entry.is_number_integer())
            return false;

        const auto value = intValueOf (entry);
        if (! value || *value != table[i])
            return false;
    }
    return true;
}

bool matchesActivations (const json& layerArray)
{
    const auto it = layerArray.find ("activation");
    if (it == layerArray.end() || ! it->is_array() || it->size() != (std::size_t) kA2LayerCount)
        return false;

    for (const auto& entry : *it)
    {
        if (! entry.is_object())
            return false;
        if (entry.value ("type", std::string()) != "LeakyReLU")
            return false;
        if (! nearlyEqual (entry.value ("negative_slope", 0.0f), kA2LeakySlope))
            return false;
    }
    return true;
}

// "gating_mode" / "secondary_activation": absent, null, or 23 entries of which
// every one satisfies the predicate.
template <typename Predicate>
bool isAbsentNullOrAll23 (const json& layerArray, const char* key, Predicate allEntries)
{
    const auto it = layerArray.find (key);
    if (it == layerArray.end() || it->is_null())
        return true;
    return it->is_array() && allEntries (*it) && it->size() == (std::size_t) kA2LayerCount;
}

bool matchesHead (const json& layerArray)
{
    const auto it = layerArray.find ("head");
    if (it == layerArray.end() || ! it->is_object())
        return false;

    const auto& head = *it;
    return integerRead (head, "out_channels", 0) == 1
        && integerRead (head, "kernel_size", 0) == kA2HeadKernelSize
        && integerRead (head, "head_dilation", 1) == 1
        && head.value ("bias", false);
}

constexpr const char* kFilmKeys[] = { "conv_pre_film",         "conv_post_film",
                                      "input_mixin_pre_film",  "input_mixin_post_film",
                                      "activation_pre_film",   "activation_post_film",
                                      "layer1x1_post_film",    "head1x1_post_film" };
} // namespace

bool isInactiveBlock (const nlohmann::json& layerArray, const char* key)
{
    const auto it = layerArray.find (key);
    if (it == layerArray.end() || it->is_null())
        return true;
    if (it->is_boolean())
        return ! it->get<bool>();
    if (it->is_object())
        return ! it->value ("active", false);
    return false;
}

bool allEntriesNull (const nlohmann::json& value)
{
    if (! value.is_array())
        return false;
    for (const auto& entry : value)
        if (! entry.is_null())
            return false;
    return true;
}

bool allEntriesNone (const nlohmann::json& value)
{
    if (! value.is_array())
        return false;
    for (const auto& entry : value)
        if (! entry.is_string() || entry.get_ref<const std::string&>() != "none")
            return false;
    return true;
}

bool nearlyEqual (float a, float b)
{
    const float difference = a - b;
    return std::fabs (difference) <= kA2SlopeTolerance; // false when either is NaN
}

int nextPowerOfTwo (int n)
{
    // Doubling past 2^30 would overflow an int; refuse instead of looping forever.
    if (n > kA2MaxPowerOfTwo)
        throw std::length_error ("nextPowerOfTwo: " + std::to_string (n) + " is larger than 2^30");

    int r = 1;
    while (r < n)
        r *= 2;
    return r;
}

bool matchesA2Shape (const nlohmann::json& config, int* channels)
{
    // The configuration object.
    if (! config.is_object())
        return false;
    {
        const auto layers = config.find ("layers");
        if (layers == config.end() || ! layers->is_array() || layers->size() != 1)
            return false;
    }
    if (! isAbsentOrNull (config, "head"))
        return false;
    if (! isAbsentOrNull (config, "condition_dsp"))
        return false;
    {
        const auto headScale = config.find ("head_scale");
        if (headScale == config.end() || ! headScale->is_number())
            return false;
    }
    if (integerRead (config, "in_channels", 1) != 1)
        return false;

    // The single layer array. Its first read throws 306 when it is not an object.
    const auto& layerArray = config.at ("layers").at (0);

    if (integerRead (layerArray, "input_size", 0) != 1)
        return false;
    if (integerRead (layerArray, "condition_size", 0) != 1)
        return false;

    const auto streamChannels = integerRead (layerArray, "channels", 0);
    const auto bottleneck = integerRead (layerArray, "bottleneck", 0);
    if (! streamChannels || ! bottleneck)
        return false;
    if (*streamChannels != *bottleneck || (*streamChannels != 3 && *streamChannels != 8))
        return false;

    if (! matchesIntegerTable (layerArray, "kernel_sizes", kA2KernelSizes))
        return false;
    if (! matchesIntegerTable (layerArray, "dilations", kA2Dilations))
        return false;
    if (! matchesActivations (layerArray))
        return false;
    if (! isAbsentNullOrAll23 (layerArray, "gating_mode", allEntriesNone))
        return false;
    {
        const auto gated = layerArray.find ("gated");
        if (gated != layerArray.end() && gated->is_boolean() && gated->get<bool>())
            return false;
    }
    if (! isAbsentNullOrAll23 (layerArray, "secondary_activation", allEntriesNull))
        return false;
    {
        const auto head1x1 = layerArray.find ("head1x1");
        if (head1x1 != layerArray.end() && head1x1->is_object() && head1x1->value ("active", false))
            return false;
    }
    {
        const auto layer1x1 = layerArray.find ("layer1x1");
        if (layer1x1 == layerArray.end() || ! layer1x1->is_object())
            return false;
        if (! layer1x1->value ("active", false))
            return false;
        if (integerRead (*layer1x1, "groups", 1) != 1)
            return false;
    }
    if (! matchesHead (layerArray))
        return false;
    for (const char* key : kFilmKeys)
        if (! isInactiveBlock (layerArray, key))
            return false;
    if (integerRead (layerArray, "groups_input", 1) != 1)
        return false;
    if (integerRead (layerArray, "groups_input_mixin", 1) != 1)
        return false;
    if (! isAbsentOrNull (layerArray, "slimmable"))
        return false;

    if (channels != nullptr)
        *channels = *streamChannels;
    return true;
}
} // namespace nam::wavenet::a2_fast
