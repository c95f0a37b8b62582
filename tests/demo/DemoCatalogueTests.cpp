/*
 * Runs the demo catalogue's generator and holds the lists in its catalogue.json against what is on
 * disk. One test follows each listed file to its bytes, one installs the listed packages and looks
 * for the plug-ins, and one counts the products of a bulk catalogue. The first two generate afresh
 * through a shared helper, while the bulk test takes a copy from the per-process cache. Each test
 * writes into temporary folders of its own and checks that the catalogue parsed before it walks
 * the lists.
 */
#include <gtest/gtest.h>

#include "platform/InstallerPackage.h"
#include "support/Crc32c.h"
#include "support/SystemQueries.h"
#include "tests/demo/DemoCatalogue.h"
#include "tests/support/TestHelpers.h"

using platform::InstallerPackage;
using testing_support::TempFolder;

namespace
{
using demo_catalogue::allProducts;
using demo_catalogue::installerTool;
using demo_catalogue::runProcess;

/** Small sizes, but large files still longer than the generator's repeated block. */
juce::var makeCatalogue (const juce::File& out)
{
    demo_catalogue::Sizes sizes;
    sizes.smallFiles = 40;
    sizes.largeFiles = 2;
    sizes.largeFileSize = 1200000;
    sizes.binarySize = 5000;
    // Calls generate() and not make(): make() would copy the folder cached for the same options,
    // and the determinism test would then compare one run with itself.
    return demo_catalogue::generate (out, sizes, "secret");
}
} // namespace

TEST (DemoCatalogue, IsDeterministicAndListsTheFilesItWrote)
{
    TempFolder first, second;
    const auto catalogue = makeCatalogue (first.get());
    const auto again = makeCatalogue (second.get());
    ASSERT_TRUE (catalogue.isObject());

    // Compared as JSON text, so a changed order of entries fails as well as a changed value.
    EXPECT_EQ (juce::JSON::toString (catalogue["fileLists"]), juce::JSON::toString (again["fileLists"]));
    EXPECT_EQ (juce::JSON::toString (catalogue["owned"]), juce::JSON::toString (again["owned"]));

    const auto staticRoot = first.get().getChildFile ("static");
    const auto& owned = catalogue["owned"];
    const auto products = allProducts (owned);
    ASSERT_GE (products.size(), 5);

    juce::StringArray families;
    // The largest file count and file size seen over the products, checked after the loop against
    // the sizes asked for.
    int manyFiles = 0;
    juce::int64 largest = 0;

    for (const auto& product : products)
    {
        const auto id = product["PRODUCT_ID"].toString();
        SCOPED_TRACE (id.toStdString());
        const auto& list = catalogue["fileLists"][juce::Identifier (id)];
        ASSERT_TRUE (list.isObject());

        // FAMILY is a key into familyNames. The name found there, in lower case, is the folder
        // prefix expected of files outside the main category: "Pelorin" gives "$pelorin$/".
        const auto familyName = owned["familyNames"][juce::Identifier (product["FAMILY"].toString())].toString();
        families.addIfNotAlreadyThere (familyName);
        const auto isMain = product["CATEGORY"].toString() == "main";

        juce::int64 total = 0;
        const auto* files = list["files"].getArray();
        ASSERT_NE (files, nullptr);
        ASSERT_FALSE (files->isEmpty());
        manyFiles = juce::jmax (manyFiles, files->size());

        for (const auto& entry : *files)
        {
            const auto name = entry["NAME"].toString();
            if (isMain)
                EXPECT_TRUE (name.startsWith ("$tmp$/") && name.endsWithIgnoreCase (".pkg")) << name;
            else
                EXPECT_TRUE (name.startsWith ("$" + familyName.toLowerCase() + "$/")) << name;

            const auto file = staticRoot.getChildFile (entry["SOURCE"].toString());
            ASSERT_TRUE (file.existsAsFile()) << file.getFullPathName();
            EXPECT_EQ (file.getSize(), (juce::int64) entry["SIZE"]) << name;

            juce::MemoryBlock bytes;
            ASSERT_TRUE (file.loadFileAsData (bytes));
            // Compared as 64-bit numbers because a CRC-32C can exceed 2147483647, the largest
            // signed 32-bit value.
            EXPECT_EQ ((juce::int64) Quelm::crc32c (bytes), (juce::int64) entry["CRC32C"]) << name;

            const auto listedTime = juce::Time::fromISO8601 (entry["MTIME"].toString());
            // fromISO8601 gives time zero for text it cannot parse, so this catches a malformed
            // date.
            EXPECT_GT (listedTime.toMilliseconds(), 0) << name;
            // Whole seconds only: 5200 ms and 5900 ms both count as 5, so a fraction kept on one
            // side alone does not matter.
            EXPECT_EQ (file.getLastModificationTime().toMilliseconds() / 1000, listedTime.toMilliseconds() / 1000) << name;

            total += (juce::int64) entry["SIZE"];
            largest = juce::jmax (largest, (juce::int64) entry["SIZE"]);
        }

        EXPECT_EQ ((juce::int64) list["total_length"], total);
        EXPECT_TRUE (staticRoot.getChildFile ("images").getChildFile (product["LOGO"].toString().fromLastOccurrenceOf ("/", false, false)).existsAsFile());
    }

    EXPECT_TRUE (families.contains ("Pelorin") && families.contains ("Brenmar"));
    // These bounds are the smallFiles and largeFileSize set in makeCatalogue(); change them
    // together.
    EXPECT_GE (manyFiles, 40);
    EXPECT_GE (largest, 1200000);

    for (const auto& download : *owned["auto-downloads"].getArray())
    {
        const auto url = download["URL"].toString();
        ASSERT_TRUE (url.startsWith ("{{server}}/files/")) << url;
        // The URL is percent-encoded but the file on disk is not: "{{server}}/files/a%20b.wav" is
        // looked up as "a b.wav" under the static folder.
        EXPECT_TRUE (staticRoot.getChildFile (juce::URL::removeEscapeChars (url.fromFirstOccurrenceOf ("/files/", false, false)))
                         .existsAsFile())
            << url;
    }
    EXPECT_FALSE (owned["delete-list"].getArray()->isEmpty());
    for (const auto& rename : *owned["rename-list"].getArray())
        EXPECT_TRUE (rename.toString().contains (" > "));
}

