// The embedded images and fonts, read back from the compiled resource table:
// each image must decode at the size the editor lays out, as 8-bit RGBA, and
// the strips must show the states in the order the editor picks frames.

#include "BinaryData.h"

#include <juce_core/juce_core.h>
#include <juce_graphics/juce_graphics.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <ostream>
#include <string>

namespace
{

struct ImageCase
{
    const char* resourceName;
    int width;
    int height;
};

void PrintTo (const ImageCase& c, std::ostream* os) { *os << c.resourceName; }

const ImageCase imageCases[] {
    { "about_png", 635, 358 },
    { "background_png", 800, 634 },
    { "background_new_png", 1000, 800 },
    { "info_png", 23, 23 },
    { "info_clicked_png", 23, 23 },
    { "lefty_png", 62, 36 },
    { "lefty_clicked_png", 62, 36 },
    { "lefty_hover_png", 62, 36 },
    { "light_png", 114, 58 },
    { "orangeknob101_png", 128, 12928 },
    { "pedal_toggle_png", 132, 71 },
    { "righty_png", 62, 36 },
    { "righty_clicked_png", 62, 36 },
    { "righty_hover_png", 62, 36 },
};

juce::MemoryBlock resourceBytes (const char* resourceName)
{
    int size = 0;
    const auto* data = BinaryData::getNamedResource (resourceName, size);
    if (data == nullptr || size <= 0)
        return {};
    return { data, static_cast<size_t> (size) };
}

juce::Image loadImage (const char* resourceName)
{
    const auto bytes = resourceBytes (resourceName);
    return juce::ImageFileFormat::loadFrom (bytes.getData(), bytes.getSize());
}

class EmbeddedImage : public ::testing::TestWithParam<ImageCase> {};

TEST_P (EmbeddedImage, DecodesAtItsLayoutSizeAsRgba)
{
    const auto& c = GetParam();
    const auto bytes = resourceBytes (c.resourceName);
    ASSERT_GT (bytes.getSize(), 33u) << "resource missing or truncated";

    // File level: PNG signature, then IHDR with bit depth 8 and colour type 6 (RGBA).
    const auto* b = static_cast<const unsigned char*> (bytes.getData());
    const unsigned char signature[] { 0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n' };
    ASSERT_EQ (0, std::memcmp (b, signature, sizeof (signature)));
    EXPECT_EQ (0, std::memcmp (b + 12, "IHDR", 4));
    EXPECT_EQ (8, b[24]) << "bit depth";
    EXPECT_EQ (6, b[25]) << "colour type (6 = RGBA)";

    const auto image = juce::ImageFileFormat::loadFrom (bytes.getData(), bytes.getSize());
    ASSERT_TRUE (image.isValid());
    EXPECT_EQ (c.width, image.getWidth());
    EXPECT_EQ (c.height, image.getHeight());
    EXPECT_TRUE (image.hasAlphaChannel());
}

INSTANTIATE_TEST_SUITE_P (AllImages, EmbeddedImage, ::testing::ValuesIn (imageCases),
                          [] (const ::testing::TestParamInfo<ImageCase>& paramInfo) { return std::string (paramInfo.param.resourceName); });

float luminance (juce::Colour c)
{
    return 0.299f * c.getFloatRed() + 0.587f * c.getFloatGreen() + 0.114f * c.getFloatBlue();
}

// Mean and spread of the brightness inside a rectangle.
struct AreaStats
{
    float mean = 0.0f, deviation = 0.0f;
};

AreaStats statsOf (const juce::Image& image, juce::Rectangle<int> area)
{
    double sum = 0.0, sumSquares = 0.0;
    int n = 0;
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x, ++n)
        {
            const auto v = static_cast<double> (luminance (image.getPixelAt (x, y)));
            sum += v;
            sumSquares += v * v;
        }
    const auto mean = sum / n;
    return { static_cast<float> (mean), static_cast<float> (std::sqrt (std::max (0.0, sumSquares / n - mean * mean))) };
}

TEST (EmbeddedBackground, LeavesPlainDarkAreasWhereTheEditorPaints)
{
    const auto image = loadImage ("background_new_png");
    ASSERT_TRUE (image.isValid());

    // Meters, peak readouts and profile panels on the 1000 x 800 canvas.
    const juce::Rectangle<int> editorAreas[] {
        { 32, 165, 14, 550 }, { 52, 165, 14, 550 }, { 932, 165, 14, 550 }, { 952, 165, 14, 550 },
        { 18, 736, 62, 22 }, { 920, 736, 62, 22 },
        { 186, 534, 148, 66 }, { 660, 534, 148, 66 },
    };
    for (const auto& area : editorAreas)
    {
        const auto stats = statsOf (image, area);
        EXPECT_LT (stats.mean, 0.08f) << area.toString();
        EXPECT_LT (stats.deviation, 0.03f) << area.toString();
    }

    // The board around them is not blank: the image has real content.
    EXPECT_GT (statsOf (image, image.getBounds()).deviation, 0.05f);
}

TEST (EmbeddedLightStrip, FirstFrameIsLitSecondIsDark)
{
    // The editor shows frame 0 for an active pedal and frame 1 for a bypassed one.
    const auto image = loadImage ("light_png");
    ASSERT_TRUE (image.isValid());
    const auto frameWidth = image.getWidth() / 2;
    const auto lit = statsOf (image, { frameWidth / 2 - 4, image.getHeight() / 2 - 4, 8, 8 });
    const auto dark = statsOf (image, { frameWidth + frameWidth / 2 - 4, image.getHeight() / 2 - 4, 8, 8 });
    EXPECT_GT (lit.mean, dark.mean + 0.25f);
}

TEST (EmbeddedFootswitchStrip, UpAndPressedFramesDiffer)
{
    const auto image = loadImage ("pedal_toggle_png");
    ASSERT_TRUE (image.isValid());
    const auto frameWidth = image.getWidth() / 2;
    const auto up = image.getClippedImage ({ 0, 0, frameWidth, image.getHeight() });
    const auto pressed = image.getClippedImage ({ frameWidth, 0, frameWidth, image.getHeight() });
    int differing = 0;
    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < frameWidth; ++x)
            differing += up.getPixelAt (x, y) != pressed.getPixelAt (x, y) ? 1 : 0;
    EXPECT_GT (differing, 100);
}

