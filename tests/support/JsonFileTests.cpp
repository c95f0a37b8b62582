/*
 * Pins how JsonFile loads, reads, changes and saves one JSON document. The usual test puts a file
 * in a temporary folder, drives an instance over it, then judges the bytes on disk or what a
 * second instance reads, so that a value held only in memory can't pass. Changes stay in memory
 * until save(), and load() or clear() discards them. A file that does not read as one object
 * blocks saving until it is mended and loaded again. The later groups check that a save swaps the
 * whole file in one step, using links, a killed child process and threads sharing an instance.
 */
#include <gtest/gtest.h>

#include "platform/UntrustedText.h"
#include "support/JsonFile.h"
#include "tests/support/LogCapture.h"
#include "tests/support/ScopedThread.h"
#include "tests/support/TestHelpers.h"

#include <atomic>
#include <csignal>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

using Quelm::JsonFile;
using testing_support::ScopedThread;
using testing_support::TempFolder;

namespace
{

// Parses and prints again on one line, so that two texts compare equal whatever their spacing. The
// order of the keys still counts.
juce::String canonical (const juce::String& json)
{
    return juce::JSON::toString (juce::JSON::parse (json), true);
}

// Tells a replaced file from a rewritten one: a rewrite in place keeps the inode, while a new file
// renamed over the old one brings its own. Gives 0 when the file can't be examined.
ino_t jsonFileInode (const juce::File& f)
{
    struct stat info
    {
    };
    return ::stat (f.getFullPathName().toRawUTF8(), &info) == 0 ? info.st_ino : 0;
}

/** Documents big enough that writing one takes a while, of two lengths, so
    that a reader can tell a whole copy from a mix or a part of them. */
constexpr int bigPadding = 1 << 20;

// 1,048,576 characters for "A" and 524,288 for any other marker, so one document's marker beside
// the other's padding is caught by the length.
int paddingFor (const juce::String& marker)
{
    return marker == "A" ? bigPadding : bigPadding / 2;
}

// "end" is set last, so it is also written last and a document cut short loses it. The var takes
// over the object, which needs no delete.
juce::String bigDocument (const juce::String& marker)
{
    auto* object = new juce::DynamicObject();
    object->setProperty ("marker", marker);
    object->setProperty ("padding", juce::String::repeatedString ("x", paddingFor (marker)));
    object->setProperty ("end", true);
    return juce::JSON::toString (juce::var (object), false);
}

// Text cut anywhere inside the object fails to parse, which leaves the marker empty and the result
// false. The last check also refuses anything but blanks after the closing brace.
bool isWholeBigDocument (const juce::String& text)
{
    const auto v = juce::JSON::parse (text);
    const auto marker = v["marker"].toString();
    return (marker == "A" || marker == "B")
           && v["padding"].toString().length() == paddingFor (marker)
           && (bool) v["end"]
           && text.trimEnd().endsWithChar ('}');
}

/** Kills the forked child however the test ends. */
struct ChildKiller
{
    pid_t pid;
    // Runs on an early return from a failed ASSERT too. The wait after the kill reaps the child,
    // so no zombie stays behind.
    ~ChildKiller()
    {
        ::kill (pid, SIGKILL);
        ::waitpid (pid, nullptr, 0);
    }
};

} // namespace

//==============================================================================
struct LoadCase
{
    const char* label;
    const char* content;
    // Compared through canonical(), so its spacing need not match what save() writes.
    const char* expected;
};

// Lets GoogleTest name a failing case by its label.
[[maybe_unused]] static std::ostream& operator<< (std::ostream& os, const LoadCase& c) { return os << c.label; }

class JsonFileLoad : public ::testing::TestWithParam<LoadCase>
{
};

TEST_P (JsonFileLoad, KeepsOnlyAnObject)
{
    TempFolder temp;
    const auto file = temp / "settings.json";
    file.replaceWithText (juce::String::fromUTF8 (GetParam().content));

    // Saving straight after loading writes back exactly what was loaded.
    JsonFile json (file);
    ASSERT_TRUE (json.save());
    EXPECT_EQ (canonical (file.loadFileAsString()), canonical (juce::String (GetParam().expected)))
        << GetParam().content;
}