TEST (DemoCatalogue, PackagesInstallThePluginsTheCatalogueDescribes)
{
    TempFolder out, root;
    const auto catalogue = makeCatalogue (out.get());
    ASSERT_TRUE (catalogue.isObject());

    int packages = 0;
    for (const auto& product : allProducts (catalogue["owned"]))
    {
        if (product["CATEGORY"].toString() != "main")
            continue;

        SCOPED_TRACE (product["DISPLAY_NAME"].toString().toStdString());
        const auto& entry = catalogue["fileLists"][juce::Identifier (product["PRODUCT_ID"].toString())]["files"][0];
        const auto package = out.get().getChildFile ("static").getChildFile (entry["SOURCE"].toString());

        // The packages are installed into one root, so what an earlier product installed is still
        // there when a later one is checked.
        const auto run = runProcess ({ installerTool().getFullPathName(), "-pkg", package.getFullPathName(),
            "-target", root.get().getFullPathName() });
        ASSERT_EQ (run.exitCode, 0) << run.output;
        ++packages;

        // The plug-in names as the product manager derives them.
        auto names = juce::StringArray::fromTokens (product["PLUGIN_FILES"].toString(), ",", "");
        // Trimming comes first so that a blank entry becomes empty and is then removed: "A, B, "
        // leaves "A" and "B".
        names.trim();
        names.removeEmptyStrings();
        if (names.isEmpty())
        {
            // With no names listed, the family key stands in, its first letter in upper case and
            // the rest in lower: "PELORIN" gives "Pelorin".
            const auto family = product["FAMILY"].toString();
            names.add (family.substring (0, 1).toUpperCase() + family.substring (1).toLowerCase());
        }

        for (const auto& format : InstallerPackage::getPluginFormats())
        {
            // A missing HAS_ property reads as false, so that format's bundle must then be absent.
            const bool listed = (bool) product[juce::Identifier ("HAS_" + juce::String (format.name).toUpperCase())];
            for (const auto& name : names)
            {
                // getChildFile() takes an absolute path as it is, ignoring the root. Dropping the
                // first character turns a folder such as "/usr/lib" into "usr/lib", which stays
                // below it.
                const auto bundle = root.get().getChildFile (juce::String (format.folder).substring (1)).getChildFile (name + format.extension);
                EXPECT_EQ (bundle.isDirectory(), listed) << bundle.getFullPathName();
                if (listed)
                {
                    EXPECT_EQ (Quelm::getBundleVersion (bundle), product["VERSION"].toString());
                }
            }
        }
    }

    // Without this the test would pass having installed nothing, if no product were in the main
    // category.
    EXPECT_GE (packages, 2);
}

TEST (DemoCatalogue, BulkSpreadsItsProductsOverFiveFamiliesEachExpansionWithAnIcon)
{
    TempFolder out;
    demo_catalogue::Sizes sizes;
    sizes.bulk = 40;
    // The other sizes keep their defaults; a bulk above 0 is what makes generate() pass --bulk.
    const auto catalogue = demo_catalogue::make (out.get(), sizes, "secret");
    ASSERT_TRUE (catalogue.isObject());

    const auto& owned = catalogue["owned"];
    const auto products = allProducts (owned);
    EXPECT_EQ (products.size(), 40);
    EXPECT_EQ (owned["families"].size(), 5);

    // The first family takes every expansion up to 200, the others share the rest.
    int firstFamilyExpansions = 0;

    for (const auto& product : products)
    {
        if (product["CATEGORY"].toString() != "exp")
            continue;

        if (product["FAMILY"].toString() == owned["families"][0].toString())
            ++firstFamilyExpansions;

        const auto logo = product["LOGO"].toString();
        EXPECT_TRUE (out.get().getChildFile ("static/images").getChildFile (logo.fromLastOccurrenceOf ("/", false, false)).existsAsFile())
            << logo;
        EXPECT_EQ (catalogue["fileLists"][juce::Identifier (product["PRODUCT_ID"].toString())]["files"].size(), 1);
    }

    // 35 is below the limit of 200, so the first family takes the expansions alone; of the 40
    // products, five records remain.
    EXPECT_EQ (firstFamilyExpansions, 35);
}
