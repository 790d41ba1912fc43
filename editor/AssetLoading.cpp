#include "PluginEditor.h"

#include "BinaryData.h"
#include "ResourceLookup.h"

#include <cstring>

#if JUCE_LINUX || JUCE_BSD
 #include <ft2build.h>
 #include FT_FREETYPE_H
#endif

namespace
{
struct EmbeddedImage
{
    const char* fileName;
    const char* data;
    int size;
};

// The embedded images by file name. The editor never asks for "background.png",
// but it stays in the table so that a lookup of it behaves like the others.
const EmbeddedImage embeddedImages[] = {
    { "background.png",      BinaryData::background_png,      BinaryData::background_pngSize },
    { "background_new.png",  BinaryData::background_new_png,  BinaryData::background_new_pngSize },
    { "orangeknob101.png",   BinaryData::orangeknob101_png,   BinaryData::orangeknob101_pngSize },
    { "light.png",           BinaryData::light_png,           BinaryData::light_pngSize },
    { "pedal_toggle.png",    BinaryData::pedal_toggle_png,    BinaryData::pedal_toggle_pngSize },
    { "lefty.png",           BinaryData::lefty_png,           BinaryData::lefty_pngSize },
    { "lefty_hover.png",     BinaryData::lefty_hover_png,     BinaryData::lefty_hover_pngSize },
    { "lefty_clicked.png",   BinaryData::lefty_clicked_png,   BinaryData::lefty_clicked_pngSize },
    { "righty.png",          BinaryData::righty_png,          BinaryData::righty_pngSize },
    { "righty_hover.png",    BinaryData::righty_hover_png,    BinaryData::righty_hover_pngSize },
    { "righty_clicked.png",  BinaryData::righty_clicked_png,  BinaryData::righty_clicked_pngSize },
    { "info.png",            BinaryData::info_png,            BinaryData::info_pngSize },
    { "info_clicked.png",    BinaryData::info_clicked_png,    BinaryData::info_clicked_pngSize },
    { "about.png",           BinaryData::about_png,           BinaryData::about_pngSize },
};

// Whether the bytes are a font that the framework can safely build a typeface
// from. JUCE 7's FreeType path dereferences a null face when FreeType rejects
// the bytes (and picks charmaps[0] when there is no Unicode map), so a damaged
// file in a Resources folder would crash the host; we ask FreeType first.
bool isUsableFontData (const void* data, size_t size)
{
    if (data == nullptr || size < 12)
        return false;

   #if JUCE_LINUX || JUCE_BSD
    FT_Library library = nullptr;

    if (FT_Init_FreeType (&library) != 0)
        return false;

    FT_Face face = nullptr;
    bool usable = false;

    if (FT_New_Memory_Face (library, static_cast<const FT_Byte*> (data), (FT_Long) size, 0, &face) == 0)
    {
        usable = FT_IS_SCALABLE (face) && face->num_glyphs > 0 && face->num_charmaps > 0
                 && face->charmaps != nullptr && face->ascender - face->descender > 0;
        FT_Done_Face (face);
    }

    FT_Done_FreeType (library);
    return usable;
   #else
    // TrueType, OpenType (CFF), Apple TrueType and collections.
    const auto* bytes = static_cast<const unsigned char*> (data);
    const auto tag = juce::ByteOrder::bigEndianInt (bytes);
    return tag == 0x00010000u || tag == 0x4f54544fu || tag == 0x74727565u || tag == 0x74746366u;
   #endif
}

juce::Typeface::Ptr createTypeface (const void* data, size_t size)
{
    if (! isUsableFontData (data, size))
        return nullptr;

    return juce::Typeface::createSystemTypefaceFor (data, size);
}
} // namespace

void TolmeravinAudioProcessorEditor::loadImages()
{
    backgroundImage      = loadImage ("background_new.png");
    knobStripImage       = loadImage ("orangeknob101.png");
    footswitchStripImage = loadImage ("pedal_toggle.png");
    ledStripImage        = loadImage ("light.png");
    leftArrowImage       = loadImage ("lefty.png");
    leftArrowOverImage   = loadImage ("lefty_hover.png");
    leftArrowDownImage   = loadImage ("lefty_clicked.png");
    rightArrowImage      = loadImage ("righty.png");
    rightArrowOverImage  = loadImage ("righty_hover.png");
    rightArrowDownImage  = loadImage ("righty_clicked.png");
    infoImage            = loadImage ("info.png");
    infoDownImage        = loadImage ("info_clicked.png");
    aboutImage           = loadImage ("about.png");
}

void TolmeravinAudioProcessorEditor::loadFonts()
{
    robotoTypeface    = loadTypeface ("Roboto-Regular.ttf");
    braindeadTypeface = loadTypeface ("braindead.ttf");
}

juce::Image TolmeravinAudioProcessorEditor::loadImage (const juce::String& fileName)
{
    auto image = getEmbeddedImage (fileName);

    if (image.isValid())
        return image;

    // Files read from disk deliberately bypass the image cache.
    return juce::ImageFileFormat::loadFrom (findResourceFile (fileName));
}

juce::Image TolmeravinAudioProcessorEditor::getEmbeddedImage (const juce::String& fileName)
{
    for (const auto& entry : embeddedImages)
        if (fileName == entry.fileName)
            return juce::ImageCache::getFromMemory (entry.data, entry.size);

    return {};
}

juce::Typeface::Ptr TolmeravinAudioProcessorEditor::loadTypeface (const juce::String& fileName)
{
    int size = 0;

    // Embedded bytes that don't make a font give no typeface; the files are not searched then.
    if (const auto* data = getNamedResourceByOriginalFilename (fileName, size))
        return createTypeface (data, (size_t) size);

    const auto file = findResourceFile (fileName);
    juce::MemoryBlock bytes;

    // createSystemTypefaceFor copies the bytes on every platform JUCE 7 supports
    // (FreeType keeps its own MemoryBlock, CoreText its own copy, GDI installs a
    // private copy), so the typeface outlives this block; a test guards that.
    if (file.existsAsFile() && file.loadFileAsData (bytes))
        return createTypeface (bytes.getData(), bytes.getSize());

    return nullptr;
}

juce::Array<juce::File> TolmeravinAudioProcessorEditor::getResourceFileCandidates (const juce::String& fileName)
{
    // Inside a plug-in this is the module that holds this code, not the host.
    const auto moduleFolder = juce::File::getSpecialLocation (juce::File::currentExecutableFile).getParentDirectory();
    const auto workingFolder = juce::File::getCurrentWorkingDirectory();

    return { moduleFolder.getChildFile ("Resources").getChildFile (fileName),
             moduleFolder.getParentDirectory().getChildFile ("Resources").getChildFile (fileName),
             workingFolder.getChildFile ("Resources").getChildFile (fileName),
             workingFolder.getChildFile ("VELTRAMOND_JUCE").getChildFile ("Resources").getChildFile (fileName) };
}

juce::File TolmeravinAudioProcessorEditor::findResourceFile (const juce::String& fileName)
{
    // A directory that happens to carry the file's name doesn't count.
    for (const auto& candidate : getResourceFileCandidates (fileName))
        if (candidate.getFullPathName().isNotEmpty() && candidate.existsAsFile())
            return candidate;

    return {};
}
