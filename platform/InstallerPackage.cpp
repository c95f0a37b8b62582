/*
 * Installs the chosen parts of a zip package below a target folder, and builds such packages. open
 * looks at the raw entry names, reads the description into choices and the other entries into a
 * list; applyChoiceChanges then alters which choices are selected; install needs an opened
 * package, unpacks the selected entries into working folders inside their destinations and swaps
 * the items into place one by one. run takes these steps in order and turns the first failure into
 * transcript lines and false. Builder gathers choices and files in memory, and its writeTo applies
 * the name and path rules that open uses too.
 */
#include "platform/InstallerPackage.h"

#include "platform/AuthorizationLauncher.h"
#include "platform/FolderHandle.h"
#include "platform/PropertyList.h"
#include "platform/RaceSteps.h"
#include "platform/ReplacementFile.h"
#include "platform/TrustRule.h"
#include "platform/UntrustedText.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <set>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

namespace platform
{

namespace
{
    // Builder::writeTo writes this number and readManifest refuses every other, so a layout that
    // present readers would misread needs a new one.
    constexpr int packageFormatVersion = 1;
    constexpr juce::int64 largestManifest = (juce::int64) InstallerPackage::manifestBounds.maxBytes;
    const char* const stagingPrefix = ".quelm-install-";

    // Reads errno at the moment of the call, so it must run before another system call can
    // overwrite the value.
    juce::String systemError()
    {
        return juce::String::fromUTF8 (std::strerror (errno));
    }

    juce::Result failWithPath (const juce::String& what, const juce::File& file)
    {
        return juce::Result::fail (what + " " + file.getFullPathName().quoted() + ": " + systemError());
    }

    // Finds the characters below 32 and 127 (delete). The package name goes into the transcript,
    // where a line break inside it would make one line look like two.
    bool hasControlCharacters (const juce::String& text)
    {
        for (auto c : text)
            if (c < 32 || c == 127)
                return true;
        return false;
    }

    /** Fails unless the archive can be read and every entry's name in it is
        UTF-8, read as the raw bytes the archive holds. JUCE's zip reader takes
        the names for UTF-8 unchecked (a debug build stops at one that is not),
        so they are looked at before it sees them. */
    juce::Result checkEntryNames (const juce::File& file)
    {
        int error = 0;
        // Opened for reading alone. On failure the pointer is null and the reason is in error,
        // which is why the two are looked at together.
        auto* archive = zip_open (file.getFullPathName().toRawUTF8(), ZIP_RDONLY, &error);

        // libzip finds a name that claims to be UTF-8 and is not inconsistent.
        if (archive == nullptr)
            return juce::Result::fail ("the package " + file.getFullPathName().quoted()
                                       + (error == ZIP_ER_INCONS ? " is damaged: its entries are inconsistent, "
                                                                   "or an entry's name is not UTF-8 text"
                                                                 : " is damaged or not a package"));

        auto result = juce::Result::ok();
        const auto count = zip_get_num_entries (archive, 0);

        for (zip_int64_t i = 0; i < count && result.wasOk(); ++i)
        {
            // Without ZIP_FL_ENC_RAW libzip would convert the name to UTF-8 from the encoding it
            // guesses, and the test would then see converted text instead of the bytes that the
            // archive holds.
            const auto* name = zip_get_name (archive, (zip_uint64_t) i, ZIP_FL_ENC_RAW);

            if (name == nullptr || ! Quelm::UntrustedText::isValidUtf8 (name, std::strlen (name)))
                result = juce::Result::fail ("the package holds an entry whose name is not UTF-8 text");
        }

        // Frees the archive, names included, without writing to the file. The loop ends through
        // its condition and not through a return, so this line is reached after a bad name too.
        zip_discard (archive);
        return result;
    }

    /** A choice identifier is one plain name, so that it can be a folder of the archive. */
    bool isValidChoiceIdentifier (const juce::String& identifier)
    {
        // A slash is not among the allowed characters, so an identifier is one path part. "." and
        // ".." are made of allowed characters and need tests of their own. The description's name
        // is taken already: it lies at the top of the archive, beside the choices' folders.
        return identifier.isNotEmpty()
               && identifier != "." && identifier != ".."
               && identifier != InstallerPackage::manifestName
               && identifier.containsOnly ("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789._-");
    }

    /** An absolute macOS folder below "/", such as "/Library/Audio/Plug-Ins/VST3/". */
    bool isValidDestination (const juce::String& destination)
    {
        if (! destination.startsWithChar ('/'))
            return false;
        // Cutting one slash leaves a relative path for the common rule: "/Library/Audio/" becomes
        // "Library/Audio/" and passes, "//Library" still begins with a slash and fails, and "/"
        // leaves nothing and fails.
        const auto relative = destination.substring (1);
        return relative.isNotEmpty() && InstallerPackage::isSafeRelativePath (relative, true);
    }

    // "/Library/Audio/Plug-Ins/VST3/" becomes "Library/Audio/Plug-Ins/VST3". The leading slash has
    // to go, because juce::File::getChildFile takes a path that begins with one as absolute and
    // would leave the target root.
    juce::String relativeDestination (const juce::String& destination)
    {
        return destination.trimCharactersAtStart ("/").trimCharactersAtEnd ("/");
    }

    // Text without a slash is its own first part: "vst3/A.vst3" and "vst3" both give "vst3".
    juce::String firstPart (const juce::String& path)
    {
        return path.upToFirstOccurrenceOf ("/", false, false);
    }

    // Text without a slash gives an empty result: "vst3/A.vst3/Contents" gives "A.vst3/Contents",
    // but "vst3" gives nothing. readEntries knows a choice's own folder by this.
    juce::String afterFirstPart (const juce::String& path)
    {
        return path.fromFirstOccurrenceOf ("/", false, false);
    }

