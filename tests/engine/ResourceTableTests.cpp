/*
 * Checks the embedded resource table: 38 rows in a fixed order, each resource name derived from
 * its file name, and every block non-empty with a zero byte after it. Lookups by resource name and
 * by original file name must return the same pointer and size, and every miss must return nullptr
 * with the size set to 0. Each profile's model file, found by the catalogue's file name, must
 * parse as a WaveNet model document at 48 kHz.
 */
#include <BinaryData.h>
#include <ProfileCatalogue.h>
#include <resources/ResourceLookup.h>

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace
{
// Listed in table order, so the profile model files begin at row 18, which the profile test relies
// on.
const char* const expectedFileNames[] = {
    "about.png", "background.png", "background_new.png", "info.png", "info_clicked.png", "lefty.png",
    "lefty_clicked.png", "lefty_hover.png", "light.png", "orangeknob101.png", "pedal_toggle.png", "righty.png",
    "righty_clicked.png", "righty_hover.png", "Roboto-Regular.ttf", "Michroma-Regular.ttf", "RX-BloodHound.ttf",
    "braindead.ttf", "CHNK.nam", "CRAG.nam", "CRPT.nam", "DREG.nam", "FLSH.nam", "FUME.nam", "GRVE.nam",
    "GUNK.nam", "GUTD.nam", "HRSH.nam", "HUSK.nam", "HVRT.nam", "MORG.nam", "MUSH.nam", "OOZE.nam", "SAWN.nam",
    "SCUM.nam", "SEPT.nam", "SPLT.nam", "WORM.nam",
};

// The table's name rule: full stops become underscores, hyphens go.
std::string resourceNameFor (const std::string& fileName)
{
    std::string name;
    // For example, "Roboto-Regular.ttf" becomes "RobotoRegular_ttf" (checked at row 14 below);
    // case and all other characters stay as they are.
    for (const char c : fileName)
        if (c == '.')
            name += '_';
        else if (c != '-')
            name += c;
    return name;
}
} // namespace

TEST (ResourceTable, ThirtyEightRowsInOrderWithDerivedNames)
{
    // ASSERT rather than EXPECT, so the fixed count of 38 in the loop never indexes past the
    // table.
    ASSERT_EQ (BinaryData::namedResourceListSize, 38);

    for (int i = 0; i < 38; ++i)
    {
        SCOPED_TRACE (expectedFileNames[i]);
        EXPECT_STREQ (BinaryData::originalFilenames[i], expectedFileNames[i]);
        EXPECT_EQ (BinaryData::namedResourceList[i], resourceNameFor (expectedFileNames[i]));

        // Starts at -1 so a lookup that never writes the size fails the size check.
        int size = -1;
        const char* data = BinaryData::getNamedResource (BinaryData::namedResourceList[i], size);
        ASSERT_NE (data, nullptr);
        EXPECT_GT (size, 0);
        // Reading data[size] is one byte past the block, so it depends on the zero byte that must
        // follow each block.
        EXPECT_EQ (data[size], '\0'); // every block is followed by a zero byte
    }

    EXPECT_STREQ (BinaryData::namedResourceList[14], "RobotoRegular_ttf");
}

TEST (ResourceTable, LookupByResourceName)
{
    int size = -1;
    const char* png = BinaryData::getNamedResource ("about_png", size);
    ASSERT_NE (png, nullptr);
    EXPECT_EQ (size, BinaryData::about_pngSize);
    EXPECT_EQ (png, BinaryData::about_png);
    // The standard eight-byte PNG signature, which shows the block is the image itself.
    EXPECT_EQ (std::memcmp (png, "\x89PNG\r\n\x1a\n", 8), 0);

    const char* model = BinaryData::getNamedResource ("CHNK_nam", size);
    ASSERT_NE (model, nullptr);
    EXPECT_EQ (size, BinaryData::CHNK_namSize);
    // Model files are JSON documents, so the first byte is an opening brace.
    EXPECT_EQ (model[0], '{');

    // info.png and info_clicked.png are separate resources.
    int infoSize = 0, clickedSize = 0;
    // Different pointers show that a name which extends another name resolves to its own block.
    EXPECT_NE (BinaryData::getNamedResource ("info_png", infoSize),
               BinaryData::getNamedResource ("info_clicked_png", clickedSize));
}

