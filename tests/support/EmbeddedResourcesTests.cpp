/*
 * Checks the resources built into the program against the files in the source tree, and checks
 * that they can be used. Lookup goes by an identifier such as cog_svg, not by the file name, and
 * hands back a pointer together with a size. One test compares bytes with the disk, one covers
 * names that must find nothing, and the last goes through the full list and parses, loads or
 * decodes each SVG, font and PNG by the ending of its name.
 */
#include "support/EmbeddedResources.h"
#include "tests/support/BuildPaths.h"
#include <gtest/gtest.h>
#include <juce_graphics/juce_graphics.h>

namespace
{

juce::File resourceSource (const char* fileName)
{
    return build_paths::source().getChildFile ("resources").getChildFile (fileName);
}

TEST (EmbeddedResources, NameLookupGivesTheFileBytesUnchanged)
{
    // Starts at -1, so the size comparison below can pass only if the lookup wrote the real size.
    int size = -1;
    auto* data = BinaryData::getNamedResource ("cog_svg", size);
    ASSERT_NE (data, nullptr);

    juce::MemoryBlock onDisk;
    ASSERT_TRUE (resourceSource ("cog.svg").loadFileAsData (onDisk));
    EXPECT_EQ ((size_t) size, onDisk.getSize());
    EXPECT_EQ (0, memcmp (data, onDisk.getData(), onDisk.getSize()));

    // Compares addresses, not text: the lookup must hand out the same array that
    // BinaryData::eula_md names. The call also overwrites size for the next check.
    EXPECT_EQ (BinaryData::eula_md, BinaryData::getNamedResource ("eula_md", size));
    EXPECT_EQ (size, BinaryData::eula_mdSize);
    EXPECT_TRUE (juce::String::fromUTF8 (BinaryData::eula_md, BinaryData::eula_mdSize).startsWith ("# "));
}

TEST (EmbeddedResources, UnknownNamesGiveNothing)
{
    for (const char* name : { "cog.svg", "", "nothing_here" })
    {
        // A nonzero start shows that a failed lookup sets the size to 0 instead of leaving it as
        // it was.
        int size = 123;
        EXPECT_EQ (BinaryData::getNamedResource (name, size), nullptr) << name;
        EXPECT_EQ (size, 0) << name;
    }

    int size = 123;
    EXPECT_EQ (BinaryData::getNamedResource (nullptr, size), nullptr);
    EXPECT_EQ (size, 0);

    EXPECT_STREQ (BinaryData::getNamedResourceFileName ("appicon_png"), "app-icon.png");
    EXPECT_STREQ (BinaryData::getNamedResourceFileName ("InterSemiBold_ttf"), "Inter-SemiBold.ttf");
    // Names match whole: appicon without its _png ending finds nothing.
    EXPECT_EQ (BinaryData::getNamedResourceFileName ("appicon"), nullptr);
    EXPECT_EQ (BinaryData::getNamedResourceFileName (nullptr), nullptr);
}

TEST (EmbeddedResources, EveryFileTheProgramNeedsIsThereAndUsable)
{
    const char* names[] = { "eula_md",
        "InterLight_ttf",
        "InterRegular_ttf",
        "InterMedium_ttf",
        "InterSemiBold_ttf",
        "InterBold_ttf",
        "appicon_png",
        "arrowdownarrowupsolid_svg",
        "caretdownsolid_svg",
        "checkcircleduotone_svg",
        "checkcirclesolid_svg",
        "ardenodownload_svg",
        "cog_svg",
        "ellipsisv_svg",
        "exclamationtrianglesolid_svg",
        "layergroup_svg",
        "light_times_svg",
        "questioncircle_svg",
        "timescircle_svg",
        "quelm_logo_svg",
        "opensourcenotices_md" };
    // Ties the list to what is embedded, 21 entries now. Adding or removing a resource fails here
    // until names is changed as well.
    EXPECT_EQ (BinaryData::namedResourceListSize, (int) std::size (names));

    for (auto* name : names)
    {
        int size = 0;
        auto* data = BinaryData::getNamedResource (name, size);
        ASSERT_NE (data, nullptr) << name;
        ASSERT_GT (size, 0) << name;

        const juce::String kind (name);
        if (kind.endsWith ("_svg"))
        {
            auto xml = juce::parseXML (juce::String::fromUTF8 (data, size));
            ASSERT_NE (xml, nullptr) << name;
            EXPECT_TRUE (xml->hasTagName ("svg")) << name;
        }
        else if (kind.endsWith ("_ttf"))
        {
            auto typeface = juce::Typeface::createSystemTypefaceFor (data, (size_t) size);
            ASSERT_NE (typeface, nullptr) << name;
            // All five weights must report the same family name.
            EXPECT_EQ (typeface->getName(), "Inter") << name;
        }
        else if (kind.endsWith ("_png"))
        {
            auto image = juce::ImageFileFormat::loadFrom (data, (size_t) size);
            EXPECT_TRUE (image.isValid()) << name;
        }
    }
}

} // namespace
