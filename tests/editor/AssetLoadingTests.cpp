#include "EditorTestSupport.h"

#include "BinaryData.h"

namespace
{
// A small PNG of a given size, as file bytes.
juce::MemoryBlock pngBytes (int width, int height)
{
    juce::Image image (juce::Image::ARGB, width, height, true);
    image.clear (image.getBounds(), juce::Colours::orange);
    juce::MemoryOutputStream out;
    juce::PNGImageFormat().writeImageToStream (image, out);
    return out.getMemoryBlock();
}

// Runs a test inside a fresh working directory and cleans up the four
// "Resources" folders the search looks at, whatever the test leaves there.
class ResourceFolders : public ::testing::Test
{
protected:
    void SetUp() override
    {
        previousWorkingDirectory = juce::File::getCurrentWorkingDirectory();
        workingDirectory = juce::File::createTempFile ("veltramond-editor-assets");
        ASSERT_TRUE (workingDirectory.createDirectory());
        ASSERT_TRUE (workingDirectory.setAsCurrentWorkingDirectory());

        // A unique name, so files beside the test program never collide with real assets.
        uniqueName = "probe-" + juce::String::toHexString (juce::Random::getSystemRandom().nextInt64()) + ".png";
    }

    void TearDown() override
    {
        previousWorkingDirectory.setAsCurrentWorkingDirectory();
        workingDirectory.deleteRecursively();

        for (const auto& candidate : Editor::getResourceFileCandidates (uniqueName))
        {
            candidate.deleteRecursively();
            const auto folder = candidate.getParentDirectory();
            if (folder.getNumberOfChildFiles (juce::File::findFilesAndDirectories) == 0)
                folder.deleteFile();
        }
    }

    // JUCE resolves a relative program path against the current working
    // directory at every call, so then the module folder moves with it and the
    // first and third folders coincide. A plug-in is always loaded by an
    // absolute path.
    // True when two of the four folders are one and the same (the suite was
    // started through a relative path, or from the folder above the module),
    // so folder order cannot be told apart.
    bool moduleFollowsWorkingDirectory() const
    {
        const auto candidates = Editor::getResourceFileCandidates (uniqueName);
        for (int i = 0; i < candidates.size(); ++i)
            for (int j = i + 1; j < candidates.size(); ++j)
                if (candidates[i] == candidates[j])
                    return true;
        return false;
    }

    juce::File candidate (int index, const juce::String& name) const
    {
        return Editor::getResourceFileCandidates (name)[index];
    }

    void writePng (const juce::File& file, int width, int height) const
    {
        ASSERT_TRUE (file.getParentDirectory().createDirectory());
        ASSERT_TRUE (file.replaceWithData (pngBytes (width, height).getData(), pngBytes (width, height).getSize()));
    }

    juce::File previousWorkingDirectory, workingDirectory;
    juce::String uniqueName;
};

int byteSizeOf (const char* originalFileName)
{
    for (int i = 0; i < BinaryData::namedResourceListSize; ++i)
        if (juce::String (BinaryData::originalFilenames[i]) == originalFileName)
        {
            int size = 0;
            BinaryData::getNamedResource (BinaryData::namedResourceList[i], size);
            return size;
        }
    return -1;
}
} // namespace

TEST (EmbeddedAssets, AllThirteenImagesAndBothTypefacesLoadFromTheResourceTable)
{
    struct Row { const char* member; const char* file; int width, height; };
    const Row rows[] = {
        { "backgroundImage", "background_new.png", 1000, 800 },
        { "knobStripImage", "orangeknob101.png", 128, 12928 },
        { "footswitchStripImage", "pedal_toggle.png", 132, 71 },
        { "ledStripImage", "light.png", 114, 58 },
        { "leftArrowImage", "lefty.png", 62, 36 },
        { "leftArrowOverImage", "lefty_hover.png", 62, 36 },
        { "leftArrowDownImage", "lefty_clicked.png", 62, 36 },
        { "rightArrowImage", "righty.png", 62, 36 },
        { "rightArrowOverImage", "righty_hover.png", 62, 36 },
        { "rightArrowDownImage", "righty_clicked.png", 62, 36 },
        { "infoImage", "info.png", 23, 23 },
        { "infoDownImage", "info_clicked.png", 23, 23 },
        { "aboutImage", "about.png", 635, 358 },
    };

    TolmeravinAudioProcessor processor;
    std::unique_ptr<Editor> editor (new Editor (processor));
    EditorInspector access (*editor);

    for (const auto& row : rows)
    {
        const auto image = access.image (row.member);
        ASSERT_TRUE (image.isValid()) << row.file;
        EXPECT_EQ (image.getWidth(), row.width) << row.file;
        EXPECT_EQ (image.getHeight(), row.height) << row.file;

        // The same decoded pixels as the image cache holds for the embedded bytes.
        EXPECT_EQ (image, Editor::getEmbeddedImage (row.file)) << row.file;
        EXPECT_GT (byteSizeOf (row.file), 0);
    }

    EXPECT_NE (access.roboto(), nullptr);
    EXPECT_NE (access.braindead(), nullptr);
    EXPECT_GT (juce::Font (access.roboto()).withHeight (15.0f).getStringWidthFloat ("-60dB"), 10.0f);

    // The editor's film strip and toggles got their frame counts.
    EXPECT_EQ (access.toggle ("pedalAFootswitch").getNumFrames(), 2);
    EXPECT_EQ (access.toggle ("pedalBLed").getNumFrames(), 2);

    processor.editorBeingDeleted (editor.get());
}