TEST (EmbeddedKnobStrip, PointerTurnsClockwiseFromLowerLeftToLowerRight)
{
    // 101 frames of 128 x 128; frame i points at 225 + 2.7 i degrees
    // (0 = up, clockwise). The pointer is a light cream line on an orange cap,
    // so along its direction the blue channel is highest: search all
    // directions for it and compare with the expected angle.
    const auto image = loadImage ("orangeknob101_png");
    ASSERT_TRUE (image.isValid());
    constexpr int frameSize = 128;

    const auto blueAlong = [&] (int frame, float degrees)
    {
        const auto a = juce::degreesToRadians (degrees);
        float sum = 0.0f;
        for (float radius = 14.0f; radius <= 30.0f; radius += 2.0f)
        {
            const auto x = juce::roundToInt (64.0f + radius * std::sin (a));
            const auto y = juce::roundToInt (64.0f - radius * std::cos (a)) + frame * frameSize;
            sum += image.getPixelAt (x, y).getFloatBlue();
        }
        return sum;
    };

    for (const int frame : { 0, 1, 25, 50, 75, 99, 100 })
    {
        float bestDegrees = 0.0f, bestBlue = -1.0f;
        for (float degrees = 0.0f; degrees < 360.0f; degrees += 1.0f)
            if (const auto blue = blueAlong (frame, degrees); blue > bestBlue)
                bestBlue = blue, bestDegrees = degrees;

        const auto expected = std::fmod (225.0f + 2.7f * static_cast<float> (frame), 360.0f);
        auto error = std::abs (bestDegrees - expected);
        error = std::min (error, 360.0f - error);
        EXPECT_LE (error, 4.5f) << "frame " << frame << " points at " << bestDegrees << " degrees";
    }
}

struct FontCase
{
    const char* resourceName;
};

void PrintTo (const FontCase& c, std::ostream* os) { *os << c.resourceName; }

class EmbeddedFont : public ::testing::TestWithParam<FontCase> {};

TEST_P (EmbeddedFont, IsTrueTypeAndCreatesANamedTypeface)
{
    const auto bytes = resourceBytes (GetParam().resourceName);
    ASSERT_GT (bytes.getSize(), 12u) << "resource missing or truncated";

    // TrueType outlines: sfnt version 0x00010000 (not 'OTTO', which is CFF).
    const auto* b = static_cast<const unsigned char*> (bytes.getData());
    EXPECT_TRUE (b[0] == 0 && b[1] == 1 && b[2] == 0 && b[3] == 0);

    const auto typeface = juce::Typeface::createSystemTypefaceFor (bytes.getData(), bytes.getSize());
    ASSERT_NE (nullptr, typeface);
    EXPECT_FALSE (typeface->getName().isEmpty());
}

INSTANTIATE_TEST_SUITE_P (AllFonts, EmbeddedFont,
                          ::testing::Values (FontCase { "RobotoRegular_ttf" }, FontCase { "MichromaRegular_ttf" },
                                             FontCase { "RXBloodHound_ttf" }, FontCase { "braindead_ttf" }),
                          [] (const ::testing::TestParamInfo<FontCase>& paramInfo) { return std::string (paramInfo.param.resourceName); });

} // namespace
