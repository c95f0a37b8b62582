#include "support/SharedJsonFile.h"

#include "platform/FolderHandle.h"
#include "platform/JsonWithComments.h"
#include "platform/RaceSteps.h"
#include "platform/RegularFile.h"
#include "platform/ReplacementFile.h"
#include "platform/TrustRule.h"
#include "support/Logging.h"
#include "support/SharedFolder.h"

#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <sys/stat.h>
#include <tuple>
#include <unistd.h>

namespace Quelm
{

namespace
{
    const char* const sharedJsonFolderAbove = "a folder above it is a link, is missing or can be changed by other users";

    std::mutex& sharedJsonMutex()
    {
        static std::mutex mutex;
        return mutex;
    }

    /** Each line once a run: the same file is loaded again and again. */
    void sharedJsonLogOnce (const juce::String& line)
    {
        static std::set<juce::String> logged;

        {
            const std::lock_guard<std::mutex> guard (sharedJsonMutex());

            if (! logged.insert (line).second)
                return;
        }

        Logging::logMessage (line, LogLevel::warning);
    }

    /** The file at a name as it was found: the same file, unchanged. */
    using SharedJsonFileIdentity = std::tuple<dev_t, ino_t, time_t, long>;

    SharedJsonFileIdentity sharedJsonIdentityOf (const struct stat& info)
    {
        return { info.st_dev, info.st_ino, info.st_mtim.tv_sec, info.st_mtim.tv_nsec };
    }

    /** The files whose read was refused this run, with why: each is kept as
        it is, even when its modes change before a save. */
    std::map<SharedJsonFileIdentity, juce::String>& sharedJsonRefused()
    {
        static std::map<SharedJsonFileIdentity, juce::String> refused;
        return refused;
    }

    /** The same by path, for telling the user afterwards. */
    std::map<juce::String, juce::String>& sharedJsonIgnoredPaths()
    {
        static std::map<juce::String, juce::String> ignored;
        return ignored;
    }

    /** Those of them refused for what they hold rather than who could change them. */
    std::set<juce::String>& sharedJsonUnparsedPaths()
    {
        static std::set<juce::String> unparsed;
        return unparsed;
    }

    struct SharedJsonLook
    {
        platform::Descriptor file;        // valid when it may be read
        std::optional<struct stat> entry; // what lies at the name, if anything
        juce::String whyNot;
    };

    /** The file at the name as the read takes it: only a regular file that
        nobody but the user and root can change, in a folder that keeps its
        entries for their owners. */
    SharedJsonLook sharedJsonLookAt (const platform::FolderHandle& folder, const juce::String& name)
    {
        SharedJsonLook look;
        look.entry = folder.statOf (name);

        if (! look.entry.has_value())
            return look;

        if (! folder.keepsEntriesForTheirOwners())
        {
            look.whyNot = sharedJsonFolderAbove;
            return look;
        }

        auto file = folder.openFile (name);

        if (! file.isValid())
        {
            look.whyNot = "not a file reached without links";
            return look;
        }

        if (! platform::TrustRule::isTrusted (file.get(), folder.getUser()))
        {
            look.whyNot = "it can be changed by other users";
            return look;
        }

        look.file = std::move (file);
        return look;
    }

    /** Says itself why a file is ignored, once a run. */
    std::optional<juce::String> readSharedJson (const juce::File& source, juce::String&)
    {
        const auto path = source.getFullPathName();

        if (path.isEmpty())
            return juce::String();

        juce::String whyNot, whyNotFolder;
        const auto folder = platform::FolderHandle::open (source.getParentDirectory().getFullPathName(), ::geteuid(), &whyNotFolder);
        struct stat info
        {
        };

        std::optional<std::string> bytes;
        std::optional<SharedJsonFileIdentity> refused;
        bool unparsed = false;

        if (! folder.isValid())
        {
            // Nothing there, wherever a link may lead: an empty object.
            if (::lstat (path.toRawUTF8(), &info) != 0)
                return juce::String();

            // Which cause it is: a folder of another user's is named with its owner.
            whyNot = whyNotFolder.isNotEmpty() ? "its folder cannot be used: " + whyNotFolder : juce::String (sharedJsonFolderAbove);
        }
        else
        {
            const auto look = sharedJsonLookAt (folder, source.getFileName());

            if (! look.entry.has_value())
                return juce::String();

            whyNot = look.whyNot;
            refused = sharedJsonIdentityOf (*look.entry);

            if (look.file.isValid())
            {
                bytes = platform::RegularFile::readAll (look.file.get(), SharedJsonFile::maxBytes);

                if (! bytes.has_value())
                    whyNot = errno == EFBIG ? "it is too large" : "it cannot be read";

                // Opened as one to take in: what it says is not known.
                unparsed = true;
            }
        }

        std::optional<juce::String> text;

        if (bytes.has_value())
        {
            std::string_view view (*bytes);

            if (view.substr (0, 3) == "\xEF\xBB\xBF")
                view.remove_prefix (3);

            // Settings that cannot be taken in whole are the user's all the
            // same: read as empty, a save would write over every other key.
            text = UntrustedText::fromUtf8 (view);

            juce::var parsed;

            if (! text.has_value())
                whyNot = "it is not UTF-8 text";
            else if (const auto parse = platform::JsonWithComments::parse (*text, parsed); parse.failed())
                whyNot = "it is not a whole JSON object (" + parse.getErrorMessage() + ")";
            else if (text->trim().isNotEmpty() && parsed.getDynamicObject() == nullptr)
                whyNot = "it is not a whole JSON object";
        }

        if (! text.has_value() || whyNot.isNotEmpty())
        {
            {
                const std::lock_guard<std::mutex> guard (sharedJsonMutex());
                sharedJsonIgnoredPaths()[path] = whyNot;

                if (unparsed)
                    sharedJsonUnparsedPaths().insert (path);
                else
                    sharedJsonUnparsedPaths().erase (path);

                if (refused.has_value())
                    sharedJsonRefused().emplace (*refused, whyNot);
            }

            sharedJsonLogOnce ("Ignoring the settings in " + path.quoted() + ": " + whyNot);
            return std::nullopt;
        }

        return text;
    }

