/*
 * Converts WAV files between raw bytes and WavData, which holds the rate, the sample format, a
 * truncation flag and one vector of doubles per channel. readWav loads the whole file into memory
 * and passes it to parseWav. parseWav walks the RIFF chunks from offset 12, takes the format from
 * each "fmt " chunk and decodes and returns at the first "data" chunk. writeWav goes the other way
 * through encodeWav, which emits a fixed 44-byte header followed by interleaved samples. When
 * writing, the channel count comes from the size of samples, not from the channels field.
 */
#pragma once

// A small WAV reader and writer: RIFF/WAVE with 16-bit integer PCM or 32-bit
// float samples (plain or WAVE_FORMAT_EXTENSIBLE headers), any channel count.
// Header-only so that the tests can use it directly.
//
// Reading never trusts the sizes in the file: chunks are bounds-checked, a
// data chunk that claims more bytes than the file holds is cut to what is
// there (and reported through WavData::truncated), and anything else the
// reader does not understand throws std::runtime_error "WavFile: ...".

#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

namespace namrun
{
// The two supported encodings: Pcm16 is written as format tag 1 and Float32 as tag 3.
enum class SampleFormat
{
    Pcm16,
    Float32
};

struct WavData
{
    int sampleRate = 48000;
    // encodeWav ignores this field and counts the channels from samples.size().
    int channels = 1;
    SampleFormat format = SampleFormat::Pcm16;
    // encodeWav takes the frame count from channel 0, so every other channel must hold at least
    // that many frames.
    std::vector<std::vector<double>> samples; // [channel][frame], in [-1, 1) for PCM
    bool truncated = false;
};

namespace wavdetail
{
// Little-endian reads, as RIFF requires.
inline uint32_t read32 (const uint8_t* p) { return (uint32_t) p[0] | (uint32_t) p[1] << 8 | (uint32_t) p[2] << 16 | (uint32_t) p[3] << 24; }
inline uint16_t read16 (const uint8_t* p) { return (uint16_t) (p[0] | p[1] << 8); }

// Appends little-endian bytes, lowest first.
inline void put32 (std::vector<uint8_t>& out, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        out.push_back ((uint8_t) (v >> (8 * i)));
}

inline void put16 (std::vector<uint8_t>& out, uint16_t v)
{
    out.push_back ((uint8_t) v);
    out.push_back ((uint8_t) (v >> 8));
}
} // namespace wavdetail

inline WavData parseWav (const std::vector<uint8_t>& bytes)
{
    using namespace wavdetail;
    // fail always throws, so no code after a call to it runs; the return at the end of the
    // function only satisfies the compiler.
    const auto fail = [] (const std::string& why) { throw std::runtime_error ("WavFile: " + why); };

    // The first 12 bytes are "RIFF", a size and "WAVE"; the RIFF size field itself is never
    // checked.
    if (bytes.size() < 12 || std::memcmp (bytes.data(), "RIFF", 4) != 0 || std::memcmp (bytes.data() + 8, "WAVE", 4) != 0)
        fail ("not a RIFF/WAVE file");

    WavData wav;
    bool haveFormat = false;
    int bits = 0;
    size_t pos = 12;

    while (pos + 8 <= bytes.size())
    {
        const uint8_t* header = bytes.data() + pos;
        // The size is held in 64 bits so that body + declared + pad cannot overflow when computing
        // the next chunk position.
        const uint64_t declared = read32 (header + 4);
        const size_t body = pos + 8;
        const size_t available = bytes.size() - body;

        if (std::memcmp (header, "fmt ", 4) == 0)
        {
            // The 16 bytes checked here cover the tag, channel count, rate, byte rate, block align
            // and bit depth. Byte rate and block align are never read.
            if (declared < 16 || declared > available)
                fail ("malformed \"fmt \" chunk");
            uint16_t tag = read16 (bytes.data() + body);
            wav.channels = read16 (bytes.data() + body + 2);
            const uint32_t rate = read32 (bytes.data() + body + 4);
            bits = read16 (bytes.data() + body + 14);
            if (tag == 0xFFFE)
            {
                if (declared < 40)
                    fail ("malformed extensible \"fmt \" chunk");
                // In an extensible header, byte 24 of the body starts the sub-format GUID, whose
                // first two bytes carry the real tag (1 or 3).
                tag = read16 (bytes.data() + body + 24); // first two bytes of the sub-format GUID
            }
            if (wav.channels < 1 || wav.channels > 64)
                fail ("unsupported channel count " + std::to_string (wav.channels));
            if (rate < 1 || rate > 1536000)
                fail ("unsupported sample rate " + std::to_string (rate));
            wav.sampleRate = (int) rate;
            if (tag == 1 && bits == 16)
                wav.format = SampleFormat::Pcm16;
            else if (tag == 3 && bits == 32)
                wav.format = SampleFormat::Float32;
            else
                fail ("unsupported sample format (tag " + std::to_string (tag) + ", " + std::to_string (bits)
                      + " bits); 16-bit PCM and 32-bit float are supported");
            // A later "fmt " chunk would overwrite this one, since only the first "data" chunk
            // ends the walk.
            haveFormat = true;
        }
        else if (std::memcmp (header, "data", 4) == 0)
        {
            if (! haveFormat)
                fail ("\"data\" chunk before the \"fmt \" chunk");
            // A data chunk longer than the file is cut to the bytes that remain, and truncated is
            // set.
            size_t size = (size_t) declared;
            if (size > available)
            {
                size = available;
                wav.truncated = true;
            }
            // The format check above leaves bits at 16 or 32. For stereo 16-bit, frameBytes is 4,
            // so 10 bytes of data decode as 2 frames and a partial last frame is dropped.
            const size_t frameBytes = (size_t) wav.channels * (size_t) (bits / 8);
            const size_t frames = size / frameBytes;
            wav.samples.assign ((size_t) wav.channels, std::vector<double> (frames));
            const uint8_t* data = bytes.data() + body;
            for (size_t f = 0; f < frames; ++f)
                for (int c = 0; c < wav.channels; ++c)
                {
                    const uint8_t* p = data + f * frameBytes + (size_t) c * (size_t) (bits / 8);
                    if (wav.format == SampleFormat::Pcm16)
                    {
                        // Dividing by 32768 maps -32768 to -1.0 and 32767 to about 0.99997, so PCM
                        // samples stay in [-1, 1).
                        wav.samples[(size_t) c][f] = (double) (int16_t) read16 (p) / 32768.0;
                    }
                    else
                    {
                        const uint32_t raw = read32 (p);
                        float value;
                        // memcpy copies the four bytes into the float bit for bit.
                        std::memcpy (&value, &raw, 4);
                        wav.samples[(size_t) c][f] = (double) value;
                    }
                }
            // Chunks after the first "data" chunk are never read.
            return wav;
        }

        // Chunks are padded to an even size.
        const uint64_t next = (uint64_t) body + declared + (declared & 1u);
        // A chunk that runs past the end stops the walk, and the failure below then reports
        // whichever chunk is missing.
        if (next > bytes.size())
            break;
        pos = (size_t) next;
    }

    fail (haveFormat ? "no \"data\" chunk" : "no \"fmt \" chunk");
    return wav;
}

inline WavData readWav (const std::string& path)
{
    std::ifstream in (path, std::ios::binary);
    if (! in)
        throw std::runtime_error ("WavFile: cannot open '" + path + "'");
    const std::vector<uint8_t> bytes ((std::istreambuf_iterator<char> (in)), std::istreambuf_iterator<char>());
    return parseWav (bytes);
}

inline std::vector<uint8_t> encodeWav (const WavData& wav)
{
    using namespace wavdetail;
    const size_t frames = wav.samples.empty() ? 0 : wav.samples[0].size();
    const int channels = (int) wav.samples.size();
    const int bytesPerSample = wav.format == SampleFormat::Pcm16 ? 2 : 4;
    const uint64_t dataBytes = (uint64_t) frames * (uint64_t) channels * (uint64_t) bytesPerSample;
    // Empty samples fail here. The cap keeps the RIFF size of 36 + dataBytes within 32 bits.
    if (channels < 1 || dataBytes > 0xFFFFFFF0ull - 36)
        throw std::runtime_error ("WavFile: nothing to write, or too much for one WAV file");

    std::vector<uint8_t> out;
    out.reserve ((size_t) dataBytes + 44);
    out.insert (out.end(), { 'R', 'I', 'F', 'F' });
    // The RIFF size is 4 ("WAVE") + 24 (the fmt chunk) + 8 (the data header) + dataBytes = 36 +
    // dataBytes.
    put32 (out, (uint32_t) (36 + dataBytes));
    out.insert (out.end(), { 'W', 'A', 'V', 'E', 'f', 'm', 't', ' ' });
    put32 (out, 16);
    put16 (out, wav.format == SampleFormat::Pcm16 ? 1 : 3);
    put16 (out, (uint16_t) channels);
    put32 (out, (uint32_t) wav.sampleRate);
    // The byte rate is rate × channels × bytesPerSample; for example, 48000 Hz stereo 16-bit gives
    // 192000.
    put32 (out, (uint32_t) (wav.sampleRate * channels * bytesPerSample));
    put16 (out, (uint16_t) (channels * bytesPerSample));
    put16 (out, (uint16_t) (8 * bytesPerSample));
    out.insert (out.end(), { 'd', 'a', 't', 'a' });
    put32 (out, (uint32_t) dataBytes);

    for (size_t f = 0; f < frames; ++f)
        for (int c = 0; c < channels; ++c)
        {
            const double v = wav.samples[(size_t) c][f];
            if (wav.format == SampleFormat::Pcm16)
            {
                // NaN writes as silence; everything else is clipped.
                const double scaled = std::isnan (v) ? 0.0 : std::round (v * 32768.0);
                const double clipped = scaled < -32768.0 ? -32768.0 : (scaled > 32767.0 ? 32767.0 : scaled);
                // Casting through int16_t keeps the two's-complement bit pattern of negative
                // samples.
                put16 (out, (uint16_t) (int16_t) clipped);
            }
            else
            {
                const float value = (float) v;
                uint32_t raw;
                std::memcpy (&raw, &value, 4);
                put32 (out, raw);
            }
        }
    return out;
}

inline void writeWav (const std::string& path, const WavData& wav)
{
    const auto bytes = encodeWav (wav);
    std::ofstream out (path, std::ios::binary | std::ios::trunc);
    out.write (reinterpret_cast<const char*> (bytes.data()), (std::streamsize) bytes.size());
    // A failed open or a failed write both leave the stream in a failed state, so this one check
    // catches either.
    if (! out)
        throw std::runtime_error ("WavFile: cannot write '" + path + "'");
}
} // namespace namrun
