// How long uninstalling a large product takes: the product's 6,000 files lie,
// listed folder by folder as a product lists them, in 120 folders of a library
// folder six levels below "/", and each run
// deletes a fresh copy of them. Measured are the uninstall job (which starts
// with its fixed progress animation of about a third of a second) and the
// job that deletes a server's delete list of the same files, which has none.
// Each figure is the median of five runs.
//
// Usage: uninstall_bench [work folder on a disk file system]

#include "net/ServerLogin.h"
#include "platform/PortSettings.h"
#include "products/DeleteFilesJob.h"
#include "products/DeleteProductJob.h"
#include "products/ProductManager.h"
#include "support/JsonFile.h"

#include <juce_events/juce_events.h>

#include <algorithm>
#include <cstdio>
#include <stdlib.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace
{
constexpr int files = 6000;
constexpr int folders = 120;
constexpr int runs = 5;
constexpr int productId = 1;

juce::String listedName (int i)
{
    return "Presets/Bank " + juce::String (i / (files / folders)) + "/Preset " + juce::String (i) + ".fxp";
}

void makeFiles (const juce::File& library)
{
    for (int i = 0; i < files; ++i)
    {
        const auto file = library.getChildFile (listedName (i));
        file.getParentDirectory().createDirectory();
        file.replaceWithText ("preset " + juce::String (i));
    }
}

/** The file list as the server gives it. */
juce::String listJson()
{
    juce::Array<juce::var> entries;

    for (int i = 0; i < files; ++i)
    {
        auto* object = new juce::DynamicObject();
        object->setProperty ("NAME", "$bench$/" + listedName (i));
        object->setProperty ("SIZE", 10);
        object->setProperty ("CRC32C", 0);
        entries.add (object);
    }

    auto* list = new juce::DynamicObject();
    list->setProperty ("files", entries);
    return juce::JSON::toString (juce::var (list));
}

double secondsOf (juce::ThreadPoolJob& job)
{
    double seconds = 0;

    // On a thread of its own, as on the pool: the message thread stays free.
    std::thread thread ([&]
        {
            const auto start = juce::Time::getMillisecondCounterHiRes();
            job.runJob();
            seconds = (juce::Time::getMillisecondCounterHiRes() - start) / 1000.0;
        });

    thread.join();
    return seconds;
}

double median (std::vector<double> values)
{
    std::sort (values.begin(), values.end());
    return values[values.size() / 2];
}
} // namespace

int main (int argc, char** argv)
{
    juce::ScopedJuceInitialiser_GUI juceInit;

    auto base = juce::File (argc > 1 ? argv[1] : "/var/tmp").getChildFile ("uninstall-bench-XXXXXX").getFullPathName().toStdString();

    if (::mkdtemp (base.data()) == nullptr)
    {
        std::fprintf (stderr, "cannot make a work folder in %s\n", argc > 1 ? argv[1] : "/var/tmp");
        return 1;
    }

    const juce::File work (juce::String (base.c_str()));
    platform::PortSettings::setRoot (work.getChildFile ("root"));
    const auto library = work.getChildFile ("Content/Bench/Library");

    {
        Quelm::ServerLogin signIn (work.getChildFile ("appdata").getFullPathName(), "ardeno", "https://127.0.0.1:9");
        Quelm::JsonFile settings;
        settings.setFile (work.getChildFile ("appdata/settings.json"));
        ProductManager manager (signIn, settings);
        manager.placeholders["$bench$"] = library.getFullPathName();

        product::Instance instance;
        instance.data.PRODUCT_ID = productId;
        instance.data.FAMILY = "BENCH";
        instance.data.familyName = "BENCH";
        instance.data.DISPLAY_NAME = "Bench";
        manager.addProduct (std::move (instance));
        manager.parseFileList (productId, listJson());

        juce::StringArray paths;
        for (int i = 0; i < files; ++i)
            paths.add ("$bench$/" + listedName (i));

        std::vector<double> uninstall, deleteList;

        for (int i = 0; i < runs; ++i)
        {
            makeFiles (library);
            ::sync();
            ProductManager::DeleteProductJob job (&manager, productId);
            uninstall.push_back (secondsOf (job));

            makeFiles (library);
            ::sync();
            ProductManager::DeleteFilesJob deleteJob (&manager, paths);
            deleteList.push_back (secondsOf (deleteJob));

            if (library.getChildFile (listedName (0)).exists())
                std::fprintf (stderr, "the files were not deleted\n");
        }

        std::printf ("%d files in %d folders at %s\n  uninstall job     %8.1f ms\n  delete-list job   %8.1f ms\n", files,
            folders, library.getFullPathName().toRawUTF8(), median (uninstall) * 1000.0, median (deleteList) * 1000.0);
        manager.stopAll();
    }

    work.deleteRecursively();
    return 0;
}