    // The text serves messages and RaceSteps; the work itself goes through the folder's handle and
    // the bare name. The root is a case of its own, since joining "/" with another slash would
    // double it.
    juce::String childPath (const FolderHandle& folder, const juce::String& name)
    {
        return folder.getPath() == "/" ? "/" + name : folder.getPath() + "/" + name;
    }

    // For places reached through a folder handle, where the path is text and not a juce::File. It
    // reads errno, so call it straight after the step that failed.
    juce::Result failAt (const juce::String& what, const juce::String& path)
    {
        return juce::Result::fail (what + " " + path.quoted() + ": " + systemError());
    }

    /** Opens the folders of a relative path below base, making each missing
        one with mode 0755. A link is never followed (it could lead out of
        the target, where a root process must never write), and only folders
        of the user or root (root's alone in root's own run) are entered,
        each in a folder that keeps its entries for their owners: another
        user who could rename or replace a folder on the way could swap in a
        place of their own. */
    juce::Result openFolders (const FolderHandle& base, const juce::String& relative, FolderHandle& result)
    {
        // A duplicate, so that base stays open for the caller while folder moves down part by
        // part. An empty relative path enters nothing and gives a second handle to base, which
        // install uses for a file at the top of a working folder.
        auto folder = base.duplicate();

        for (const auto& part : juce::StringArray::fromTokens (relative, "/", ""))
        {
            if (part.isEmpty())
                continue;

            const auto path = childPath (folder, part);

            if (! folder.keepsEntriesForTheirOwners())
                return juce::Result::fail (folder.getPath().quoted() + " can be changed by other users; the installer does not use it");

            juce::String why;
            auto next = folder.openFolderWithoutLinks (part, &why);

            if (! next.isValid())
            {
                // The open failed, so the entry is examined to pick the message: a link, something
                // else that is no folder, or a folder that would not open. The code goes on to
                // make the folder in one case: nothing is there and errno from this statOf is
                // ENOENT.
                const auto info = folder.statOf (part);

                if (info.has_value() && S_ISLNK (info->st_mode))
                    return juce::Result::fail (path.quoted() + " is a link; the installer does not follow links");
                if (info.has_value() && ! S_ISDIR (info->st_mode))
                    return juce::Result::fail (path.quoted() + " is in the way of a folder");
                if (info.has_value() || errno != ENOENT)
                    return juce::Result::fail ("cannot examine " + path.quoted() + ": " + why);

                RaceSteps::reach ("installer-before-making-folder", path);
                next = folder.createFolder (part, 0755, &why);

                if (! next.isValid())
                    return juce::Result::fail ("cannot create the folder " + path.quoted() + ": " + why);
            }

            // A folder found and a folder just made both come through here. The status is taken
            // from the open handle, not from the path, so what is tested is the very folder that
            // is entered next.
            const auto info = next.status();

            if (! TrustRule::isOwnedBy (info, next.getUser()))
                return juce::Result::fail (path.quoted() + " is another user's (" + TrustRule::ownerNameOf (info)
                                           + "); the installer does not enter it");

            folder = std::move (next);
        }

        // The loop tests a folder before going below it, so the last one is still untested; it is
        // the one in which the caller will make or swap entries.
        if (! folder.keepsEntriesForTheirOwners())
            return juce::Result::fail (folder.getPath().quoted() + " can be changed by other users; the installer does not use it");

        result = std::move (folder);
        return juce::Result::ok();
    }

    /** Puts the unpacked item in place of the installed one in one step where
        the file system can swap them; the old item ends up in the working
        folder under the item's name. Another user's entry at the name stays. */
    juce::Result swapIntoPlace (const FolderHandle& staging, const FolderHandle& folder, const juce::String& name)
    {
        const auto target = childPath (folder, name);
        const auto* from = name.toRawUTF8();
        // This decides the way: a free name gets a move that must not overwrite, a name in use
        // gets an exchange, provided its owner is acceptable.
        const auto existing = folder.statOf (name);

        if (! existing.has_value())
        {
            // An empty result can also mean that the examination failed; ENOENT alone shows that
            // the name is free.
            if (errno != ENOENT)
                return failAt ("cannot examine", target);
            // RENAME_NOREPLACE makes the move fail if something has appeared at the name since
            // statOf, where a plain rename could overwrite it.
            if (::renameat2 (staging.get(), from, folder.get(), from, RENAME_NOREPLACE) == 0)
                return juce::Result::ok();
            // EINVAL comes from a file system that does not support the flag, ENOSYS from a kernel
            // without renameat2. For these two the plain move is tried; after another error the
            // item is not moved.
            if ((errno == EINVAL || errno == ENOSYS) && ::renameat (staging.get(), from, folder.get(), from) == 0)
                return juce::Result::ok();
            return failAt ("cannot move the new item to", target);
        }

        if (! TrustRule::isOwnedBy (*existing, folder.getUser()))
            return juce::Result::fail (target.quoted() + " belongs to another user (" + TrustRule::ownerNameOf (*existing)
                                       + "); the installer does not replace it");

        // Both names exist at every moment of the exchange, so a program looking for the item
        // finds the old one or the new one, never a gap. The old one is deleted later with the
        // working folder.
        if (::renameat2 (staging.get(), from, folder.get(), from, RENAME_EXCHANGE) == 0)
            return juce::Result::ok();

        if (errno != EINVAL && errno != ENOSYS)
            return failAt ("cannot replace", target);

        // Without an atomic swap: move the old item aside, then the new one in,
        // and put the old one back when that fails.
        const auto aside = name + ".previous";
        // In the working folder the plain name still belongs to the new item, so the old one needs
        // another: "A.vst3" waits there as "A.vst3.previous". Until the next move succeeds, the
        // installed name is absent.
        if (::renameat (folder.get(), from, staging.get(), aside.toRawUTF8()) != 0)
            return failAt ("cannot move aside", target);

        if (::renameat (staging.get(), from, folder.get(), from) != 0)
        {
            // The message is built before the move back, which could overwrite errno; the caller
            // learns why the new item could not be placed.
            const auto result = failAt ("cannot move the new item to", target);
            ::renameat (staging.get(), aside.toRawUTF8(), folder.get(), from);
            return result;
        }

        return juce::Result::ok();
    }

