/*
 * Keeps each domain's keys in a JSON file of its own. get() reads without a lock, while set() and
 * remove() hand a small change to edit(), which makes the folder, locks it, reads the object,
 * applies the change and replaces the file. All of them find the file through getDomainFile(),
 * whose File() for an unusable domain is the sign they test for.
 */
#include "platform/PreferenceStore.h"
#include "platform/FolderCreation.h"
#include "platform/Locations.h"
#include "platform/ReplacementFile.h"
#include "platform/UntrustedText.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform
{

namespace
{
    // Holds an exclusive lock on the store's folder while a domain file is
    // rewritten; the lock goes with the descriptor.
    class FolderLock
    {
    public:
        // flock waits until the lock is free and belongs to this one opening of the folder. Two of
        // these therefore exclude each other within one process too, and a thread that holds one
        // must not take a second for the same folder.
        explicit FolderLock (const juce::File& folder)
            : fd (::open (folder.getFullPathName().toRawUTF8(), O_RDONLY | O_DIRECTORY | O_CLOEXEC))
        {
            if (fd >= 0 && ::flock (fd, LOCK_EX) != 0)
            {
                ::close (fd);
                // Tells isLocked() that there is no lock, and keeps the destructor from closing
                // the descriptor twice.
                fd = -1;
            }
        }

        ~FolderLock()
        {
            if (fd >= 0)
                ::close (fd); // releases the lock
        }

        bool isLocked() const noexcept { return fd >= 0; }

    private:
        int fd;
        JUCE_DECLARE_NON_COPYABLE (FolderLock)
    };

    juce::var readObject (const juce::File& file)
    {
        const auto text = Quelm::UntrustedText::readFile (file);
        if (! text.has_value())
            return {};
        auto parsed = Quelm::UntrustedText::parseJson (*text);
        return parsed.isObject() ? parsed : juce::var();
    }
} // namespace

PreferenceStore PreferenceStore::forCurrentUser()
{
    return PreferenceStore (Locations::userLibrary().getChildFile ("Preferences"));
}

PreferenceStore::PreferenceStore (const juce::File& folderToUse, bool everyoneReads)
    : folder (folderToUse), readableByAll (everyoneReads)
{
}

juce::File PreferenceStore::getDomainFile (const juce::String& domain) const
{
    // The domain becomes a file name, so it may not name another folder.
    const bool usable = domain.isNotEmpty()
                        && domain != "." && domain != ".."
                        && ! domain.containsChar ('/')
                        && ! domain.containsChar (0)
                        && domain.getNumBytesAsUTF8() <= 200;

    // With ".json" added, 200 bytes become at most 205, within the 255 that Linux file systems
    // commonly allow a name.
    return usable ? folder.getChildFile (domain + ".json") : juce::File();
}

juce::var PreferenceStore::get (const juce::String& domain, const juce::String& key) const
{
    const auto file = getDomainFile (domain);
    if (file == juce::File() || key.isEmpty())
        return {};

    const auto object = readObject (file);
    if (auto* dynamic = object.getDynamicObject())
        if (dynamic->hasProperty (key))
            return dynamic->getProperty (key);
    return {};
}

template <typename Edit>
bool PreferenceStore::edit (const juce::String& domain, const juce::String& key, Edit&& change) const
{
    const auto file = getDomainFile (domain);
    if (file == juce::File() || key.isEmpty())
        return false;

    if (! createFolderTree (folder, readableByAll ? 0755 : 0700))
        return false;

    // Needs the folder made above. Taken before the read and held until the return, so that the
    // object read already has the last writer's keys.
    const FolderLock lock (folder);
    if (! lock.isLocked())
        return false;

    auto object = readObject (file);
    if (! object.isObject())
        object = new juce::DynamicObject();

    // False means the change left the object as it was, which counts as success and spares the
    // rewrite.
    if (! change (*object.getDynamicObject()))
        return true; // nothing to write

    const auto text = juce::JSON::toString (object);
    return ReplacementFile::replaceContent (file, text.toRawUTF8(), text.getNumBytesAsUTF8(), readableByAll ? 0644 : 0600);
}

bool PreferenceStore::set (const juce::String& domain, const juce::String& key, const juce::String& value) const
{
    return edit (domain, key, [&] (juce::DynamicObject& object)
        {
            object.setProperty (key, value);
            return true;
        });
}

bool PreferenceStore::remove (const juce::String& domain, const juce::String& key) const
{
    // With no file there is nothing to remove, and edit() would create the folder first. The
    // answer is then true for a usable domain and a non-empty key.
    if (! getDomainFile (domain).existsAsFile())
        return getDomainFile (domain) != juce::File() && key.isNotEmpty();

    return edit (domain, key, [&] (juce::DynamicObject& object)
        {
            if (! object.hasProperty (key))
                return false;
            object.removeProperty (key);
            return true;
        });
}

} // namespace platform
