#pragma once

#include <gtest/gtest.h>

#include "net/ServerLogin.h"
#include "products/ProductManager.h"
#include "support/AppGlobals.h"
#include "support/Crc32c.h"
#include "support/JsonFile.h"
#include "tests/support/TestHelpers.h"
#include "tests/support/UnprivilegedUser.h"

#include <memory>

/** Reaches the manager's queue and batch, which only its jobs change. */
class ProductManagerTestAccess
{
public:
    static juce::StringArray& finishedNames (ProductManager& m) { return m.queue.finishedNames; }
    static int batchNumber (const ProductManager& m) { return m.queue.getBatchNumber(); }

    static void addQueueEntry (ProductManager& m, product::Instance& product, bool isVerify)
    {
        m.queue.add (product, isVerify);
    }

    static void removeQueueEntry (ProductManager& m, int productId, bool isVerify) { m.queue.remove (productId, isVerify); }

    static bool recordUserFolder (ProductManager& m, const juce::String& family, const juce::File& folder)
    {
        return m.recordUserFolder (family, folder);
    }

    /** Jobs queued or running on pool B (the self-update check and the downloads). */
    static int poolBJobs (const ProductManager& m) { return m.poolB.getNumJobs(); }

    /** Runs the job on pool A, behind what is queued there. */
    static void addPoolAJob (ProductManager& m, juce::ThreadPoolJob* job) { m.poolA.addJob (job, true); }

    static int queueSize (const ProductManager& m) { return m.queue.size(); }

    /** Adds a job to pool B (the downloads), which deletes it after it has run. */
    static void addToPoolB (ProductManager& m, juce::ThreadPoolJob* job) { m.poolB.addJob (job, true); }

    /** Adds a job to pool A (general work), which deletes it after it has run. */
    static void addToPoolA (ProductManager& m, juce::ThreadPoolJob* job) { m.poolA.addJob (job, true); }

    /** The names of the fetched automatic downloads that wait to be written, oldest first. */
    static juce::StringArray waitingAutoDownloads (const ProductManager& m)
    {
        juce::StringArray names;
        for (auto& waiting : m.waitingAutoDownloads)
            names.add (waiting.name);
        return names;
    }
};

namespace product_tests
{

/** Keeps its pool busy until released or asked to stop, so that the jobs
    queued behind it wait. */
class PoolBlocker : public juce::ThreadPoolJob
{
public:
    explicit PoolBlocker (std::shared_ptr<juce::WaitableEvent> releaseToUse)
        : juce::ThreadPoolJob ("PoolBlocker"), release (std::move (releaseToUse))
    {
    }

    JobStatus runJob() override
    {
        while (! shouldExit() && ! release->wait (5))
        {
        }

        return jobHasFinished;
    }

private:
    std::shared_ptr<juce::WaitableEvent> release;
};

} // namespace product_tests

namespace product_tests
{

/** A product record as the owned-product list would give it. */
inline ProductData makeData (int id, const juce::String& family, const juce::String& category,
    const juce::String& displayName)
{
    ProductData data;
    data.PRODUCT_ID = id;
    data.FAMILY = family;
    data.CATEGORY = category;
    data.familyName = family;
    data.DISPLAY_NAME = displayName;
    return data;
}

inline juce::MemoryBlock bytesOf (const juce::String& text)
{
    return { text.toRawUTF8(), text.getNumBytesAsUTF8() };
}

inline void writeFile (const juce::File& file, const juce::MemoryBlock& data, juce::Time modified)
{
    file.getParentDirectory().createDirectory();
    ASSERT_TRUE (file.replaceWithData (data.getData(), data.getSize()));
    ASSERT_TRUE (file.setLastModificationTime (modified));
}

/** One file-list entry as the server lists it; no time when modified is the epoch. */
inline juce::var entry (const juce::String& name, const juce::MemoryBlock& listed, juce::Time modified)
{
    auto* object = new juce::DynamicObject();
    object->setProperty ("NAME", name);
    object->setProperty ("SIZE", (juce::int64) listed.getSize());
    object->setProperty ("CRC32C", (juce::int64) Quelm::crc32c (listed));

    if (modified != juce::Time())
        object->setProperty ("MTIME", modified.toISO8601 (true));

    return object;
}

/** A file-list reply of the entries, with their total length unless told not to. */
inline juce::String listJson (const juce::Array<juce::var>& entries, bool withTotal = true)
{
    auto* object = new juce::DynamicObject();
    juce::var list (object);
    juce::int64 total = 0;

    for (auto& e : entries)
        total += (juce::int64) e["SIZE"];

    object->setProperty ("files", entries);

    if (withTotal)
        object->setProperty ("total_length", total);

    return juce::JSON::toString (list);
}

/** A plug-in bundle whose Info.plist gives the version. */
inline void writeBundle (const juce::File& bundle, const juce::String& version)
{
    const auto plist = bundle.getChildFile ("Contents/Info.plist");
    plist.getParentDirectory().createDirectory();
    plist.replaceWithText ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                           "<plist version=\"1.0\"><dict><key>CFBundleShortVersionString</key><string>"
                           + version + "</string></dict></plist>\n");
}

/** Every file and folder below the folder, by relative path, with each file's text, sorted. */
inline juce::StringArray contentOf (const juce::File& folder)
{
    juce::StringArray entries;

    for (const auto& entry : juce::RangedDirectoryIterator (folder, true, "*", juce::File::findFilesAndDirectories))
    {
        const auto file = entry.getFile();
        entries.add (file.getRelativePathFrom (folder) + (file.existsAsFile() ? " = " + file.loadFileAsString() : ""));
    }

    entries.sort (false);
    return entries;
}

/** The folders an administrator makes below a root several users share,
    as the README has them made. */
inline void prepareSharedRoot (const juce::File& root)
{
    for (const auto* folder : { "Users", "Users/Shared", "Users/Shared/Quelm", "Library/Application Support/Quelm",
             "Library/Audio/Presets/Quelm" })
        testing_support::makeFolderWithMode (root.getChildFile (folder), 01777);
}

/** What another user's run makes where it claims the family first: the
    family's folder, where missing, and its settings. */
inline void claimFamilyAs (const testing_support::AnotherUser& other, const juce::String& family)
{
    const auto settingsFile = ProductManager::getFamilySettingsFile (family);

    if (! settingsFile.getParentDirectory().exists())
    {
        testing_support::makeFolderWithMode (settingsFile.getParentDirectory(), 01777);
        other.giveAway (settingsFile.getParentDirectory());
    }

    if (! settingsFile.exists())
    {
        testing_support::makeFileWithMode (settingsFile, "{}", 0644);
        other.giveAway (settingsFile);
    }
}

/** A manager with a real sign-in client and settings file below a private root. */
class ManagerFixture : public ::testing::Test
{
protected:
    ManagerFixture()
    {
        applicationDataFolder().createDirectory();
        settings.setFile (applicationDataFolder().getChildFile ("settings.json"));
    }

    std::unique_ptr<ProductManager> makeManager()
    {
        return std::make_unique<ProductManager> (signIn, settings);
    }

    static void add (ProductManager& manager, ProductData data)
    {
        product::Instance instance;
        instance.data = std::move (data);
        manager.addProduct (std::move (instance));
    }

    static juce::File stateFile() { return applicationDataFolder().getChildFile ("lastKnownState.json"); }

    testing_support::ScopedTestRoot root;
    Quelm::ServerLogin signIn { applicationDataFolder().getFullPathName(), "ardeno", "https://127.0.0.1:9" };
    Quelm::JsonFile settings;
};

} // namespace product_tests
