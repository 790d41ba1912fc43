#pragma once

#include "ArtworkKit.h"

// One function per embedded image. Each returns a fresh ARGB image at the
// exact pixel size the plug-in expects.
namespace artwork
{

enum class ButtonLook
{
    normal,
    hover,
    clicked
};

juce::Image drawBackground (const Fonts& fonts);          // background_new.png, 1000 x 800
juce::Image drawLegacyBackground (const Fonts& fonts);    // background.png, 800 x 634
juce::Image drawKnobStrip();                              // orangeknob101.png, 128 x 12928
juce::Image drawFootswitchStrip();                        // pedal_toggle.png, 132 x 71
juce::Image drawLightStrip();                             // light.png, 114 x 58
juce::Image drawArrow (bool pointsRight, ButtonLook look); // lefty*.png / righty*.png, 62 x 36
juce::Image drawInfoButton (const Fonts& fonts, bool pressed); // info*.png, 23 x 23
juce::Image drawAboutPanel (const Fonts& fonts);          // about.png, 635 x 358

} // namespace artwork
