// How long the product manager takes to move a family's library folder beside
// "mv" and "cp -a" of the same tree, measured in the same run: the whole
// request (moveContentFolder() to the "finished" report, which includes the
// target's write test, recording the new folder durably and opening the
// permissions of every moved file) and the move job alone. The library holds
// 3,000 small files in 60 folders and four files of 64 MiB; it moves within
// one file system and onto a tmpfs (another file system, mounted when the
// bench runs as root).
//
// Every run moves a fresh copy of the tree, written and synced before the
// clock starts, so all of them find the same files in the page cache. Each
// figure is the median of five runs, the tools taking turns.
//
// Usage: folder_move_bench [work folder on a disk file system]

#include "net/ServerLogin.h"
#include "platform/FolderHandle.h"
#include "platform/PortSettings.h"
#include "products/MoveContentFolderJob.h"
#include "products/ProductManager.h"
#include "support/FileTree.h"
#include "support/JsonFile.h"
#include "tests/support/ScopedTmpfsMount.h"

#include <juce_events/juce_events.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <random>
#include <stdlib.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace
{
constexpr int smallFiles = 3000;
constexpr int smallFolders = 60;
constexpr int largeFiles = 4;
constexpr juce::int64 largeFileSize = juce::int64 { 64 } << 20;
constexpr int runs = 5;

void makeLibrary (const juce::File& folder)
{
    std::mt19937 random (3);
    std::vector<char> bytes ((size_t) largeFileSize);

    for (auto& b : bytes)
        b = (char) (random() & 0xff);

    for (int i = 0; i < smallFiles; ++i)
    {
        const auto file = folder.getChildFile ("Presets/Bank " + juce::String (i % smallFolders) + "/Preset " + juce::String (i) + ".fxp");
        file.getParentDirectory().createDirectory();
        file.replaceWithData (bytes.data() + i * 97, 1024 + (size_t) (random() % 7168));
    }

    for (int i = 0; i < largeFiles; ++i)
    {
        bytes[(size_t) i] ^= 0x5a; // no two alike
        const auto file = folder.getChildFile ("Samples/Wave " + juce::String (i) + ".plrs");
        file.getParentDirectory().createDirectory();
        file.replaceWithData (bytes.data(), bytes.size());
    }
}

double secondsOf (const std::function<void()>& work)
{
    const auto start = juce::Time::getMillisecondCounterHiRes();
    work();
    return (juce::Time::getMillisecondCounterHiRes() - start) / 1000.0;
}

void run (const juce::StringArray& command)
{
    juce::ChildProcess child;

    if (! child.start (command, 0) || ! child.waitForProcessToFinish (600000) || child.getExitCode() != 0)
        std::fprintf (stderr, "failed: %s\n", command.joinIntoString (" ").toRawUTF8());
}

/** The manager with one family whose library folder the bench moves. */
class Mover : private ProductManager::Listener
{
public:
    explicit Mover (const juce::File& appData) : signIn (appData.getFullPathName(), "ardeno", "https://127.0.0.1:9")
    {
        settings.setFile (appData.getChildFile ("settings.json"));
        manager = std::make_unique<ProductManager> (signIn, settings);
        manager->addListener (this);
    }

    ~Mover() override { manager->removeListener (this); }

    /** The library folder is source again. */
    void reset (const juce::File& source)
    {
        Quelm::JsonFile family (ProductManager::getFamilySettingsFile ("Bench"));
        family.set ("/library_folder", source.getFullPathName());
        family.save();
        manager->addFamily ("Bench", true);
        finished = false;
    }

    /** What the user waits for: from the request to the "finished" report. */
    void move (const juce::File& source, const juce::File& target)
    {
        manager->moveContentFolder ("Bench", target);
        waitUntilFinished();
        check (source, target);
    }

    /** The move job alone, on a thread of its own; its completion (recording
        the new folder) runs afterwards, outside the time taken. */
    double timeJob (const juce::File& source, const juce::File& target)
    {
        target.createDirectory();
        ProductManager::MoveContentFolderJob job (*manager, "Bench", target, {});
        double seconds = 0;

        std::thread thread ([&]
            {
                seconds = secondsOf ([&]
                    {
                        job.runJob();
                    });
            });

        thread.join();
        waitUntilFinished();
        check (source, target);
        return seconds;
    }

private:
    void waitUntilFinished()
    {
        while (! finished)
            juce::MessageManager::getInstance()->runDispatchLoopUntil (1);
    }

    void check (const juce::File& source, const juce::File& target)
    {
        if (target.getChildFile ("Samples").getNumberOfChildFiles (juce::File::findFiles) != largeFiles || source.exists())
            std::fprintf (stderr, "the move did not complete\n");
    }

    void taskStateChanged (ProductManager::Task, ProductManager::State state, float) override
    {
        finished = finished || state == ProductManager::State::finished;
    }

    Quelm::ServerLogin signIn;
    Quelm::JsonFile settings;
    std::unique_ptr<ProductManager> manager;
    bool finished = false;
};

double median (std::vector<double> values)
{
    std::sort (values.begin(), values.end());
    return values[values.size() / 2];
}

void measure (const char* name, Mover& mover, const juce::File& library, const juce::File& source, const juce::File& targetFolder)
{
    std::map<juce::String, std::vector<double>> times;
    const auto target = targetFolder.getChildFile ("Moved library");
    targetFolder.createDirectory();

    const auto libraryFolder = platform::FolderHandle::open (library.getParentDirectory().getFullPathName(), ::geteuid());
    const auto sourceFolder = platform::FolderHandle::open (source.getParentDirectory().getFullPathName(), ::geteuid());
    const auto into = platform::FolderHandle::open (targetFolder.getFullPathName(), ::geteuid());
    const auto clear = [&]
    {
        sourceFolder.removeTree (source.getFileName());
        into.removeTree (target.getFileName());
    };

    for (int i = 0; i < runs; ++i)
    {
        for (const juce::String tool : { "manager", "job", "mv", "cp -a" })
        {
            clear();
            Quelm::FileTree::copy (libraryFolder, library.getFileName(), sourceFolder, source.getFileName());
            mover.reset (source);
            ::sync();

            if (tool == "job")
            {
                times[tool].push_back (mover.timeJob (source, target));
                continue;
            }

            times[tool].push_back (secondsOf ([&]
                {
                    if (tool == "manager")
                        mover.move (source, target);
                    else if (tool == "mv")
                        run ({ "mv", source.getFullPathName(), target.getFullPathName() });
                    else
                        run ({ "cp", "-a", source.getFullPathName(), target.getFullPathName() });
                }));
        }
    }

    clear();

    const auto ours = median (times["manager"]);
    const auto job = median (times["job"]);
    const auto mv = median (times["mv"]);
    const auto cp = median (times["cp -a"]);

    std::printf ("%s:\n  moveContentFolder to \"finished\" %8.1f ms   (%.2f x mv, %.2f x cp -a)\n"
                 "  the move job alone              %8.1f ms   (%.2f x mv, %.2f x cp -a)\n"
                 "  mv                              %8.1f ms\n  cp -a                           %8.1f ms\n",
        name, ours * 1000.0, ours / mv, ours / cp, job * 1000.0, job / mv, job / cp, mv * 1000.0, cp * 1000.0);
}
} // namespace