    /** Makes the file, empty but for "{}", where nothing is at its name yet. */
    bool makeSharedJsonClaim (const platform::FolderHandle& folder, const juce::String& name)
    {
        platform::RaceSteps::reach ("shared-settings-before-make", folder.getPath() + "/" + name);
        const auto made = folder.createFile (name, SharedJsonFile::fileMode);
        const juce::String text ("{}\n");

        // Left empty, it still reads as an empty object.
        if (made.isValid())
            platform::writeAll (made.get(), text.toRawUTF8(), text.getNumBytesAsUTF8());

        return made.isValid();
    }

    bool refuseSharedJsonWrite (const juce::String& path, const juce::String& why)
    {
        sharedJsonLogOnce ("Not writing the settings in " + path.quoted() + ": " + why);
        return false;
    }

    bool writeSharedJson (const juce::File& target, const juce::String& text)
    {
        const auto path = target.getFullPathName();
        const auto parent = target.getParentDirectory();
        const auto name = target.getFileName();

        // The family's folder is made where the maker's shared folder is to
        // be trusted; anywhere else it must exist already.
        juce::String whyNot;

        if (SharedFolder::contains (parent))
            SharedJsonFile::claim (target);

        auto folder = SharedFolder::contains (parent)
                          ? SharedFolder::open (parent, false, &whyNot)
                          : platform::FolderHandle::open (parent.getFullPathName(), ::geteuid(), &whyNot);

        if (! folder.isValid())
            return refuseSharedJsonWrite (path, whyNot);

        if (! folder.keepsEntriesForTheirOwners())
            return refuseSharedJsonWrite (path, sharedJsonFolderAbove);

        // Never over what the read would not take in, nor over a file whose
        // read was refused this run: it stays as it is.
        const auto look = sharedJsonLookAt (folder, name);

        if (look.entry.has_value() && ! look.file.isValid())
            return refuseSharedJsonWrite (path, look.whyNot);

        if (look.entry.has_value())
        {
            juce::String refusedWhy;

            {
                const std::lock_guard<std::mutex> guard (sharedJsonMutex());

                if (const auto refused = sharedJsonRefused().find (sharedJsonIdentityOf (*look.entry)); refused != sharedJsonRefused().end())
                    refusedWhy = refused->second;
            }

            if (refusedWhy.isNotEmpty())
                return refuseSharedJsonWrite (path, "its settings were ignored when read (" + refusedWhy + ")");
        }

        platform::ReplacementFile file (folder, name);

        if (! platform::ReplacementFile::replaceContent (file, text.toRawUTF8(), text.getNumBytesAsUTF8(), SharedJsonFile::fileMode))
        {
            const auto error = file.getError() != 0 ? file.getError() : errno;
            return refuseSharedJsonWrite (path, juce::String (std::strerror (error)));
        }

        return true;
    }
} // namespace

SharedJsonFile::SharedJsonFile (const juce::File& fileToUse) : JsonFile (fileToUse, storage())
{
}

bool SharedJsonFile::claim (const juce::File& file)
{
    const auto parent = file.getParentDirectory();
    const auto name = file.getFileName();

    if (! SharedFolder::contains (parent) || parent == SharedFolder::getPath())
        return false;

    // A folder made for them is closed until they are in it: whoever made
    // the folder made its settings, and nobody else can put anything there
    // first.
    if (const auto made = SharedFolder::makeClosed (parent); made.isValid())
    {
        return makeSharedJsonClaim (made, name) && SharedFolder::openUp (made);
    }

    const auto folder = SharedFolder::open (parent, false);

    if (! folder.isValid() || folder.statOf (name).has_value())
        return false;

    // Made before by another user: what it holds is that user's to make.
    if (const auto info = folder.status(); info.st_uid != ::geteuid() && info.st_uid != 0)
        return false;

    // Made exclusively: of two runs at once, one makes it and the other
    // finds it made.
    if (! makeSharedJsonClaim (folder, name))
        return false;

    // Left closed by a run that stopped before it could open it up.
    return (folder.status().st_mode & 07777) != SharedFolder::privateMode || folder.status().st_uid != ::geteuid()
           || SharedFolder::openUp (folder);
}

juce::String SharedJsonFile::whyIgnored (const juce::File& file)
{
    const std::lock_guard<std::mutex> guard (sharedJsonMutex());
    const auto found = sharedJsonIgnoredPaths().find (file.getFullPathName());
    return found != sharedJsonIgnoredPaths().end() ? found->second : juce::String();
}

juce::String SharedJsonFile::whyNotTakenIn (const juce::File& file)
{
    const std::lock_guard<std::mutex> guard (sharedJsonMutex());
    const auto path = file.getFullPathName();
    const auto found = sharedJsonIgnoredPaths().find (path);
    return found != sharedJsonIgnoredPaths().end() && sharedJsonUnparsedPaths().count (path) != 0 ? found->second : juce::String();
}

JsonFile::Storage SharedJsonFile::storage()
{
    return { readSharedJson, writeSharedJson };
}

} // namespace Quelm