TEST (EmbeddedAssets, NamesMatchExactlyAndCaseSensitively)
{
    EXPECT_TRUE (Editor::getEmbeddedImage ("light.png").isValid());
    EXPECT_TRUE (Editor::getEmbeddedImage ("background.png").isValid());
    EXPECT_FALSE (Editor::getEmbeddedImage ("Light.png").isValid());
    EXPECT_FALSE (Editor::getEmbeddedImage ("light.PNG").isValid());
    EXPECT_FALSE (Editor::getEmbeddedImage ("Roboto-Regular.ttf").isValid());
    EXPECT_FALSE (Editor::getEmbeddedImage ({}).isValid());
}

TEST_F (ResourceFolders, CandidatesAreTheFourFoldersInOrder)
{
    const auto module = juce::File::getSpecialLocation (juce::File::currentExecutableFile).getParentDirectory();
    const auto candidates = Editor::getResourceFileCandidates ("light.png");

    ASSERT_EQ (candidates.size(), 4);
    EXPECT_EQ (candidates[0], module.getChildFile ("Resources/light.png"));
    EXPECT_EQ (candidates[1], module.getParentDirectory().getChildFile ("Resources/light.png"));
    EXPECT_EQ (candidates[2], workingDirectory.getChildFile ("Resources/light.png"));
    EXPECT_EQ (candidates[3], workingDirectory.getChildFile ("VELTRAMOND_JUCE/Resources/light.png"));
}

TEST_F (ResourceFolders, TheFirstExistingFileWinsInFolderOrder)
{
    if (moduleFollowsWorkingDirectory())
        GTEST_SKIP() << "two resource folders coincide from this working directory; ctest runs the suite from its own folder";

    // Each folder holds a copy of a different size, so the size tells which was read.
    for (int i = 0; i < 4; ++i)
        writePng (candidate (i, uniqueName), 10 + i, 5);

    for (int expected = 0; expected < 4; ++expected)
    {
        SCOPED_TRACE (expected);
        EXPECT_EQ (Editor::findResourceFile (uniqueName), candidate (expected, uniqueName));

        const auto image = Editor::loadImage (uniqueName);
        ASSERT_TRUE (image.isValid());
        EXPECT_EQ (image.getWidth(), 10 + expected);

        candidate (expected, uniqueName).deleteFile();
    }

    EXPECT_EQ (Editor::findResourceFile (uniqueName), juce::File());
    EXPECT_FALSE (Editor::loadImage (uniqueName).isValid());
}

TEST_F (ResourceFolders, ADirectoryOfTheSameNameIsSkipped)
{
    if (moduleFollowsWorkingDirectory())
        GTEST_SKIP() << "two resource folders coincide from this working directory; ctest runs the suite from its own folder";

    ASSERT_TRUE (candidate (0, uniqueName).createDirectory());
    writePng (candidate (1, uniqueName), 7, 7);

    EXPECT_EQ (Editor::findResourceFile (uniqueName), candidate (1, uniqueName));
    EXPECT_EQ (Editor::loadImage (uniqueName).getWidth(), 7);
}

TEST_F (ResourceFolders, TheEmbeddedCopyWinsOverAFile)
{
    writePng (candidate (2, "light.png"), 3, 3);
    writePng (candidate (2, "Light.png"), 4, 4);

    EXPECT_EQ (Editor::loadImage ("light.png").getWidth(), 114);   // embedded
    EXPECT_EQ (Editor::loadImage ("Light.png").getWidth(), 4);     // no such embedded name: the file
}