int main (int argc, char** argv)
{
    juce::ScopedJuceInitialiser_GUI juceInit;

    auto base = juce::File (argc > 1 ? argv[1] : "/var/tmp").getChildFile ("folder-move-bench-XXXXXX").getFullPathName().toStdString();

    if (::mkdtemp (base.data()) == nullptr)
    {
        std::fprintf (stderr, "cannot make a work folder in %s\n", argc > 1 ? argv[1] : "/var/tmp");
        return 1;
    }

    const juce::File work (juce::String (base.c_str()));
    platform::PortSettings::setRoot (work.getChildFile ("root"));

    const auto library = work.getChildFile ("library");
    makeLibrary (library);
    std::printf ("library: %d small files in %d folders, %d files of %lld MiB\n", smallFiles, smallFolders, largeFiles,
        (long long) (largeFileSize >> 20));

    {
        Mover mover (work.getChildFile ("appdata"));
        const auto source = work.getChildFile ("Bench library");

        measure ("within one file system", mover, library, source, work.getChildFile ("elsewhere"));

        const testing_support::ScopedTmpfsMount tmpfs (work.getChildFile ("tmpfs"), "size=2g");

        if (tmpfs.isMounted())
            measure ("onto a tmpfs", mover, library, source, work.getChildFile ("tmpfs"));
        else
            std::printf ("onto a tmpfs: skipped, %s\n", tmpfs.getError().toRawUTF8());
    }

    work.deleteRecursively();
    return 0;
}
