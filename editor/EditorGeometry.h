#pragma once

#include <juce_graphics/juce_graphics.h>

#include <cmath>

// Small shared helpers of the editor's design-canvas mapping. The editor and
// its about overlay both place things on the same 1000 x 800 canvas.
namespace EditorGeometry
{
// Nearest integer, halves away from zero (52.5 -> 53). juce::roundToInt rounds
// halves to even, which would shift controls by a pixel at some sizes.
inline int roundHalfAway (float v) noexcept
{
    return (int) std::lround (v);
}

// Uniform scale that fits the canvas into a w x h area.
inline float canvasScaleFor (int w, int h) noexcept
{
    return std::min ((float) h / 800.0f, (float) w / 1000.0f);
}

// The canvas's left or top edge when centred in a dimension of the given size.
inline int canvasOffsetFor (int size, float canvasSize, float scale) noexcept
{
    return (size - roundHalfAway (canvasSize * scale)) / 2;
}

// A design rectangle given by its corners, in window pixels. Position and size
// are rounded separately, so a control keeps its size wherever it sits.
inline juce::Rectangle<int> mapDesignRect (float scale, int offsetX, int offsetY,
                                           float left, float top, float right, float bottom) noexcept
{
    return { offsetX + roundHalfAway (scale * left),
             offsetY + roundHalfAway (scale * top),
             roundHalfAway ((right - left) * scale),
             roundHalfAway ((bottom - top) * scale) };
}

// The typeface at a pixel height, or the default sans-serif at that height
// when the typeface failed to load.
inline juce::Font fontAtHeight (const juce::Typeface::Ptr& typeface, float height)
{
    if (typeface != nullptr)
        return juce::Font (typeface).withHeight (height);

    return juce::Font (height, juce::Font::plain);
}
} // namespace EditorGeometry