TEST (ResourceTable, LookupByOriginalFileName)
{
    for (int i = 0; i < 38; ++i)
    {
        SCOPED_TRACE (expectedFileNames[i]);
        int expectedSize = 0;
        const char* expected = BinaryData::getNamedResource (BinaryData::namedResourceList[i], expectedSize);

        int size = -1;
        // The pointer must be the very block the resource-name lookup returns, not a copy.
        EXPECT_EQ (getNamedResourceByOriginalFilename (expectedFileNames[i], size), expected);
        EXPECT_EQ (size, expectedSize);
    }

    int size = -1;
    EXPECT_EQ (getNamedResourceByOriginalFilename ("SCUM.nam", size), BinaryData::SCUM_nam);
    EXPECT_EQ (size, BinaryData::SCUM_namSize);
}

// Every miss answers nullptr and sets the size to 0, so a caller may test
// the size alone.
TEST (ResourceTable, MissesAnswerNothingAndSizeZero)
{
    // These are a file name, wrong case, an empty name, a prefix, and a file name given as a
    // resource name.
    const char* const resourceNameMisses[] = { "about.png", "ABOUT_PNG", "", "about_pn", "SCUM.nam" };

    for (const auto* name : resourceNameMisses)
    {
        // Starts at 123 so the test shows that a miss writes 0 and does not just leave the size
        // alone.
        int size = 123;
        EXPECT_EQ (BinaryData::getNamedResource (name, size), nullptr) << name;
        EXPECT_EQ (size, 0) << name;
    }

    int size = 123;
    EXPECT_EQ (BinaryData::getNamedResource (nullptr, size), nullptr);
    EXPECT_EQ (size, 0);

    // File names must match exactly: case, a trailing space, a leading slash and resource names
    // all miss.
    const char* const fileNameMisses[] = { "scum.nam", "SCUM.NAM", "", "SCUM_nam", "about_png", "SCUM.nam ", "/SCUM.nam" };

    for (const auto* name : fileNameMisses)
    {
        size = 123;
        EXPECT_EQ (getNamedResourceByOriginalFilename (name, size), nullptr) << name;
        EXPECT_EQ (size, 0) << name;
    }
}

TEST (ResourceTable, EveryProfileFileIsAModelDocument)
{
    for (int i = 0; i < ProfileCatalogue::numProfiles; ++i)
    {
        const auto* fileName = ProfileCatalogue::modelFileNames[(size_t) i];
        SCOPED_TRACE (fileName);
        EXPECT_EQ (std::string (fileName), std::string (ProfileCatalogue::names[(size_t) i]) + ".nam");
        // Profile i must sit at table row 18 + i, so the catalogue and table orders agree.
        EXPECT_STREQ (BinaryData::originalFilenames[18 + i], fileName);

        int size = 0;
        const char* data = getNamedResourceByOriginalFilename (fileName, size);
        ASSERT_NE (data, nullptr);

        nlohmann::json document;
        // Parsing stops at data + size, so the trailing zero byte is not part of the document.
        ASSERT_NO_THROW (document = nlohmann::json::parse (data, data + size));
        ASSERT_TRUE (document.is_object());
        EXPECT_EQ (document.value ("architecture", ""), "WaveNet");
        EXPECT_EQ (document.value ("version", ""), "0.7.0");
        EXPECT_TRUE (document.contains ("config"));
        EXPECT_TRUE (document["weights"].is_array());
        // A default of 0.0 makes a missing key fail the comparison instead of throwing.
        EXPECT_DOUBLE_EQ (document.value ("sample_rate", 0.0), 48000.0);
    }
}
