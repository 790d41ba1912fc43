// veltramond_artwork: draws the plug-in's fourteen images and writes them as
// PNG files. Usage: veltramond_artwork <output folder> [fonts folder]

#include "Painters.h"

#include <functional>
#include <iostream>

namespace
{
    // Pairs an output file name with the exact pixel size its image must have and a callable that
    // draws it.
    struct ImageJob
    {
        const char* fileName;
        int width;
        int height;
        std::function<juce::Image()> draw;
    };
}

int main (int argc, char* argv[])
{
    // The tool accepts one or two arguments. It exits with 2 on a usage error and with 1 on any
    // later failure.
    if (argc < 2 || argc > 3)
    {
        std::cerr << "usage: veltramond_artwork <output folder> [fonts folder]\n";
        return 2;
    }

    // Relative paths are resolved against the working directory. Without a second argument the
    // fonts come from a "fonts" folder beside the output folder, so out/art looks in out/fonts.
    const auto outputFolder = juce::File::getCurrentWorkingDirectory().getChildFile (argv[1]);
    const auto fontsFolder = argc == 3 ? juce::File::getCurrentWorkingDirectory().getChildFile (argv[2])
                                       : outputFolder.getParentDirectory().getChildFile ("fonts");

    artwork::Fonts fonts;
    juce::String error;
    // Fonts are loaded before the output folder is created or any file is written, so a font error
    // leaves the output untouched.
    if (! fonts.loadFrom (fontsFolder, error))
    {
        std::cerr << error << "\n";
        return 1;
    }

    if (! outputFolder.createDirectory())
    {
        std::cerr << "cannot create " << outputFolder.getFullPathName() << "\n";
        return 1;
    }

    using artwork::ButtonLook;
    // The lambdas that draw with fonts capture it by reference, which holds because both fonts and
    // jobs live in main. The knob height is 128 × 101 frames = 12928.
    const std::vector<ImageJob> jobs {
        { "about.png", 635, 358, [&] { return artwork::drawAboutPanel (fonts); } },
        { "background.png", 800, 634, [&] { return artwork::drawLegacyBackground (fonts); } },
        { "background_new.png", 1000, 800, [&] { return artwork::drawBackground (fonts); } },
        { "info.png", 23, 23, [&] { return artwork::drawInfoButton (fonts, false); } },
        { "info_clicked.png", 23, 23, [&] { return artwork::drawInfoButton (fonts, true); } },
        { "lefty.png", 62, 36, [] { return artwork::drawArrow (false, ButtonLook::normal); } },
        { "lefty_clicked.png", 62, 36, [] { return artwork::drawArrow (false, ButtonLook::clicked); } },
        { "lefty_hover.png", 62, 36, [] { return artwork::drawArrow (false, ButtonLook::hover); } },
        { "light.png", 114, 58, [] { return artwork::drawLightStrip(); } },
        { "orangeknob101.png", 128, 12928, [] { return artwork::drawKnobStrip(); } },
        { "pedal_toggle.png", 132, 71, [] { return artwork::drawFootswitchStrip(); } },
        { "righty.png", 62, 36, [] { return artwork::drawArrow (true, ButtonLook::normal); } },
        { "righty_clicked.png", 62, 36, [] { return artwork::drawArrow (true, ButtonLook::clicked); } },
        { "righty_hover.png", 62, 36, [] { return artwork::drawArrow (true, ButtonLook::hover); } },
    };

    for (const auto& job : jobs)
    {
        const auto image = job.draw();
        // A size mismatch stops the run before that file is written, but files written by earlier
        // jobs stay on disk.
        if (image.getWidth() != job.width || image.getHeight() != job.height)
        {
            std::cerr << job.fileName << ": drawn at " << image.getWidth() << " x " << image.getHeight()
                      << ", expected " << job.width << " x " << job.height << "\n";
            return 1;
        }

        const auto file = outputFolder.getChildFile (job.fileName);
        if (! artwork::writePng (image, file))
        {
            std::cerr << "cannot write " << file.getFullPathName() << "\n";
            return 1;
        }
        // Prints each file's name, size and byte count as it is written.
        std::cout << job.fileName << "  " << job.width << " x " << job.height << "  "
                  << file.getSize() << " bytes\n";
    }
    return 0;
}
