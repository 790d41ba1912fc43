/*
 * Implements the helpers that the architectures share. BlockModel splits each process() call into
 * pieces no longer than its sized block, and it sizes the subclass through allocate(). History
 * stores frames in one linear buffer behind a fixed look-back, copying the look-back to the front
 * only when the buffer is full. WeightReader hands out weights in stream order. The JSON readers
 * turn missing or mistyped values into runtime_error texts that begin with the owner.
 * ParserRegistration enters a parser under its name when the library loads.
 */
#include "model_support.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <stdexcept>

namespace nam::detail
{
void BlockModel::process (double** input, double** output, int numFrames)
{
    // No frames or a null channel pointer leaves the output untouched.
    if (numFrames <= 0 || input == nullptr || output == nullptr || input[0] == nullptr || output[0] == nullptr)
        return;

    // The only allocation process() can cause: first use of a model that was never sized.
    if (mMaxBufferSize <= 0)
        SetMaxBufferSize (4096);

    // Only channel 0 is read and written.
    const double* in = input[0];
    double* out = output[0];

    for (int done = 0; done < numFrames;)
    {
        // With 512-frame blocks, a call of 1300 frames runs pieces of 512, 512 and 276.
        const int n = std::min (blockFrames, numFrames - done);
        processBlock (in + done, out + done, n);
        done += n;
    }
}

void BlockModel::SetMaxBufferSize (int maxBufferSize)
{
    DSP::SetMaxBufferSize (maxBufferSize);
    // A size of 0 gives 1-frame blocks, and 100000 is capped to 8192.
    blockFrames = std::clamp (mMaxBufferSize, 1, kMaxBlockFrames);
    // allocate() also clears the subclass's state, so every call here starts the signal afresh.
    allocate (blockFrames);
}

void History::setSize (int channels, int lookBackFrames, int maxFrames)
{
    lookBack = lookBackFrames;
    // Room for a few blocks (and at least twice the look-back) after the
    // look-back, so the rewind copy is rare.
    const Eigen::Index room = std::max<Eigen::Index> ({ 2 * (Eigen::Index) maxFrames, 2 * lookBack, 256 });
    buffer.setZero (channels, lookBack + room);
    clear();
}

void History::clear() noexcept
{
    buffer.setZero();
    // Position starts just after lookBack zero columns, so delayed reads of the first block see
    // silence.
    position = lookBack;
    lastWritten = 0;
}

void History::rewind() noexcept
{
    // Keep the frames that later blocks can still reach (the ranges may
    // overlap).
    if (lookBack > 0)
        for (Eigen::Index r = 0; r < buffer.rows(); ++r)
            std::memmove (&buffer (r, 0), &buffer (r, position - lookBack), (size_t) lookBack * sizeof (float));
    // The next write lands right after the kept frames, which keeps frames(delay, n) continuous
    // across the rewind.
    position = lookBack;
}

Eigen::MatrixXf WeightReader::matrix (int rows, int cols)
{
    // Row-major in the stream: m(r, c) takes weight r * cols + c counted from where the reader
    // stood.
    Eigen::MatrixXf m (rows, cols);
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < cols; ++c)
            m (r, c) = next();
    return m;
}

Eigen::VectorXf WeightReader::vector (int size)
{
    Eigen::VectorXf v (size);
    for (int i = 0; i < size; ++i)
        v (i) = next();
    return v;
}

void checkWeightCount (const std::string& owner, size_t expected, size_t actual)
{
    if (expected != actual)
        throw std::runtime_error (owner + ": expected " + std::to_string (expected) + " weights, got " + std::to_string (actual));
}

void checkFiniteWeights (const std::string& owner, const std::vector<float>& weights)
{
    for (size_t i = 0; i < weights.size(); ++i)
        if (! std::isfinite (weights[i]))
            throw std::runtime_error (owner + ": weight " + std::to_string (i) + " is not finite");
}

void requireObject (const nlohmann::json& value, const std::string& owner, const std::string& what)
{
    if (! value.is_object())
        throw std::runtime_error (owner + ": " + what + " is not a JSON object");
}

bool hasValue (const nlohmann::json& object, const char* key)
{
    const auto it = object.find (key);
    return it != object.end() && ! it->is_null();
}

int intFromValue (const nlohmann::json& value, const std::string& owner, const std::string& what)
{
    if (value.is_number_integer())
    {
        const auto v = value.get<long long>();
        // Integers outside ±2^30 are refused.
        if (v < -(1LL << 30) || v > (1LL << 30))
            throw std::runtime_error (owner + ": " + what + " is out of range");
        return (int) v;
    }
    if (value.is_number_float())
    {
        const auto v = value.get<double>();
        // A float is accepted only when it is a whole number within the same bound: 3.0 gives 3,
        // while 3.5 and NaN throw.
        if (std::isfinite (v) && v == std::floor (v) && std::fabs (v) <= (double) (1 << 30))
            return (int) v;
    }
    throw std::runtime_error (owner + ": " + what + " is not an integer");
}

int readInt (const nlohmann::json& object, const char* key, const std::string& owner, std::optional<int> fallback)
{
    // A missing key and a null value are handled alike: the fallback is used, or the read throws
    // without one.
    if (! hasValue (object, key))
    {
        if (fallback.has_value())
            return *fallback;
        throw std::runtime_error (owner + ": missing \"" + key + "\"");
    }
    return intFromValue (object.at (key), owner, std::string ("\"") + key + "\"");
}

int readPositiveInt (const nlohmann::json& object, const char* key, const std::string& owner, std::optional<int> fallback)
{
    const int v = readInt (object, key, owner, fallback);
    if (v < 1)
        throw std::runtime_error (owner + ": \"" + key + "\" must be at least 1, got " + std::to_string (v));
    return v;
}

bool readBool (const nlohmann::json& object, const char* key, const std::string& owner, std::optional<bool> fallback)
{
    if (! hasValue (object, key))
    {
        if (fallback.has_value())
            return *fallback;
        throw std::runtime_error (owner + ": missing \"" + key + "\"");
    }
    const auto& value = object.at (key);
    // Numbers such as 0 or 1 are not accepted as booleans.
    if (! value.is_boolean())
        throw std::runtime_error (owner + ": \"" + key + "\" is not a boolean");
    return value.get<bool>();
}

ParserRegistration::ParserRegistration (const char* name, ConfigParserFunction parser) noexcept
{
    try
    {
        auto& registry = configParserRegistry();
        // The has() check keeps a name that is already taken from throwing. registerConfigParser
        // still throws on a duplicate, and the catch below absorbs that.
        if (! registry.has (name))
            registry.registerConfigParser (name, std::move (parser));
    }
    catch (...)
    {
        // Another thread took the name between the check and the insert, or
        // memory ran out: the name stays as it is, which the engine handles.
    }
}
} // namespace nam::detail