TEST_F (ResourceFolders, UndecodableOrEmptyFilesGiveNullImages)
{
    const auto file = candidate (2, uniqueName);
    ASSERT_TRUE (file.getParentDirectory().createDirectory());

    ASSERT_TRUE (file.replaceWithText ("not a picture"));
    EXPECT_FALSE (Editor::loadImage (uniqueName).isValid());

    ASSERT_TRUE (file.replaceWithData (nullptr, 0));
    EXPECT_FALSE (Editor::loadImage (uniqueName).isValid());
}

TEST_F (ResourceFolders, FontFilesAreFoundAndBrokenOnesGiveNoTypeface)
{
    const auto fontName = uniqueName.replace (".png", ".ttf");

    // Missing everywhere: null, never a crash.
    EXPECT_EQ (Editor::loadTypeface (fontName), nullptr);

    // A readable font file in a fallback folder.
    int size = 0;
    const auto* roboto = BinaryData::getNamedResource ("RobotoRegular_ttf", size);
    ASSERT_NE (roboto, nullptr);
    const auto file = candidate (3, fontName);
    ASSERT_TRUE (file.getParentDirectory().createDirectory());
    ASSERT_TRUE (file.replaceWithData (roboto, (size_t) size));

    const auto fromFile = Editor::loadTypeface (fontName);
    ASSERT_NE (fromFile, nullptr);
    EXPECT_EQ (fromFile->getName(), "Roboto");

    // Damaged bytes (JUCE 7's FreeType path would dereference a null face), a
    // truncated file and an empty one all give no typeface.
    juce::MemoryBlock truncated (roboto, 200);
    for (const auto& bytes : { juce::MemoryBlock ("definitely not a font, just some text", 38), truncated, juce::MemoryBlock() })
    {
        ASSERT_TRUE (file.replaceWithData (bytes.getData(), bytes.getSize()));
        EXPECT_EQ (Editor::loadTypeface (fontName), nullptr) << bytes.getSize();
    }

    // The embedded copy is used for the editor's own fonts, whatever lies in the folders.
    ASSERT_TRUE (candidate (2, "Roboto-Regular.ttf").getParentDirectory().createDirectory());
    ASSERT_TRUE (candidate (2, "Roboto-Regular.ttf").replaceWithText ("garbage"));
    EXPECT_NE (Editor::loadTypeface ("Roboto-Regular.ttf"), nullptr);
    candidate (2, "Roboto-Regular.ttf").deleteFile();
}

TEST (TypefaceBytes, ATypefaceDoesNotDependOnTheBlockItWasMadeFrom)
{
    int size = 0;
    const auto* roboto = BinaryData::getNamedResource ("RobotoRegular_ttf", size);
    ASSERT_NE (roboto, nullptr);

    const auto reference = juce::Typeface::createSystemTypefaceFor (roboto, (size_t) size);

    juce::Typeface::Ptr fromBlock;
    {
        juce::MemoryBlock block (roboto, (size_t) size);
        fromBlock = juce::Typeface::createSystemTypefaceFor (block.getData(), block.getSize());
        block.fillWith (0);   // anything still reading the block would now see zeros
    }

    // Glyphs loaded only now, after the block was wiped and freed, match the reference.
    for (const auto character : { 'Q', 'g', '7', '@' })
    {
        juce::Path expected, actual;
        fromBlock->getOutlineForGlyph (character, actual);
        reference->getOutlineForGlyph (character, expected);
        EXPECT_FALSE (actual.isEmpty()) << character;
        EXPECT_EQ (actual.getBounds(), expected.getBounds()) << character;
    }
}

TEST_F (ResourceFolders, EditorOpensAndPaintsWithEveryFallback)
{
    TolmeravinAudioProcessor processor;
    std::unique_ptr<Editor> editor (new Editor (processor));
    EditorInspector access (*editor);
    access.dropAllAssets();

    for (const auto size : { juce::Point<int> (1000, 800), juce::Point<int> (1300, 800) })
    {
        editor->setSize (size.x, size.y);
        access.overlay().setVisible (false);
        const auto picture = editor->createComponentSnapshot (editor->getLocalBounds());

        // No background: the whole window is 0xff181716, the bands outside the canvas too.
        EXPECT_EQ (picture.getPixelAt (2, 400).getARGB(), 0xff181716u);
        EXPECT_EQ (picture.getPixelAt (size.x / 2, 20).getARGB(), 0xff181716u);

        // Film-strip knobs fall back to accent discs.
        EXPECT_EQ (picture.getPixelAt (access.control ("inputSlider").getBounds().getCentreX(),
                                       access.control ("inputSlider").getBounds().getCentreY()),
                   accentColour());

        // The overlay paints too.
        access.overlay().setVisible (true);
        EXPECT_TRUE (editor->createComponentSnapshot (editor->getLocalBounds()).isValid());
    }

    processor.editorBeingDeleted (editor.get());
}