    /** Deterministic filler for the stand-in binaries, so that packages come
        out byte for byte the same and do not shrink when zipped. */
    juce::MemoryBlock makeFiller (const juce::String& seedText, size_t size)
    {
        // The block is not zeroed first, because the loop below writes every byte of it.
        juce::MemoryBlock block (size, false);
        // The lowest bit is set so that the state cannot start at 0: shifting and xoring 0 gives 0
        // again, and the filler would be all zeros.
        auto state = (juce::uint64) seedText.hashCode64() | 1u;
        auto* bytes = static_cast<juce::uint8*> (block.getData());

        for (size_t i = 0; i < size; ++i)
        {
            // One step of the generator yields eight bytes, taken from the lowest bits up: i = 8
            // makes a new state and takes its bits 0 to 7, i = 9 takes bits 8 to 15, i = 15 takes
            // bits 56 to 63. Shifting the number, not copying its memory, keeps the bytes the same
            // on machines of either byte order.
            if ((i & 7) == 0)
            {
                state ^= state << 13;
                state ^= state >> 7;
                state ^= state << 17;
            }
            bytes[i] = (juce::uint8) (state >> ((i & 7) * 8));
        }

        return block;
    }

    /** The working folders made beside the final places, removed with all
        they hold when the installation ends, however it ends. */
    class StagingFolders
    {
    public:
        // Runs on every return from install once a folder was made. After a swap the tree holds
        // the item that was replaced, so this is also where the old version is deleted.
        ~StagingFolders()
        {
            for (const auto& made : folders)
                made.parent.removeTree (made.name);
        }

        juce::Result create (const FolderHandle& parent, FolderHandle& result)
        {
            auto& random = juce::Random::getSystemRandom();

            for (int attempt = 0; attempt < 100; ++attempt)
            {
                // The random number is written as 16 hexadecimal digits, padded so that the names
                // have one length: 31 gives "000000000000001f".
                const auto name = juce::String (stagingPrefix)
                                  + juce::String::toHexString (random.nextInt64()).paddedLeft ('0', 16);

                // mkdirat fails on a name that exists, so a folder left by another run is not
                // taken over. EEXIST is worth a new name; another error would come back with each
                // name and ends the search. Mode 0700 keeps other users out of half-unpacked
                // items.
                if (::mkdirat (parent.get(), name.toRawUTF8(), 0700) != 0)
                {
                    if (errno == EEXIST)
                        continue;
                    return failAt ("cannot create a working folder in", parent.getPath());
                }

                // Noted before the folder is opened, so that the destructor also removes one that
                // could not be opened.
                folders.push_back ({ parent.duplicate(), name });
                juce::String why;
                result = parent.openFolderWithoutLinks (name, &why);

                // The umask may have taken bits from the mode given to mkdirat; fchmod sets the
                // full 0700 on the open folder.
                if (! result.isValid() || ::fchmod (result.get(), 0700) != 0)
                    return juce::Result::fail ("cannot open the working folder in " + parent.getPath().quoted() + ": " + why);

                return juce::Result::ok();
            }

            return juce::Result::fail ("cannot find a free name for a working folder in " + parent.getPath().quoted());
        }

    private:
        struct Made
        {
            // A handle of its own, so the removal still works after the caller has closed the one
            // it passed in.
            FolderHandle parent;
            juce::String name;
        };

