// nam-run's WAV reader and writer: round trips and hostile files.

#include "../../tools/nam-run/WavFile.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{
namrun::WavData sineWav (namrun::SampleFormat format, int channels, size_t frames)
{
    namrun::WavData wav;
    wav.sampleRate = 44100;
    wav.format = format;
    wav.channels = channels;
    wav.samples.assign ((size_t) channels, std::vector<double> (frames));
    for (int c = 0; c < channels; ++c)
        for (size_t i = 0; i < frames; ++i)
            wav.samples[(size_t) c][i] = 0.9 * std::sin (0.01 * (double) i * (c + 1));
    return wav;
}

TEST (WavFile, RoundTripsFloatExactlyAndPcmWithinHalfAStep)
{
    for (const auto format : { namrun::SampleFormat::Float32, namrun::SampleFormat::Pcm16 })
    {
        const auto original = sineWav (format, 2, 1001);
        const auto decoded = namrun::parseWav (namrun::encodeWav (original));
        EXPECT_EQ (decoded.sampleRate, 44100);
        EXPECT_EQ (decoded.channels, 2);
        EXPECT_EQ (decoded.format, format);
        EXPECT_FALSE (decoded.truncated);
        ASSERT_EQ (decoded.samples.size(), 2u);
        ASSERT_EQ (decoded.samples[1].size(), 1001u);
        // For PCM16, half a step of 1/32768 is what rounding to the nearest code allows, plus a
        // tiny margin. For Float32, 1e-7 covers rounding doubles below 1 to float.
        const double tolerance = format == namrun::SampleFormat::Pcm16 ? 0.5 / 32768.0 + 1e-12 : 1e-7;
        for (size_t i = 0; i < 1001; ++i)
            ASSERT_NEAR (decoded.samples[1][i], original.samples[1][i], tolerance) << i;
    }
}

TEST (WavFile, PcmClipsAndWritesNaNAsSilence)
{
    auto wav = sineWav (namrun::SampleFormat::Pcm16, 1, 3);
    wav.samples[0] = { 2.0, -2.0, std::nan ("") };
    const auto decoded = namrun::parseWav (namrun::encodeWav (wav));
    // 2.0 clips to the top code and reads back as 32767/32768; -2.0 clips to the bottom code and
    // reads back as exactly -1.0; NaN is written as 0.
    EXPECT_EQ (decoded.samples[0], (std::vector<double> { 32767.0 / 32768.0, -1.0, 0.0 }));
}

TEST (WavFile, ShortDataChunkIsCutToWhatIsThere)
{
    auto bytes = namrun::encodeWav (sineWav (namrun::SampleFormat::Pcm16, 1, 100));
    // 100 mono 16-bit frames take 200 data bytes. Dropping 51 leaves 149, which is 74 whole
    // frames, and the half frame is discarded.
    bytes.resize (bytes.size() - 51); // 74.5 frames left
    const auto decoded = namrun::parseWav (bytes);
    EXPECT_TRUE (decoded.truncated);
    EXPECT_EQ (decoded.samples[0].size(), 74u);
}

TEST (WavFile, SkipsUnknownChunksAndReadsExtensibleHeaders)
{
    auto bytes = namrun::encodeWav (sineWav (namrun::SampleFormat::Float32, 1, 10));
    // Insert an odd-sized "LIST" chunk (with its pad byte) before "data".
    const std::vector<uint8_t> list = { 'L', 'I', 'S', 'T', 3, 0, 0, 0, 'a', 'b', 'c', 0 };
    // Offset 36 follows the 12-byte RIFF header and the 24-byte fmt chunk, so LIST lands between
    // fmt and data. Its size field says 3 but 4 bytes follow, and the parser must skip that pad
    // byte to find data.
    bytes.insert (bytes.begin() + 36, list.begin(), list.end());
    EXPECT_EQ (namrun::parseWav (bytes).samples[0].size(), 10u);

    // The same format as WAVE_FORMAT_EXTENSIBLE: tag 0xFFFE, sub-format 3.
    auto ext = namrun::encodeWav (sineWav (namrun::SampleFormat::Float32, 1, 10));
    // fmt[4] is the low byte of the fmt size, now 40: 16 body bytes plus the 24 appended. fmt[8]
    // and fmt[9] hold the format tag.
    std::vector<uint8_t> fmt (ext.begin() + 12, ext.begin() + 36);
    fmt[4] = 40;
    fmt[8] = 0xFE;
    fmt[9] = 0xFF;
    const std::vector<uint8_t> extra = { 22, 0, 32, 0, 4, 0, 0, 0, 3, 0, 0, 0, 0, 0, 0x10, 0, 0x80, 0, 0, 0xAA, 0, 0x38, 0x9B, 0x71 };
    fmt.insert (fmt.end(), extra.begin(), extra.end());
    std::vector<uint8_t> rebuilt (ext.begin(), ext.begin() + 12);
    rebuilt.insert (rebuilt.end(), fmt.begin(), fmt.end());
    rebuilt.insert (rebuilt.end(), ext.begin() + 36, ext.end());
    const auto decoded = namrun::parseWav (rebuilt);
    EXPECT_EQ (decoded.format, namrun::SampleFormat::Float32);
    EXPECT_EQ (decoded.samples[0].size(), 10u);
}

TEST (WavFile, HostileFilesThrowWithTheirReason)
{
    const auto good = namrun::encodeWav (sineWav (namrun::SampleFormat::Pcm16, 1, 10));
    // Copies the good file and overwrites bytes at offset. In this layout, 8 holds the WAVE id, 12
    // the first chunk id, 16 the fmt size, 22 the channel count, 24 the sample rate and 34 the
    // bits per sample.
    const auto patched = [&] (size_t offset, std::vector<uint8_t> value)
    {
        auto b = good;
        std::copy (value.begin(), value.end(), b.begin() + (long) offset);
        return b;
    };
    const std::pair<std::vector<uint8_t>, const char*> cases[] = {
        { {}, "WavFile: not a RIFF/WAVE file" },
        { std::vector<uint8_t> (good.begin(), good.begin() + 11), "WavFile: not a RIFF/WAVE file" },
        { patched (8, { 'A', 'V', 'I', ' ' }), "WavFile: not a RIFF/WAVE file" },
        { std::vector<uint8_t> (good.begin(), good.begin() + 12), "WavFile: no \"fmt \" chunk" },
        { std::vector<uint8_t> (good.begin(), good.begin() + 36), "WavFile: no \"data\" chunk" },
        { patched (16, { 0xFF, 0xFF, 0xFF, 0x7F }), "WavFile: malformed \"fmt \" chunk" },
        { patched (22, { 0, 0 }), "WavFile: unsupported channel count 0" },
        { patched (24, { 0, 0, 0, 0 }), "WavFile: unsupported sample rate 0" },
        { patched (34, { 24, 0 }), "WavFile: unsupported sample format (tag 1, 24 bits); 16-bit PCM and 32-bit float are supported" },
        { patched (12, { 'd', 'a', 't', 'a' }), "WavFile: \"data\" chunk before the \"fmt \" chunk" },
    };
    for (const auto& [bytes, text] : cases)
    {
        try
        {
            namrun::parseWav (bytes);
            // ADD_FAILURE rather than FAIL, so one accepted file does not stop the other cases.
            ADD_FAILURE() << text;
        }
        catch (const std::runtime_error& e)
        {
            EXPECT_STREQ (e.what(), text);
        }
    }
}
} // namespace
