/*
 * Shared drawing helpers for the artwork tool. They load three font files into typefaces, make
 * repeatable noise from an integer hash, draw tracked text, labels, shadows, screws and inset
 * windows onto ARGB images, and write those images as PNG files. hashToUnit feeds valueNoise,
 * which in turn feeds fractalNoise and addGrain, so the same seed and pixel position give the same
 * grain on every run. The font getters return the loaded faces after a successful loadFrom;
 * otherwise they fall back to a default font of the requested height.
 */
#include "ArtworkKit.h"

#include <cmath>

namespace artwork
{

namespace
{
    // Returns a null pointer when the file is missing, unreadable or empty, and loadFrom checks
    // for that null.
    juce::Typeface::Ptr loadTypeface (const juce::File& file)
    {
        juce::MemoryBlock data;
        if (! file.loadFileAsData (data) || data.getSize() == 0)
            return {};
        return juce::Typeface::createSystemTypefaceFor (data.getData(), data.getSize());
    }

    // A null typeface gives a default font of the requested height, so drawing still works after a
    // failed load.
    juce::Font fontFrom (const juce::Typeface::Ptr& typeface, float height)
    {
        if (typeface == nullptr)
            return juce::Font (height);
        return juce::Font (typeface).withHeight (height);
    }

    // Smoothstep with zero slope at 0 and 1, so neighbouring noise cells join without creases;
    // e.g. t = 0.25 gives 0.0625 * 2.5 = 0.15625.
    float smooth (float t) noexcept { return t * t * (3.0f - 2.0f * t); }
}

// All three loads run before the check. On failure, error names the folder and the failed
// typefaces stay null, so their getters fall back through fontFrom.
bool Fonts::loadFrom (const juce::File& folder, juce::String& error)
{
    regular = loadTypeface (folder.getChildFile ("Roboto-Regular.ttf"));
    heavy = loadTypeface (folder.getChildFile ("braindead.ttf"));
    tech = loadTypeface (folder.getChildFile ("Michroma-Regular.ttf"));

    if (regular == nullptr || heavy == nullptr || tech == nullptr)
    {
        error = "cannot load the fonts from " + folder.getFullPathName();
        return false;
    }
    return true;
}

juce::Font Fonts::regularFont (float height) const { return fontFrom (regular, height); }
juce::Font Fonts::heavyFont (float height) const { return fontFrom (heavy, height); }
juce::Font Fonts::techFont (float height) const { return fontFrom (tech, height); }

// Keeps the low 24 bits of the hash and divides by 2^24, giving a value in [0, 1) that a float
// holds exactly; the largest is 16777215 / 16777216.
float hashToUnit (int x, int y, std::uint32_t seed) noexcept
{
    // Integer avalanche hash (murmur3 finaliser over a mixed key).
    auto h = static_cast<std::uint32_t> (x) * 0x8da6b343u
           ^ static_cast<std::uint32_t> (y) * 0xd8163841u
           ^ seed * 0xcb1ab31fu;
    h ^= h >> 16;
    h *= 0x85ebca6bu;
    h ^= h >> 13;
    h *= 0xc2b2ae35u;
    h ^= h >> 16;
    return static_cast<float> (h & 0xffffffu) / static_cast<float> (0x1000000);
}

float valueNoise (float x, float y, std::uint32_t seed) noexcept
{
    // floor rather than truncation, so a negative coordinate lands in the cell below; e.g. x =
    // -0.3 gives x0 = -1 and a fraction of 0.7 before smoothing.
    const auto x0 = static_cast<int> (std::floor (x));
    const auto y0 = static_cast<int> (std::floor (y));
    const auto fx = smooth (x - static_cast<float> (x0));
    const auto fy = smooth (y - static_cast<float> (y0));

    // The four cell corners are blended bilinearly with the smoothed fractions, so the result
    // stays inside the corners' [0, 1) range.
    const auto a = hashToUnit (x0, y0, seed);
    const auto b = hashToUnit (x0 + 1, y0, seed);
    const auto c = hashToUnit (x0, y0 + 1, seed);
    const auto d = hashToUnit (x0 + 1, y0 + 1, seed);

    const auto top = a + (b - a) * fx;
    const auto bottom = c + (d - c) * fx;
    return top + (bottom - top) * fy;
}

float fractalNoise (float x, float y, std::uint32_t seed, int octaves) noexcept
{
    // Each octave multiplies the frequency by 2.03, halves the amplitude and offsets the seed by
    // 1013. Dividing by the summed amplitudes keeps the result in valueNoise's range; e.g. three
    // octaves give norm = 0.5 + 0.25 + 0.125 = 0.875.
    float sum = 0.0f, amplitude = 0.5f, norm = 0.0f;
    for (int i = 0; i < octaves; ++i)
    {
        sum += amplitude * valueNoise (x, y, seed + static_cast<std::uint32_t> (i) * 1013u);
        norm += amplitude;
        x *= 2.03f;
        y *= 2.03f;
        amplitude *= 0.5f;
    }
    return sum / norm;
}

juce::Image makeImage (int width, int height)
{
    // Cleared to transparent, so pixels no painter touches keep alpha 0 and addGrain skips them.
    return juce::Image (juce::Image::ARGB, width, height, true);
}

void addGrain (juce::Image& image, juce::Rectangle<int> area, float amount, std::uint32_t seed, bool brushed)
{
    // Clips the area to the image and returns without touching pixels if nothing is left.
    area = area.getIntersection (image.getBounds());
    if (area.isEmpty())
        return;

    // BitmapData coordinates start at the area's corner, so the noise below uses gx and gy. This
    // keeps the grain tied to image position, whatever area is passed.
    juce::Image::BitmapData pixels (image, area.getX(), area.getY(), area.getWidth(), area.getHeight(),
                                    juce::Image::BitmapData::readWrite);

    for (int y = 0; y < area.getHeight(); ++y)
    {
        const auto gy = y + area.getY();
        for (int x = 0; x < area.getWidth(); ++x)
        {
            const auto gx = x + area.getX();
            float n;
            // Brushed grain stretches the value noise along x (scale 0.015 against 0.9) and hashes
            // 7-pixel runs (gx / 7), which gives horizontal streaks. The plain mode mixes
            // per-pixel hash with coarser value noise. In both modes n lies in [-0.5, 0.5).
            if (brushed)
                n = 0.55f * (valueNoise (static_cast<float> (gx) * 0.015f, static_cast<float> (gy) * 0.9f, seed) - 0.5f)
                  + 0.45f * (hashToUnit (gx / 7, gy, seed + 7u) - 0.5f);
            else
                n = 0.6f * (hashToUnit (gx, gy, seed) - 0.5f)
                  + 0.4f * (valueNoise (static_cast<float> (gx) * 0.35f, static_cast<float> (gy) * 0.35f, seed + 3u) - 0.5f);

            auto* p = reinterpret_cast<juce::PixelARGB*> (pixels.getPixelPointer (x, y));
            const auto alpha = static_cast<int> (p->getAlpha());
            if (alpha == 0)
                continue;

            // Premultiplied pixels: the delta scales with alpha so edges stay clean.
            const auto delta = static_cast<int> (std::lround (n * 2.0f * amount * 255.0f * static_cast<float> (alpha) / 255.0f));
            // Clamping each channel to [0, alpha] keeps the pixel valid premultiplied. For
            // example, amount 0.025, alpha 255 and n = 0.5 give delta = lround(6.375) = 6.
            const auto clampTo = [alpha] (int v) { return juce::jlimit (0, alpha, v); };
            p->setARGB (static_cast<juce::uint8> (alpha),
                        static_cast<juce::uint8> (clampTo (p->getRed() + delta)),
                        static_cast<juce::uint8> (clampTo (p->getGreen() + delta)),
                        static_cast<juce::uint8> (clampTo (p->getBlue() + delta)));
        }
    }
}

// Sums single-character widths, the same advances drawTrackedText uses, so centring agrees. It
// then adds tracking between neighbours, e.g. "ABC" with tracking 2 gains 4. Empty text gives 0.
float trackedWidth (const juce::String& text, const juce::Font& font, float tracking)
{
    float width = 0.0f;
    for (int i = 0; i < text.length(); ++i)
        width += font.getStringWidthFloat (text.substring (i, i + 1));
    return width + tracking * static_cast<float> (juce::jmax (0, text.length() - 1));
}

void drawTrackedText (juce::Graphics& g, const juce::String& text, const juce::Font& font,
                      float centreX, float baselineY, float tracking, juce::Colour colour)
{
    g.setFont (font);
    g.setColour (colour);

    juce::GlyphArrangement glyphs;
    // Starts half the tracked width left of centreX, so the whole run is centred on it.
    auto x = centreX - trackedWidth (text, font, tracking) * 0.5f;
    for (int i = 0; i < text.length(); ++i)
    {
        const auto ch = text.substring (i, i + 1);
        // Each character is laid out on its own so the tracking gap can be added after it.
        glyphs.addLineOfText (font, ch, x, baselineY);
        x += font.getStringWidthFloat (ch) + tracking;
    }
    glyphs.draw (g);
}

void drawLabel (juce::Graphics& g, const juce::String& text, const juce::Font& font,
                float centreX, float baselineY, float tracking, juce::Colour colour)
{
    // A translucent black copy one pixel lower is drawn first, so the coloured text sits on top of
    // its shadow.
    drawTrackedText (g, text, font, centreX, baselineY + 1.0f, tracking, juce::Colours::black.withAlpha (0.55f));
    drawTrackedText (g, text, font, centreX, baselineY, tracking, colour);
}

void drawSoftShadow (juce::Graphics& g, juce::Rectangle<float> area, float cornerSize,
                     float spread, float opacity, juce::Point<float> offset)
{
    juce::Path shape;
    shape.addRoundedRectangle (area, cornerSize);
    // DropShadow takes integer radius and offset, so spread and offset are rounded here.
    juce::DropShadow (juce::Colours::black.withAlpha (opacity), juce::roundToInt (spread),
                      offset.roundToInt())
        .drawForPath (g, shape);
}

void drawSoftCircleShadow (juce::Graphics& g, juce::Point<float> centre, float radius,
                           float spread, float opacity, juce::Point<float> offset)
{
    juce::Path shape;
    shape.addEllipse (centre.x - radius, centre.y - radius, radius * 2.0f, radius * 2.0f);
    juce::DropShadow (juce::Colours::black.withAlpha (opacity), juce::roundToInt (spread),
                      offset.roundToInt())
        .drawForPath (g, shape);
}

void drawScrew (juce::Graphics& g, juce::Point<float> c, float r, float slotAngle)
{
    // The shadow is drawn before the body so the body covers its centre.
    drawSoftCircleShadow (g, c, r, 3.0f, 0.6f, { 0.5f, 1.0f });

    // The diagonal gradient runs light at the upper left to dark at the lower right.
    g.setGradientFill (juce::ColourGradient (juce::Colour (0xffe4e2dc), c.x - r * 0.6f, c.y - r * 0.7f,
                                             juce::Colour (0xff55524d), c.x + r * 0.6f, c.y + r * 0.8f, false));
    g.fillEllipse (c.x - r, c.y - r, r * 2.0f, r * 2.0f);

    g.setColour (juce::Colours::black.withAlpha (0.5f));
    g.drawEllipse (c.x - r, c.y - r, r * 2.0f, r * 2.0f, 0.6f);

    // Slot: dark groove with a light lower lip.
    const auto dx = std::cos (slotAngle) * r * 0.78f;
    const auto dy = std::sin (slotAngle) * r * 0.78f;
    g.setColour (juce::Colour (0xff1c1b19));
    g.drawLine (c.x - dx, c.y - dy, c.x + dx, c.y + dy, r * 0.32f);
    g.setColour (juce::Colours::white.withAlpha (0.25f));
    g.drawLine (c.x - dx, c.y - dy + r * 0.22f, c.x + dx, c.y + dy + r * 0.22f, r * 0.1f);
}

void drawInset (juce::Graphics& g, juce::Rectangle<float> area, float cornerSize, float bevel)
{
    // The bevel ring is the area grown by bevel, with its corner grown by the same amount, so both
    // outlines keep the same centres.
    const auto outer = area.expanded (bevel);

    // Bevel: dark at the top (in shadow), light lip at the bottom.
    g.setGradientFill (juce::ColourGradient (juce::Colours::black.withAlpha (0.75f), outer.getX(), outer.getY(),
                                             juce::Colours::white.withAlpha (0.16f), outer.getX(), outer.getBottom(), false));
    g.fillRoundedRectangle (outer, cornerSize + bevel);

    g.setColour (palette::insetBlack);
    g.fillRoundedRectangle (area, cornerSize);

    // Inner shadow along the top edge keeps the window reading as recessed.
    g.saveState();
    juce::Path clip;
    clip.addRoundedRectangle (area, cornerSize);
    g.reduceClipRegion (clip);
    g.setGradientFill (juce::ColourGradient (juce::Colours::black.withAlpha (0.9f), area.getX(), area.getY(),
                                             juce::Colours::transparentBlack, area.getX(), area.getY() + 6.0f, false));
    g.fillRect (area.withHeight (6.0f));
    g.restoreState();
}

bool writePng (const juce::Image& image, const juce::File& file)
{
    // The writer emits RGBA for images with an alpha channel; every image here
    // is ARGB, opaque ones included, so all files are 8-bit RGBA.
    jassert (image.getFormat() == juce::Image::ARGB);

    // juce::FileOutputStream appends to an existing file, so the old file is removed first.
    file.deleteFile();
    juce::FileOutputStream out (file);
    if (! out.openedOk())
        return false;

    juce::PNGImageFormat png;
    // Success needs both the encoder and the stream status to report no error.
    return png.writeImageToStream (image, out) && out.getStatus().wasOk();
}

} // namespace artwork