        std::vector<Made> folders;
    };
} // namespace

//==============================================================================
struct InstallerPackage::Item
{
    juce::String name; // the item's name in its folder
    // Index into choices. install compares it to notice two choices that would put the same name
    // into the same folder.
    int choiceIndex = 0;
    bool isDirectory = false;
    juce::File folder;             // where it is installed
    // Points into a std::map in install. Such a map does not move its values when it grows, so the
    // address holds for the whole run.
    const FolderHandle* opened {}; // the same, open
    // Null until the item's turn to be unpacked; it then points into install's map of working
    // folders, which items with the same destination share.
    FolderHandle* staging {};      // the working folder beside it
    // These point into the package's own list, which must not change during an install. A folder
    // item gathers the entries of its whole tree, a file item has one.
    std::vector<const Entry*> entries;
};

//==============================================================================
const std::array<InstallerPackage::PluginFormat, 5>& InstallerPackage::getPluginFormats()
{
    // Built at the first call and kept until the program ends, so the pointers that
    // findPluginFormat gives out stay valid.
    static const std::array<PluginFormat, 5> formats { {
        { "au", "AU", "/Library/Audio/Plug-Ins/Components/", ".component" },
        { "vst2", "VST", "/Library/Audio/Plug-Ins/VST/", ".vst" },
        { "vst3", "VST3", "/Library/Audio/Plug-Ins/VST3/", ".vst3" },
        { "aax", "AAX", "/Library/Application Support/Avid/Audio/Plug-Ins/", ".aaxplugin" },
        { "clap", "CLAP", "/Library/Audio/Plug-Ins/CLAP/", ".clap" },
    } };
    return formats;
}

// Compares with the lower-case name, not the label, and minds case: "vst3" is found, "VST3" gives
// null, on which addPluginFormat returns false.
const InstallerPackage::PluginFormat* InstallerPackage::findPluginFormat (const juce::String& formatName)
{
    for (const auto& format : getPluginFormats())
        if (formatName == format.name)
            return &format;
    return nullptr;
}

// Each part between the slashes must be a real name, so a path can lead nowhere but down:
// "vst3/A.vst3" passes, while "vst3/../x", "vst3//x" and "./x" do not. A backslash is refused
// wherever it stands, since some systems take it for a separator.
bool InstallerPackage::isSafeRelativePath (const juce::String& path, bool allowTrailingSlash)
{
    if (path.isEmpty() || path.startsWithChar ('/') || path.containsChar ('\\') || hasControlCharacters (path))
        return false;

    auto parts = juce::StringArray::fromTokens (path, "/", "");
    // "vst3/A/" splits into "vst3", "A" and an empty last part, and that one is dropped.
    // "vst3/A//" still has an empty part afterwards and is refused below.
    if (allowTrailingSlash && path.endsWithChar ('/'))
        parts.remove (parts.size() - 1);

    for (const auto& part : parts)
        if (part.isEmpty() || part == "." || part == "..")
            return false;

    return ! parts.isEmpty();
}

//==============================================================================
InstallerPackage::InstallerPackage (const juce::File& file) : packageFile (file) { }

InstallerPackage::~InstallerPackage() = default;

// Starts from nothing, so a second call cannot mix two packages. Whatever step fails, zip is null
// afterwards, and install answers that with an error instead of working on half a package.
juce::Result InstallerPackage::open()
{
    zip.reset();
    choices.clear();
    entries.clear();

    if (! packageFile.existsAsFile())
        return juce::Result::fail ("the package " + packageFile.getFullPathName().quoted() + " does not exist");

    // Every comparison would read past the end of a name that is not UTF-8.
    if (const auto names = checkEntryNames (packageFile); names.failed())
        return names;

    zip = std::make_unique<juce::ZipFile> (packageFile);
    // juce::ZipFile's constructor reports no error: an archive that it cannot read just shows no
    // entries.
    if (zip->getNumEntries() == 0)
    {
        zip.reset();
        return juce::Result::fail ("the package " + packageFile.getFullPathName().quoted() + " is damaged or not a package");
    }

    // Should JUCE find other entries than the check above, their names are
    // looked at again.
    auto result = juce::Result::ok();
    for (int i = 0; i < zip->getNumEntries() && result.wasOk(); ++i)
        if (! Quelm::UntrustedText::isValidUtf8 (zip->getEntry (i)->filename))
            result = juce::Result::fail ("the package holds an entry whose name is not UTF-8 text");

    // The description goes first, because readEntries assigns each entry to one of the choices
    // that it lists.
    if (result.wasOk())
        result = readManifest();
    if (result.wasOk())
        result = readEntries();

    if (result.failed())
    {
        zip.reset();
        choices.clear();
        entries.clear();
    }

    return result;
}

// Finds the one entry with the description's name, reads it within its bounds and fills name,
// version and choices. Choices are added as they pass; if a later one is refused, open clears them
// again.
juce::Result InstallerPackage::readManifest()
{
    const auto damaged = [] (const juce::String& why)
    {
        return juce::Result::fail ("the package description is not valid: " + why);
    };

    // The search goes on after a match, so that a second description is noticed: with two, it
    // would be unclear which one counts.
    int manifestIndex = -1;
    for (int i = 0; i < zip->getNumEntries(); ++i)
    {
        if (zip->getEntry (i)->filename == manifestName)
        {
            if (manifestIndex >= 0)
                return damaged (juce::String (manifestName) + " appears twice");
            manifestIndex = i;
        }
    }

    if (manifestIndex < 0)
        return juce::Result::fail ("the package lacks its description " + juce::String (manifestName).quoted());

    const auto* entry = zip->getEntry (manifestIndex);
    // Tested before the entry is unpacked: the stated size also limits how many bytes are read
    // below.
    if (entry->isSymbolicLink || entry->uncompressedSize > largestManifest)
        return damaged ("it is a link or too large");

    std::unique_ptr<juce::InputStream> stream (zip->createStreamForEntry (manifestIndex));
    if (stream == nullptr)
        return damaged ("it cannot be read");

    juce::MemoryBlock bytes;
    // Reads no more than the stated size. Data that ends early gives fewer bytes, which the next
    // test notices.
    stream->readIntoMemoryBlock (bytes, (ssize_t) entry->uncompressedSize);
    if ((juce::int64) bytes.getSize() != entry->uncompressedSize)
        return damaged ("it is truncated");

    const auto text = Quelm::UntrustedText::fromUtf8 (bytes);
    if (! text.has_value())
        return damaged ("it is not UTF-8 text");

    juce::var manifest;
    if (const auto parsed = Quelm::UntrustedText::parseJson (*text, manifest, manifestBounds); parsed.failed())
        return damaged (parsed.getErrorMessage());
    if (! manifest.isObject())
        return damaged ("it is not a JSON object");

    // Either integer type will do, but the text "1" or the value true will not. A number other
    // than the known one gets its own message, since such a package need not be damaged.
    if (! manifest["packageFormat"].isInt() && ! manifest["packageFormat"].isInt64())
        return damaged ("it gives no \"packageFormat\"");
    if ((juce::int64) manifest["packageFormat"] != packageFormatVersion)
        return juce::Result::fail ("the package has the format " + manifest["packageFormat"].toString()
                                   + ", which this installer does not know");

    // The version must be text but may be empty; the name may not.
    if (! manifest["name"].isString() || manifest["name"].toString().isEmpty() || ! manifest["version"].isString())
        return damaged ("it lacks \"name\" or \"version\"");

    name = manifest["name"].toString();
    version = manifest["version"].toString();
    if (hasControlCharacters (name) || hasControlCharacters (version))
        return damaged ("\"name\" or \"version\" holds control characters");

    const auto* list = manifest["choices"].getArray();
    if (list == nullptr || list->isEmpty())
        return damaged ("it names no choices");

    // Looked up, not compared with every other: a package may list many.
    std::set<juce::String> identifiers;

    for (const auto& item : *list)
    {
        Choice choice;
        // Read before the type checks so that the messages can quote the values. A missing value
        // becomes empty text here and is refused below, except for the title, which falls back to
        // the identifier.
        choice.identifier = item["identifier"].toString();
        choice.title = item["title"].isString() ? item["title"].toString() : choice.identifier;
        choice.destination = item["destination"].toString();

        if (! item.isObject() || ! item["identifier"].isString() || ! isValidChoiceIdentifier (choice.identifier))
            return damaged ("the choice identifier " + choice.identifier.quoted() + " is not a plain name");
        if (hasControlCharacters (choice.title))
            return damaged ("the title of " + choice.identifier + " holds control characters");
        if (! item["destination"].isString() || ! isValidDestination (choice.destination))
            return damaged ("the choice " + choice.identifier + " has the unsafe destination " + choice.destination.quoted());

        // insert tells whether the identifier was new, so one lookup both tests and records it.
        if (! identifiers.insert (choice.identifier).second)
            return damaged ("the choice " + choice.identifier + " appears twice");

        choices.add (choice);
    }

    return juce::Result::ok();
}

// Turns each archive entry but the description into an Entry tied to a choice; a single bad one
// refuses the whole package. The list keeps the archive's order, and install takes the order of
// its items from it.
juce::Result InstallerPackage::readEntries()
{
    std::map<juce::String, bool> seen;
    std::map<juce::String, int> choiceIndices;

    for (int c = 0; c < choices.size(); ++c)
        choiceIndices.emplace (choices.getReference (c).identifier, c);

    for (int i = 0; i < zip->getNumEntries(); ++i)
    {
        const auto& zipEntry = *zip->getEntry (i);
        const auto& path = zipEntry.filename;

        if (path == manifestName)
            continue;

        if (zipEntry.isSymbolicLink)
            return juce::Result::fail ("the package holds the link " + path.quoted() + "; links are refused");

        // Unix file type in the top bits: only plain files and folders, or none given.
        const auto unixMode = zipEntry.externalFileAttributes >> 16;
        // The mask 0170000 cuts the file type out of a Unix mode: 0100755 gives 0100000, a plain
        // file, and 0040755 gives 0040000, a folder. A character device, 0020000, is refused. 0
        // means that the archive states no type.
        const auto fileType = unixMode & 0170000;
        if (fileType != 0 && fileType != 0100000 && fileType != 0040000)
            return juce::Result::fail ("the package holds the special file " + path.quoted() + "; it is refused");

        if (! isSafeRelativePath (path, true))
            return juce::Result::fail ("the package holds the unsafe path " + path.quoted()
                                       + "; absolute paths, \"..\" and empty parts are refused");

        Entry entry;
        entry.zipIndex = i;
        // Some archives mark a folder by the slash at its end, some by the mode; either is enough.
        entry.isDirectory = path.endsWithChar ('/') || fileType == 0040000;
        entry.size = zipEntry.uncompressedSize;
        entry.time = zipEntry.fileTime;
        // Nothing but "executable or not" is taken over from the archive: 0100700 gives 0755 and
        // 0100600 gives 0644. Set-user-ID bits and write access for others therefore never reach
        // the disk.
        entry.mode = entry.isDirectory || (unixMode & 0111) != 0 ? 0755 : 0644;

        // The first part names the choice and the rest is the place below its destination:
        // "vst3/A.vst3/Contents/" gives "vst3" and "A.vst3/Contents".
        const auto withoutSlash = path.trimCharactersAtEnd ("/");
        const auto choiceIdentifier = firstPart (withoutSlash);
        entry.relativePath = afterFirstPart (withoutSlash);

        const auto choice = choiceIndices.find (choiceIdentifier);
        entry.choiceIndex = choice != choiceIndices.end() ? choice->second : -1;

        if (entry.choiceIndex < 0)
            return juce::Result::fail ("the package holds " + path.quoted()
                                       + ", which belongs to no choice; packages carry nothing but their choices");

        // The key has no slash at its end, so "vst3/A" as a file and "vst3/A/" as a folder count
        // as the same path.
        if (! seen.emplace (withoutSlash, entry.isDirectory).second)
            return juce::Result::fail ("the package holds " + withoutSlash.quoted() + " twice");

        // The path was the bare name of a choice. As a folder it adds nothing to install; as a
        // file it would stand where the choice's items belong.
        if (entry.relativePath.isEmpty())
        {
            if (! entry.isDirectory)
                return juce::Result::fail ("the package holds a file in place of the choice " + choiceIdentifier);
            continue; // the choice's own folder
        }

        if (entry.isDirectory && entry.size != 0)
            return juce::Result::fail ("the package holds the folder " + path.quoted() + " with data");

        entries.push_back (entry);
    }

    return juce::Result::ok();
}

// Takes the changes in order, so the last one for a choice counts. A failure leaves the earlier
// ones in force, and run then stops before it installs anything.
juce::Result InstallerPackage::applyChoiceChanges (const juce::Array<InstallerChoiceChanges::Change>& changes,
    const Transcript& transcript)
{
    for (const auto& change : changes)
    {
        Choice* choice = nullptr;
        for (auto& c : choices)
            if (c.identifier == change.choiceIdentifier)
                choice = &c;

        if (change.choiceAttribute == "selected")
        {
            const auto& setting = change.attributeSetting;
            if (! setting.isBool() && ! setting.isInt() && ! setting.isInt64())
                return juce::Result::fail ("the setting of \"selected\" for " + change.choiceIdentifier
                                           + " is not a boolean");

            // This comes after the test of the setting, so a setting of the wrong type fails even
            // when the package has no such choice. An unknown choice with a proper setting is
            // reported and passed over.
            if (choice == nullptr)
            {
                transcript ("Ignoring the change of " + change.choiceIdentifier.quoted() + ": the package has no such choice");
                continue;
            }

            // Whole numbers are accepted beside booleans: 0 switches the choice off, another
            // number switches it on.
            choice->selected = (bool) setting;
            transcript ("Choice " + choice->identifier + (choice->selected ? " is selected" : " is not selected"));
        }
        else if (change.choiceAttribute == "visible" || change.choiceAttribute == "enabled")
        {
            // These only change what the Installer window shows.
        }
        else
        {
            return juce::Result::fail ("the choice attribute " + change.choiceAttribute.quoted() + " is not supported");
        }
    }

    return juce::Result::ok();
}

// Writes one file below an open folder and succeeds when the archive yields exactly the number of
// bytes that it states. After a failure the partial file stays in the working folder, which is
// removed when install returns.
juce::Result InstallerPackage::extractEntry (const Entry& entry, const FolderHandle& folder, const juce::String& fileName)
{
    std::unique_ptr<juce::InputStream> in (zip->createStreamForEntry (entry.zipIndex));
    if (in == nullptr)
        return juce::Result::fail ("cannot read " + entry.relativePath.quoted() + " from the package");

    const auto path = childPath (folder, fileName);
    juce::String why;
    // Mode 0600 keeps the file to its owner while it is incomplete; the final mode follows once
    // all bytes are written.
    auto made = folder.createFile (fileName, 0600, &why);
    if (! made.isValid())
        return juce::Result::fail ("cannot create " + path.quoted() + ": " + why);

    const int fd = made.get();
    juce::HeapBlock<char> buffer (65536);
    juce::int64 total = 0;
    bool writeFailed = false;

    for (;;)
    {
        // Asks for one byte more than is still due, so that surplus data shows. With a size of 10
        // the first read asks for 11: if 10 come, the next read asks for 1 and gets none; if 11
        // come, the total passes the size and the loop ends before writing them.
        const auto wanted = (int) juce::jmin ((juce::int64) 65536, entry.size - total + 1);
        const auto got = in->read (buffer, wanted);
        if (got <= 0)
            break;

        total += got;
        if (total > entry.size)
            break;

        if (! writeAll (fd, buffer, (size_t) got))
        {
            writeFailed = true;
            break;
        }
    }

    if (writeFailed)
        return failAt ("cannot write", path);

    // Catches both too few and too many bytes, and a read error as well, since that ends the loop
    // like the end of the data.
    if (total != entry.size)
        return juce::Result::fail ("the package is damaged: " + entry.relativePath.quoted() + " should hold "
                                   + juce::String (entry.size) + " bytes");

    const auto ms = entry.time.toMilliseconds();
    // Milliseconds are split into seconds and nanoseconds: 1500 gives 1 and 500000000. UTIME_OMIT
    // leaves the access time alone.
    const struct timespec times[2] = { { 0, UTIME_OMIT }, { (time_t) (ms / 1000), (long) (ms % 1000) * 1000000 } };
    // Set on the open file, so the umask does not cut the mode. A wrong mode fails the entry,
    // while the result of setting the time is not looked at.
    const bool modeSet = ::fchmod (fd, (mode_t) entry.mode) == 0;
    ::futimens (fd, times);

    // close can report a write error that shows up late, so its result counts. release gives the
    // descriptor up first, which keeps made from closing it a second time.
    if (::close (made.release()) != 0 || ! modeSet)
        return failAt ("cannot write", path);

    return juce::Result::ok();
}

// Works in four passes: open the destinations of the selected choices, group the entries into
// items, unpack every item, swap the items into place. A failure in the first three leaves the
// installed items as they were; one in the last keeps the items already swapped. Missing
// destination folders are made in the first pass.
juce::Result InstallerPackage::install (const juce::File& targetRoot, const Transcript& transcript)
{
    if (zip == nullptr)
        return juce::Result::fail ("the package has not been opened");

    // Root's run for a user who asked (the stand-in root lies below that
    // user's home by default) enters that user's folders or root's; root's
    // own run, root's alone; anyone else's, theirs or root's.
    const auto user = AuthorizationLauncher::getPkexecUser().value_or (::geteuid());
    juce::String why;
    const auto target = FolderHandle::open (targetRoot.getFullPathName(), user, &why);
    if (! target.isValid())
        return juce::Result::fail ("the target " + targetRoot.getFullPathName().quoted() + " cannot be used: " + why);

    // The items to install, in package order, and the folders they go to.
    std::vector<Item> items;
    std::map<juce::String, size_t> itemIndex; // by full target path
    std::map<int, juce::File> folders;        // by choice
    std::map<int, FolderHandle> openedFolders;

    // With all destinations opened first, a link or another user's folder on the way to one of
    // them stops the run before anything is unpacked.
    for (int c = 0; c < choices.size(); ++c)
    {
        const auto& choice = choices.getReference (c);
        if (! choice.selected)
            continue;

        const auto relative = relativeDestination (choice.destination);
        FolderHandle opened;
        if (auto result = openFolders (target, relative, opened); result.failed())
            return result;
        openedFolders[c] = std::move (opened);
        // The path serves as a map key; the work in the folder goes through the handle.
        folders[c] = targetRoot.getChildFile (relative);
    }

    for (const auto& entry : entries)
    {
        if (! choices.getReference (entry.choiceIndex).selected)
            continue;

        const auto folder = folders[entry.choiceIndex];
        const auto itemName = firstPart (entry.relativePath);
        // Something below a name makes it a folder too: "A.vst3/Contents/Info.plist" shows that
        // A.vst3 is one, even if the archive has no entry for A.vst3 itself.
        const bool isDirectory = entry.isDirectory || entry.relativePath.containsChar ('/');
        // The full target path is the key, not the choice and the name, so that two choices with
        // one destination meet at the same item and the clash below is noticed.
        const auto key = folder.getChildFile (itemName).getFullPathName();

        auto found = itemIndex.find (key);
        if (found == itemIndex.end())
        {
            Item item;
            item.name = itemName;
            item.choiceIndex = entry.choiceIndex;
            item.isDirectory = isDirectory;
            item.folder = folder;
            item.opened = &openedFolders[entry.choiceIndex];
            // Keeps the index and not a pointer, since the vector moves its items as it grows.
            found = itemIndex.emplace (key, items.size()).first;
            items.push_back (std::move (item));
        }

        auto& item = items[found->second];
        // If both were let through, one choice's files would be mixed with the other's under a
        // single name.
        if (item.choiceIndex != entry.choiceIndex)
            return juce::Result::fail ("the choices " + choices.getReference (item.choiceIndex).identifier + " and "
                                       + choices.getReference (entry.choiceIndex).identifier + " both install "
                                       + key.quoted());
        if (item.isDirectory != isDirectory)
            return juce::Result::fail ("the package holds " + itemName.quoted() + " both as a file and as a folder");

        item.entries.push_back (&entry);
    }

    // Unpack everything next to its final place before anything is replaced.
    // Two choices may share a folder, reached once for each.
    StagingFolders staging;
    // Declared after staging and so destroyed before it: these handles are closed by the time the
    // working folders are removed.
    std::map<juce::String, FolderHandle> stagingByFolder;

    for (auto& item : items)
    {
        const auto folderPath = item.folder.getFullPathName();
        auto found = stagingByFolder.find (folderPath);
        if (found == stagingByFolder.end())
        {
            FolderHandle made;
            // The working folder is made inside the destination itself, because a rename cannot
            // move an item from one file system to another.
            if (auto result = staging.create (*item.opened, made); result.failed())
                return result;
            found = stagingByFolder.emplace (folderPath, std::move (made)).first;
        }

        item.staging = &found->second;
        const auto& stagingFolder = found->second;

        if (item.isDirectory)
        {
            FolderHandle bundle;
            if (auto result = openFolders (stagingFolder, item.name, bundle); result.failed())
                return result;
        }

        for (const auto* entry : item.entries)
        {
            const auto path = entry->relativePath;
            FolderHandle parent;

            if (entry->isDirectory)
            {
                // openFolders makes what is missing and enters what is there, so it does not
                // matter whether the archive lists a folder before or after its files.
                if (auto result = openFolders (stagingFolder, path, parent); result.failed())
                    return result;
                continue;
            }

            // "A.vst3/Contents/PkgInfo" is written as "PkgInfo" in "A.vst3/Contents". A path
            // without a slash is a file directly in the destination, and the empty folder path
            // then stands for the working folder.
            const bool nested = path.containsChar ('/');
            if (auto result = openFolders (stagingFolder, nested ? path.upToLastOccurrenceOf ("/", false, false) : juce::String(), parent);
                result.failed())
                return result;

            if (auto result = extractEntry (*entry, parent, nested ? path.fromLastOccurrenceOf ("/", false, false) : path);
                result.failed())
                return result;
        }
    }

    for (const auto& item : items)
    {
        // Reached when every item has been unpacked in full, so damage in the package's data shows
        // before the first installed item is touched.
        if (auto result = swapIntoPlace (*item.staging, *item.opened, item.name); result.failed())
            return result;

        transcript ("Installed " + item.name + " in " + choices.getReference (item.choiceIndex).destination);
    }

    return juce::Result::ok();
}

// Returns true after a complete install, false after the first step that fails. A default
// juce::File as choicesFile means that there are no changes, and each choice keeps the selection
// it has after open.
bool InstallerPackage::run (const juce::File& packageFile,
    const juce::File& choicesFile,
    const juce::File& targetRoot,
    const Transcript& transcript)
{
    // Callers judge the run by "was successful" anywhere in the transcript, so
    // no line but the last may carry it, whatever a package calls itself.
    const auto say = [&transcript] (const juce::String& line)
    {
        // The last argument ignores case: a package called "It Was Successful" appears as "It
        // was-successful". applyChoiceChanges and install are given this function too, so the
        // names in their lines pass through it as well.
        transcript (line.replace ("was successful", "was-successful", true));
    };

    const auto failed = [&say] (const juce::Result& result)
    {
        say ("Error - " + result.getErrorMessage());
        say ("The install failed.");
        return false;
    };

    InstallerPackage package (packageFile);
    if (auto result = package.open(); result.failed())
        return failed (result);

    say ("Package name is " + package.getName() + " " + package.getVersion());

    if (choicesFile != juce::File())
    {
        juce::Array<InstallerChoiceChanges::Change> changes;
        if (auto result = InstallerChoiceChanges::load (choicesFile, changes); result.failed())
            return failed (result);
        if (auto result = package.applyChoiceChanges (changes, say); result.failed())
            return failed (result);
    }

    say ("Installing at base path " + targetRoot.getFullPathName());

    if (auto result = package.install (targetRoot, say); result.failed())
        return failed (result);

    // Goes to transcript directly, since say would alter the very words that callers look for.
    transcript ("The install was successful.");
    return true;
}

//==============================================================================
InstallerPackage::Builder::Builder (const juce::String& packageName, const juce::String& packageVersion)
    : name (packageName), version (packageVersion)
{
}

InstallerPackage::Builder::~Builder() = default;

// Nothing is tested here; writeTo refuses a bad or repeated choice when the package is written.
void InstallerPackage::Builder::addChoice (const juce::String& identifier,
    const juce::String& title,
    const juce::String& destination)
{
    choices.add ({ identifier, title, destination, true });
}

// Adds the format's choice and, for each plug-in name, a bundle of three files. An unknown format
// returns false with nothing added. A second call for the same format adds its choice twice, which
// writeTo refuses.
bool InstallerPackage::Builder::addPluginFormat (const juce::String& formatName,
    const juce::StringArray& pluginNames,
    size_t binarySize)
{
    const auto* format = findPluginFormat (formatName);
    if (format == nullptr)
        return false;

    const auto choice = format->getChoiceIdentifier();
    addChoice (choice, format->label, format->folder);

    for (const auto& pluginName : pluginNames)
    {
        const auto bundle = pluginName + format->extension;
        // Spaces, signs and capitals are dropped from the plug-in's part: "My Synth 2" as vst3
        // ends in "mysynth2.vst3". The bundle's name keeps them: "My Synth 2.vst3".
        const auto identifier = "com.quelm." + pluginName.toLowerCase().retainCharacters ("abcdefghijklmnopqrstuvwxyz0123456789")
                                + "." + format->name;

        const auto plist = makeInfoPlist (pluginName, identifier, version);
        // The number at the end is the compression level that writeTo passes on: 6 for this text,
        // and 0, stored as it is, for the tiny PkgInfo and the filler, which would not shrink.
        files.push_back ({ choice + "/" + bundle + "/Contents/Info.plist",
            juce::MemoryBlock (plist.toRawUTF8(), plist.getNumBytesAsUTF8()), 6 });
        files.push_back ({ choice + "/" + bundle + "/Contents/PkgInfo", juce::MemoryBlock ("BNDL????", 8), 0 });
        // Seeded with identifier and version, so the content changes with either but is the same
        // in every build of the same package.
        files.push_back ({ choice + "/" + bundle + "/Contents/MacOS/" + pluginName,
            makeFiller (identifier + " " + version, binarySize), 0 });
    }

    return true;
}

// The choice may be added before or after its files, since the two are matched in writeTo.
void InstallerPackage::Builder::addFile (const juce::String& choiceIdentifier,
    const juce::String& relativePath,
    const juce::MemoryBlock& content)
{
    files.push_back ({ choiceIdentifier + "/" + relativePath, content, 6 });
}

juce::String InstallerPackage::Builder::makeInfoPlist (const juce::String& bundleName,
    const juce::String& identifier,
    const juce::String& bundleVersion)
{
    auto info = std::make_unique<juce::DynamicObject>();
    // This has to be the file's name in Contents/MacOS, where macOS looks for the executable;
    // addPluginFormat uses the plug-in's name for both.
    info->setProperty ("CFBundleExecutable", bundleName);
    info->setProperty ("CFBundleIdentifier", identifier);
    info->setProperty ("CFBundleName", bundleName);
    info->setProperty ("CFBundlePackageType", "BNDL");
    info->setProperty ("CFBundleShortVersionString", bundleVersion);
    info->setProperty ("CFBundleVersion", bundleVersion);
    // juce::var counts references to the object and takes it over from release, so it is freed
    // with the last var that holds it.
    return PropertyList::toXml (juce::var (info.release()));
}

// Tests everything that was gathered, then builds the zip in memory and replaces the destination.
// Until that last step a failure leaves an existing package as it was, though the folder for it
// may have been made.
juce::Result InstallerPackage::Builder::writeTo (const juce::File& destination) const
{
    if (name.isEmpty() || hasControlCharacters (name) || hasControlCharacters (version))
        return juce::Result::fail ("the package needs a name without control characters");

    juce::Array<juce::var> choiceList;
    for (int i = 0; i < choices.size(); ++i)
    {
        const auto& choice = choices.getReference (i);
        if (! isValidChoiceIdentifier (choice.identifier) || ! isValidDestination (choice.destination)
            || hasControlCharacters (choice.title))
            return juce::Result::fail ("the choice " + choice.identifier.quoted() + " is not valid");

        // Comparing with the earlier choices is enough: of two equal ones, the later meets the
        // first.
        for (int j = 0; j < i; ++j)
            if (choices.getReference (j).identifier == choice.identifier)
                return juce::Result::fail ("the choice " + choice.identifier + " is added twice");

        auto object = std::make_unique<juce::DynamicObject>();
        object->setProperty ("identifier", choice.identifier);
        object->setProperty ("title", choice.title);
        object->setProperty ("destination", choice.destination);
        choiceList.add (juce::var (object.release()));
    }

    if (choiceList.isEmpty())
        return juce::Result::fail ("the package has no choices");

    std::map<juce::String, bool> paths;
    for (const auto& file : files)
    {
        const auto choice = firstPart (file.path);
        const bool known = std::any_of (choices.begin(), choices.end(),
            [&] (const Choice& c)
            {
                return c.identifier == choice;
            });
        // The path must begin with a known choice and go on below it: "vst3" alone is refused, as
        // is a slash at the end, since folders are not added here but follow from the files'
        // paths.
        if (! known || ! isSafeRelativePath (file.path, false) || afterFirstPart (file.path).isEmpty())
            return juce::Result::fail ("the file " + file.path.quoted() + " has no safe place in a choice");
        if (! paths.emplace (file.path, true).second)
            return juce::Result::fail ("the file " + file.path.quoted() + " is added twice");
    }

    // juce::DynamicObject keeps its properties in the order they are set, so equal input gives
    // equal text, as the fixed bytes of the package require.
    auto manifest = std::make_unique<juce::DynamicObject>();
    manifest->setProperty ("packageFormat", packageFormatVersion);
    manifest->setProperty ("name", name);
    manifest->setProperty ("version", version);
    manifest->setProperty ("choices", choiceList);
    const auto manifestText = juce::JSON::toString (juce::var (manifest.release())) + "\n";

    // A fixed time, so that the same package always has the same bytes.
    const juce::Time entryTime (2024, 0, 1, 12, 0, 0, 0, true);

    juce::ZipFile::Builder zipBuilder;
    // The builder owns the streams made with new and deletes them. The true makes each stream keep
    // its own copy of the data.
    zipBuilder.addEntry (new juce::MemoryInputStream (manifestText.toRawUTF8(), manifestText.getNumBytesAsUTF8(), true),
        6, manifestName, entryTime);

    for (const auto& file : files)
        zipBuilder.addEntry (new juce::MemoryInputStream (file.content, true), file.compressionLevel, file.path, entryTime);

    if (! destination.getParentDirectory().createDirectory())
        return juce::Result::fail ("cannot create the folder of " + destination.getFullPathName().quoted());

    // Built in memory first, so an archive that cannot be completed never reaches the destination.
    juce::MemoryOutputStream zipped;
    if (! zipBuilder.writeToStream (zipped, nullptr))
        return juce::Result::fail ("cannot build " + destination.getFullPathName().quoted());

    if (! ReplacementFile::replaceContent (destination, zipped.getData(), zipped.getDataSize(), 0644))
        return failWithPath ("cannot write", destination);

    return juce::Result::ok();
}

} // namespace platform