// A file of blanks and comments counts as an empty object, not as a fault. The double slashes
// inside the quoted address must survive the removal of comments.
INSTANTIATE_TEST_SUITE_P (Table, JsonFileLoad, ::testing::Values (LoadCase { "empty", "", "{}" }, LoadCase { "blanks and comments", "\n  // nothing yet\n/* none */\n", "{}" }, LoadCase { "object", R"({ "a": 1 })", R"({ "a": 1 })" }, LoadCase { "comments", "// settings\n{ \"a\": 1, /* soon */ \"url\": \"http://x//y\" }", R"({ "a": 1, "url": "http://x//y" })" }));

//==============================================================================
struct JsonFileKeptCase
{
    const char* label;
    std::string content;
    const char* where; // how the log line places the fault, for the storage of the user's settings
};

[[maybe_unused]] static std::ostream& operator<< (std::ostream& os, const JsonFileKeptCase& c) { return os << c.label; }

class JsonFileKept : public ::testing::TestWithParam<JsonFileKeptCase>
{
};

// Two refused saves must leave the bytes untouched and add just one line to the log, with the
// file's path in it.
TEST_P (JsonFileKept, AFileThatDoesNotReadAsOneObjectKeepsItsBytesAndIsNamedOnce)
{
    TempFolder temp;
    const auto file = temp / "settings.json";
    const auto& bytes = GetParam().content;
    // Written as raw data because one case is not valid UTF-8 and must reach the disk unchanged.
    ASSERT_TRUE (file.replaceWithData (bytes.data(), bytes.size()));

    const auto folder = platform::FolderHandle::open (temp.get().getFullPathName(), ::geteuid());
    ASSERT_TRUE (folder.isValid());

    for (const bool inFolder : { true, false })
    {
        SCOPED_TRACE (inFolder ? "in a held folder" : "by path");
        // Has to exist before the JsonFile, whose constructor already loads the file and may log
        // the fault.
        testing_support::LogCapture log;

        JsonFile json (file, inFolder ? JsonFile::Storage::inFolder (folder) : JsonFile::Storage::plain());
        json.set ("/movedUserContent", true);
        EXPECT_FALSE (json.save());
        json.set ("/eula_version", "abc");
        EXPECT_FALSE (json.save()) << "no later save writes over it either";

        juce::MemoryBlock after;
        ASSERT_TRUE (file.loadFileAsData (after));
        EXPECT_EQ (std::string (static_cast<const char*> (after.getData()), after.getSize()), bytes);

        const auto lines = log.lines();
        ASSERT_EQ (lines.size(), 1) << lines.joinIntoString ("\n");
        EXPECT_TRUE (lines[0].contains (file.getFullPathName().quoted())) << lines[0];
        EXPECT_TRUE (lines[0].contains ("kept as it is")) << lines[0];

        // The position of the fault is only required of the folder storage; by path, the file's
        // name and the "kept" wording are enough.
        if (inFolder)
        {
            EXPECT_TRUE (lines[0].contains (GetParam().where)) << lines[0];
        }

        // Mended, it is read and saved again.
        file.replaceWithText (R"({ "library_folders": { "pelorin": "/mine" } })");
        // The same instance has to recover: loading the mended file lifts the block on saving. The
        // faulty bytes go back at the end of the round, so the second storage starts from the same
        // state.
        json.load();
        json.set ("/movedUserContent", true);
        EXPECT_TRUE (json.save());
        EXPECT_EQ (JsonFile (file).get<juce::String> ("/library_folders/pelorin", {}), "/mine");
        ASSERT_TRUE (file.replaceWithData (bytes.data(), bytes.size()));
    }
}

INSTANTIATE_TEST_SUITE_P (Table, JsonFileKept,
    ::testing::Values (
        JsonFileKeptCase { "missing brace", "{ \"library_folders\": { \"pelorin\": \"/Volumes/Mine\" }\n", "line 2, column 1" },
        JsonFileKeptCase { "truncated", "{\n  \"movedUserContent\": true,\n  \"eula_version\": \"d41d8", "line 3, column 25" },
        JsonFileKeptCase { "not UTF-8", "{\n  \"ui\": \"Caf\xE9\" }\n", "not UTF-8 text (line 2, column 13)" },
        JsonFileKeptCase { "an array", "[ \"library_folders\" ]", "not one JSON object" },
        JsonFileKeptCase { "after a comment of two lines", "/* mine\n   and mine */\n{ \"a\": 1,, }", "line 3, column 10" }));

TEST (JsonFile, TheStorageGivenAtConstructionReadsEvenTheFirstLoadAndWritesEverySave)
{
    std::vector<juce::String> written;
    int reads = 0;

    // The reader returns a fixed document without touching the disk. The writer records the text
    // and reports success for the first call only, so the second save has to fail.
    JsonFile::Storage storage {
        [&reads] (const juce::File&, juce::String&) -> std::optional<juce::String>
        {
            ++reads;
            return juce::String (R"({ "kept": 1 })");
        },
        [&written] (const juce::File&, const juce::String& text)
        {
            written.push_back (text);
            return written.size() == 1;
        }
    };

    TempFolder temp;
    JsonFile json (temp / "never.json", storage);
    EXPECT_EQ (reads, 1);
    EXPECT_EQ (json.get ("/kept", 0), 1);

    json.set ("/added", 2);
    EXPECT_TRUE (json.save());
    EXPECT_FALSE (json.save()) << "a write that fails is a failed save";
    ASSERT_EQ (written.size(), 2u);
    EXPECT_EQ (canonical (written.front()), canonical (R"({ "kept": 1, "added": 2 })"));
    // Neither save went round the given storage to the real path.
    EXPECT_FALSE ((temp / "never.json").exists());
}

TEST (JsonFile, MissingFileAndFolderLoadAsAnEmptyObject)
{
    TempFolder temp;

    // The second path is the folder itself, which can't be read as a file and must behave like a
    // missing one.
    for (const auto& f : { temp / "absent.json", temp.get() })
    {
        JsonFile json (f);
        EXPECT_TRUE (json.get ("/anything", true));
        EXPECT_TRUE (json.set ("/anything", false)) << "the data is an object after a load";
    }
}

TEST (JsonFile, GetsConvertAsVarDoesAndDefaultOnlyWhenNothingIsNamed)
{
    TempFolder temp;
    const auto file = temp / "settings.json";
    file.replaceWithText (R"({ "formats": { "vst3": false, "au": "true" }, "none": null, "size": 12345678901,
                               "library_folder": "/Users/Shared/Caf\u00e9" })");
    JsonFile json (file);

    EXPECT_FALSE (json.get ("/formats/vst3", true));
    EXPECT_TRUE (json.get ("/formats/au", false)); // text converts
    EXPECT_TRUE (json.get ("/formats/aax", true)); // missing: default
    // A null that is present differs from a missing key: it converts to false or empty text, and
    // the default is ignored.
    EXPECT_FALSE (json.get ("/none", true));       // null: an empty value, not the default
    EXPECT_EQ (json.get ("/none", "default"), "");
    EXPECT_EQ (json.get ("/size", (juce::int64) 0), 12345678901LL);
    EXPECT_EQ (json.get ("/formats/vst3", juce::String ("x")), juce::var (false).toString());
    EXPECT_EQ (json.get ("/library_folder", ""), "/Users/Shared/Caf\xc3\xa9"); // UTF-8 bytes
    EXPECT_EQ (json.get ("/library_folder", juce::String()), juce::String::fromUTF8 ("/Users/Shared/Caf\xc3\xa9"));
    EXPECT_EQ (json.get ("", "default"), "default");
    // A path without its leading slash gives an empty value, while the empty path above gives the
    // default.
    EXPECT_EQ (json.get ("library_folder", "default"), ""); // no leading slash
}

TEST (JsonFile, SetStoresEveryWrittenTypeAndSaveWritesItReadably)
{
    TempFolder temp;
    // Neither "deep" nor "er" exists yet, so save() has to create both folders.
    const auto file = (temp / "deep").getChildFile ("er/settings.json");

    JsonFile json;
    EXPECT_FALSE (json.set ("/a", 1)) << "nothing loaded yet";
    EXPECT_FALSE (json.save()) << "no file yet";

    // The file is missing, which loads as an empty object, and from here on set() succeeds.
    json.setFile (file);
    EXPECT_TRUE (json.set ("/formats/vst3", false));
    EXPECT_TRUE (json.set ("/count", 3));
    EXPECT_TRUE (json.set ("/big", (juce::int64) 1 << 40));
    EXPECT_TRUE (json.set ("/version", std::string ("3.1.11 \xe2\x9c\x93")));
    EXPECT_TRUE (json.set ("/user_folder", juce::String ("/tmp/u")));
    EXPECT_TRUE (json.set ("/literal", "text"));
    // Refused without replacing the number: "/count" must still read 3 after the save.
    EXPECT_FALSE (json.set ("/count/inner", 1)) << "a number on the way";
    EXPECT_FALSE (file.exists()) << "set never writes";

    ASSERT_TRUE (json.save());
    const auto text = file.loadFileAsString();
    EXPECT_TRUE (text.containsChar ('\n')) << "multi-line";
    // The cast matters where char is signed: the byte 0xef would be negative there and never equal
    // 0xef, so the check could not fail.
    EXPECT_NE ((juce::uint8) file.loadFileAsString().toRawUTF8()[0], 0xef) << "no BOM";

    JsonFile reread (file.getFullPathName());
    EXPECT_FALSE (reread.get ("/formats/vst3", true));
    EXPECT_EQ (reread.get ("/count", 0), 3);
    EXPECT_EQ (reread.get ("/big", (juce::int64) 0), (juce::int64) 1 << 40);
    EXPECT_EQ (reread.get ("/version", ""), "3.1.11 \xe2\x9c\x93");
    EXPECT_EQ (reread.get ("/user_folder", ""), "/tmp/u");
    EXPECT_EQ (reread.get ("/literal", ""), "text");
}

TEST (JsonFile, ReloadAndClearDiscardChangesAndSaveReplacesTheWholeFile)
{
    TempFolder temp;
    const auto file = temp / "settings.json";
    file.replaceWithText (bigDocument ("A"));

    JsonFile json (file);
    json.set ("/marker", "changed");
    json.load();
    // The unsaved "changed" is gone because load() read the file again.
    EXPECT_EQ (json.get ("/marker", ""), "A");

    json.clear();
    EXPECT_EQ (json.get ("/marker", "gone"), "gone");
    EXPECT_TRUE (file.loadFileAsString().contains ("\"A\"")) << "clear leaves the file alone";

    // Shrinks a file of over a million characters to an empty object, so bytes left from the old
    // text would show.
    ASSERT_TRUE (json.save());
    EXPECT_EQ (canonical (file.loadFileAsString()), canonical (juce::String ("{}")))
        << "a shorter document leaves none of the old bytes";
}

//==============================================================================
TEST (JsonFileAtomicSave, ReplacesTheFileInOneStepAndKeepsItsPermissions)
{
    TempFolder temp;
    const auto file = temp / "settings.json";
    file.replaceWithText ("{ \"old\": true }");
    // Group write is a bit the common umask of 022 takes from new files, so the mode survives only
    // if the save carries it over.
    ASSERT_EQ (::chmod (file.getFullPathName().toRawUTF8(), 0664), 0);
    const auto before = jsonFileInode (file);

    JsonFile json (file);
    json.set ("/new", true);
    ASSERT_TRUE (json.save());

    // A new file renamed over the old one, not the old one rewritten.
    EXPECT_NE (jsonFileInode (file), before);
    // The settings file must be the folder's only entry.
    EXPECT_EQ (temp.get().findChildFiles (juce::File::findFilesAndDirectories, false, "*", juce::File::FollowSymlinks::no).size(), 1)
        << "no temporary file is left behind";

    struct stat info
    {
    };
    ASSERT_EQ (::stat (file.getFullPathName().toRawUTF8(), &info), 0);
    EXPECT_EQ (info.st_mode & 0777, 0664u);

    JsonFile reread (file);
    EXPECT_TRUE (reread.get ("/old", false));
    EXPECT_TRUE (reread.get ("/new", false));
}

TEST (JsonFileAtomicSave, ALinkedSettingsFileStaysALink)
{
    TempFolder temp;
    const auto real = temp / "real.json";
    const auto link = temp / "settings.json";
    real.replaceWithText ("{}");
    ASSERT_TRUE (real.createSymbolicLink (link, true));

    JsonFile json (link);
    json.set ("/a", 1);
    ASSERT_TRUE (json.save());

    // A rename onto the link's own path would have put a plain file in its place, so the save has
    // to go to the target, which the next line reads directly.
    EXPECT_TRUE (link.isSymbolicLink());
    EXPECT_EQ (JsonFile (real).get ("/a", 0), 1);
}

TEST (JsonFileAtomicSave, AKilledWriterNeverLeavesAPartialFile)
{
    TempFolder temp;
    const auto file = temp / "settings.json";
    // A whole document is there before the child starts, so even the reader's first read must
    // succeed.
    file.replaceWithText (bigDocument ("A"));

    // The child saves the two documents in turn until it is killed.
    const auto pid = ::fork();
    ASSERT_GE (pid, 0);

    if (pid == 0)
    {
        JsonFile json (file);
        for (int i = 0;; ++i)
        {
            // Starts with "B" because the file already holds "A": a "B" read by the parent proves
            // that the child saved. Marker and padding are both set before the save, so a whole
            // file always has a matching pair.
            const juce::String marker (i % 2 == 0 ? "B" : "A");
            json.set ("/marker", marker);
            json.set ("/padding", juce::String::repeatedString ("x", paddingFor (marker)));
            json.save();
        }
    }

    int seenA = 0, seenB = 0, reads = 0;

    {
        ChildKiller killer { pid };
        // Bounds the wait to 20 seconds if the child never gets to save.
        const auto giveUp = juce::Time::getMillisecondCounter() + 20000;

        while ((seenA < 5 || seenB < 5) && juce::Time::getMillisecondCounter() < giveUp)
        {
            // Read as the settings are read: JUCE's loadFileAsString stops at
            // the size at the path, which a save renamed in since may change.
            const auto text = Quelm::UntrustedText::readFile (file).value_or (juce::String());
            ++reads;
            ASSERT_TRUE (isWholeBigDocument (text)) << "read " << reads << " saw " << text.length() << " characters";
            (juce::JSON::parse (text)["marker"] == juce::var ("B") ? seenB : seenA)++;
        }
    }

    // Only "B" is required, since an "A" may be the document from before the fork.
    EXPECT_GT (seenB, 0) << "the child never saved";
    // By now the child has been killed at an arbitrary point of its loop, perhaps in the middle of
    // a save.
    EXPECT_TRUE (isWholeBigDocument (file.loadFileAsString()));
}

//==============================================================================
TEST (JsonFileThreads, WritersSharingOneFileNeverCorruptIt)
{
    TempFolder temp;
    const auto file = temp / "settings.json";
    JsonFile shared (file);
    shared.set ("/marker", true);

    constexpr int writers = 8, rounds = 150;

    // The arrays must exist before the threads start, because the "/-" paths below append to them.
    shared.set ("/everyone", juce::var (juce::Array<juce::var>()));
    for (int t = 0; t < writers; ++t)
        shared.set ("/writer" + juce::String (t) + "/log", juce::var (juce::Array<juce::var>()));

    // The reader needs a file from its first load on: a missing one loads as an empty object, and
    // the absent marker would count as a failure.
    ASSERT_TRUE (shared.save());
    std::atomic<bool> readerFailed { false }, stop { false };

    // A second instance on the same path must always load the whole file.
    ScopedThread reader (
        [&]
        {
            JsonFile other (file);
            while (! stop)
            {
                other.load();
                if (! other.get ("/marker", false))
                    readerFailed = true;
            }
        },
        [&]
        {
            stop = true;
        });

    std::vector<ScopedThread> threads;

    for (int t = 0; t < writers; ++t)
    {
        // The number is captured by value because the loop goes on changing it while the threads
        // run.
        threads.emplace_back ([&shared, t]
            {
                const auto base = "/writer" + juce::String (t);

                for (int i = 0; i < rounds; ++i)
                {
                    // The round is overwritten each time and the two "/-" paths append, one to the
                    // thread's own log and one to the array all writers share, where a lost update
                    // would show.
                    shared.set (base + "/round", i);
                    shared.set (base + "/log/-", i);
                    shared.set ("/everyone/-", t);
                    (void) shared.get (base + "/round", 0);
                    (void) shared.get<juce::var> (base, {});

                    // Ten saves for each writer (rounds 0, 15 up to 135), mixed with the others'
                    // changes.
                    if (i % 15 == 0)
                        shared.save();
                }
            });
    }

    for (auto& t : threads)
        t.join();

    // Saved once more after the writers have joined, so the file holds their last rounds too. The
    // reader keeps loading through this save and is stopped afterwards.
    ASSERT_TRUE (shared.save());
    stop = true;
    reader.join();

    EXPECT_FALSE (readerFailed) << "a reader saw a partial or empty file";

    JsonFile reread (file);
    // 8 writers with 150 appends each make 1200 entries.
    EXPECT_EQ (reread.get<juce::var> ("/everyone", {}).size(), writers * rounds) << "no append was lost";

    for (int t = 0; t < writers; ++t)
    {
        const auto base = "/writer" + juce::String (t);
        EXPECT_EQ (reread.get (base + "/round", -1), rounds - 1);
        EXPECT_EQ (reread.get<juce::var> (base + "/log", {}).size(), rounds);
    }
}

TEST (JsonFileThreads, AValueReadOutIsACopy)
{
    JsonFile json;
    // Gives an instance without a file an empty object, which set() needs.
    json.clear();
    json.set ("/obj/a", 1);

    auto copy = json.get<juce::var> ("/obj", {});
    // Copying a juce::var that holds an object shares that object, so this change would reach the
    // stored data if get() returned a plain copy.
    copy.getDynamicObject()->setProperty ("a", 2);

    EXPECT_EQ (json.get ("/obj/a", 0), 1);
}
