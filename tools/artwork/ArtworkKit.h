#pragma once

#include <juce_graphics/juce_graphics.h>

#include <cstdint>

// Shared drawing helpers of the artwork tool: palette, fonts, seeded noise
// and a few recurring shapes (screws, labels, inset panels, soft shadows).
namespace artwork
{

namespace palette
{
    // The editor paints its meter peaks, chevrons and knob arcs in this rose
    // accent, so the artwork uses it for highlights to match.
    const juce::Colour accent { 0xffd9828b };
    const juce::Colour cream { 0xfff3e9dc };
    const juce::Colour creamDim { 0xffb9afa3 };
    const juce::Colour boardDark { 0xff141312 };
    const juce::Colour insetBlack { 0xff070707 };
    const juce::Colour orange { 0xffe0701e };
}

// The typefaces the labels are drawn with: the same files the plug-in embeds.
struct Fonts
{
    juce::Typeface::Ptr regular;  // Roboto-Regular.ttf
    juce::Typeface::Ptr heavy;    // braindead.ttf
    juce::Typeface::Ptr tech;     // Michroma-Regular.ttf

    bool loadFrom (const juce::File& folder, juce::String& error);

    juce::Font regularFont (float height) const;
    juce::Font heavyFont (float height) const;
    juce::Font techFont (float height) const;
};

// Deterministic noise: integer hash, smooth value noise and fractal sums.
// Every image is drawn from fixed seeds, so the tool's output never changes
// between runs or machines.
float hashToUnit (int x, int y, std::uint32_t seed) noexcept;
float valueNoise (float x, float y, std::uint32_t seed) noexcept;
float fractalNoise (float x, float y, std::uint32_t seed, int octaves) noexcept;

// A fully transparent ARGB image of the given size.
juce::Image makeImage (int width, int height);

// Adds per-pixel brightness grain (amount in 0..1 of full scale) inside area,
// keeping alpha. Brushed = stretched horizontally like brushed metal.
void addGrain (juce::Image& image, juce::Rectangle<int> area, float amount, std::uint32_t seed,
               bool brushed = false);

// Text with letter spacing (tracking, in pixels), centred on a point.
void drawTrackedText (juce::Graphics& g, const juce::String& text, const juce::Font& font,
                      float centreX, float baselineY, float tracking, juce::Colour colour);

// The width that drawTrackedText would use.
float trackedWidth (const juce::String& text, const juce::Font& font, float tracking);

// Silk-screened label: cream text with a faint dark shadow below.
void drawLabel (juce::Graphics& g, const juce::String& text, const juce::Font& font,
                float centreX, float baselineY, float tracking, juce::Colour colour = palette::cream);

// A soft shadow under a rounded rectangle, made of stacked translucent fills.
void drawSoftShadow (juce::Graphics& g, juce::Rectangle<float> area, float cornerSize,
                     float spread, float opacity, juce::Point<float> offset);

// A soft circular shadow.
void drawSoftCircleShadow (juce::Graphics& g, juce::Point<float> centre, float radius,
                           float spread, float opacity, juce::Point<float> offset);

// A slotted screw head seen from above.
void drawScrew (juce::Graphics& g, juce::Point<float> centre, float radius, float slotAngle);

// A recessed dark window: bevel around area, plain near-black inside.
void drawInset (juce::Graphics& g, juce::Rectangle<float> area, float cornerSize, float bevel);

// Writes image as an 8-bit RGBA PNG; false on failure.
bool writePng (const juce::Image& image, const juce::File& file);

} // namespace artwork
