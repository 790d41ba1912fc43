#pragma once

// Pieces shared by the architectures of this library: block handling of the
// nam::DSP interface, input history, weight and JSON reading, and the
// registration objects.

#include "nam/model_config.h"

#include <Eigen/Core>
#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <vector>

namespace nam::detail
{
// Multi-channel signals: one row per channel, one column per frame, stored
// row by row so that every channel's run of frames is contiguous. The
// per-channel loops (tap copies, activations) then run over contiguous
// memory, and products see long rows.
using Signal = Eigen::Matrix<float, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>;

// Applies fn (float* data, int count) to the first n frames of every row.
template <typename Fn>
void forEachRow (Signal& signal, int rows, int n, Fn&& fn)
{
    for (int r = 0; r < rows; ++r)
        fn (&signal (r, 0), n);
}

// A model that processes blocks of at most GetMaxBufferSize() frames. Longer
// blocks are processed in consecutive pieces, so process() never allocates
// once the model is sized and the history carries on across the pieces.
// Buffers are sized for at most kMaxBlockFrames frames whatever the maximum
// buffer size asked for (larger blocks are pieces too), which keeps a hostile
// size from asking for gigabytes.
// A model used before any Reset/SetMaxBufferSize sizes itself for 4096 frames
// on its first block (that one call allocates).
class BlockModel : public DSP
{
public:
    using DSP::DSP;

    void process (double** input, double** output, int numFrames) override;
    void SetMaxBufferSize (int maxBufferSize) override;

protected:
    // Size every buffer for blocks of up to maxFrames (>= 1) and clear the
    // history: the state after Reset.
    virtual void allocate (int maxFrames) = 0;

    // Process n frames, 1 <= n <= the size given to allocate(). input may
    // equal output.
    virtual void processBlock (const double* input, double* output, int n) noexcept = 0;

    static constexpr int kMaxBlockFrames = 8192;

private:
    int blockFrames = 1;
};

// The last lookBack + n frames of a multi-channel signal, one column per
// frame, kept in one linear buffer that is rewound (its tail copied to the
// front) only when it is full, so every read is one contiguous column range.
class History
{
public:
    void setSize (int channels, int lookBack, int maxFrames);
    void clear() noexcept;

    // Appends n frames; afterwards frames(delay, n) are the n frames that were
    // written "delay" frames before the ones just written (delay <= lookBack).
    template <typename Block>
    void write (const Eigen::MatrixBase<Block>& frames) noexcept
    {
        const auto n = (Eigen::Index) frames.cols();
        if (position + n > buffer.cols())
            rewind();
        buffer.middleCols (position, n) = frames;
        position += n;
        lastWritten = n;
    }

    auto frames (int delay, Eigen::Index n) const noexcept
    {
        return buffer.middleCols (position - lastWritten - delay, n);
    }

private:
    void rewind() noexcept;

    Signal buffer;
    Eigen::Index lookBack = 0;
    Eigen::Index position = 0;
    Eigen::Index lastWritten = 0;
};

// Sequential reader of a weight vector whose length has been checked.
class WeightReader
{
public:
    explicit WeightReader (const std::vector<float>& w) : weights (w) {}

    float next() { return weights.at (position++); }
    size_t consumed() const noexcept { return position; }

    // rows x cols, row-major in the stream.
    Eigen::MatrixXf matrix (int rows, int cols);
    Eigen::VectorXf vector (int size);

private:
    const std::vector<float>& weights;
    size_t position = 0;
};

// Throws "<owner>: expected N weights, got M" unless the counts agree.
void checkWeightCount (const std::string& owner, size_t expected, size_t actual);

// Throws "<owner>: weight <i> is not finite" for NaN or infinite weights.
void checkFiniteWeights (const std::string& owner, const std::vector<float>& weights);

// JSON reads with texts naming the owner and the key.
void requireObject (const nlohmann::json& value, const std::string& owner, const std::string& what);
bool hasValue (const nlohmann::json& object, const char* key);
int readInt (const nlohmann::json& object, const char* key, const std::string& owner, std::optional<int> fallback = std::nullopt);
int readPositiveInt (const nlohmann::json& object, const char* key, const std::string& owner, std::optional<int> fallback = std::nullopt);
bool readBool (const nlohmann::json& object, const char* key, const std::string& owner, std::optional<bool> fallback = std::nullopt);
int intFromValue (const nlohmann::json& value, const std::string& owner, const std::string& what);

// Upper bounds that keep hostile configurations from asking for absurd
// amounts of memory or integer overflow.
constexpr int kMaxChannels = 1024;
constexpr int kMaxKernelSize = 1 << 12;
constexpr int kMaxDilation = 1 << 16;
constexpr int kMaxLayers = 1 << 12;
constexpr int kMaxReceptiveField = 1 << 22;
constexpr long long kMaxHistoryFloats = 1LL << 26; // 256 MB of layer history

// Enters one parser under its name when the library is loaded, unless the
// name is already taken. Never throws: a failure leaves the name unregistered
// (the engine registers missing names itself).
struct ParserRegistration
{
    ParserRegistration (const char* name, ConfigParserFunction parser) noexcept;
};
} // namespace nam::detail

namespace nam::detail
{
// get_dsp() without the prewarm handling: checks the document ("version" only
// when required or present), reads weights, rate and metadata and builds the
// model through the registry. Texts begin with owner.
std::unique_ptr<DSP> buildModel (const nlohmann::json& document, const std::string& owner, bool requireVersion);
} // namespace nam::detail
