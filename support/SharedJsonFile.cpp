#include "support/SharedJsonFile.h"

#include "platform/LinkFreePath.h"
#include "platform/ReplacementFile.h"
#include "support/Logging.h"

#include <mutex>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

namespace Quelm
{

namespace
{
    /** Each refusal once a run: the same file is loaded again and again. */
    void logSharedFileRefusal (const juce::String& line)
    {
        static std::mutex mutex;
        static std::set<juce::String> logged;

        {
            const std::lock_guard<std::mutex> guard (mutex);

            if (! logged.insert (line).second)
                return;
        }

        Logging::logMessage (line, LogLevel::warning);
    }
} // namespace

SharedJsonFile::SharedJsonFile (const juce::File& fileToUse)
{
    // Bound here, not by the base: its constructor would load without the checks.
    setFile (fileToUse);
}

std::optional<juce::String> SharedJsonFile::readText (const juce::File& source)
{
    const auto path = source.getFullPathName();
    struct stat info
    {
    };

    if (path.isEmpty() || ::lstat (path.toRawUTF8(), &info) != 0)
        return juce::String();

    juce::String whyNot;
    const auto bytes = platform::LinkFreePath::readTrustedFile (path, ::geteuid(), maxBytes, whyNot);

    if (! bytes.has_value())
    {
        logSharedFileRefusal ("Ignoring the settings in " + path.quoted() + ": " + whyNot);
        return std::nullopt;
    }

    std::string_view view (*bytes);

    if (view.substr (0, 3) == "\xEF\xBB\xBF")
        view.remove_prefix (3);

    return UntrustedText::fromUtf8 (view);
}

bool SharedJsonFile::writeText (const juce::File& target, const juce::String& text)
{
    const auto path = target.getFullPathName();
    struct stat info
    {
    };

    // Replacing it would give its owner's folder names to this user's runs;
    // where the folder is sticky the rename would fail anyway.
    if (::lstat (path.toRawUTF8(), &info) == 0 && info.st_uid != ::geteuid())
    {
        logSharedFileRefusal ("Not writing the settings in " + path.quoted() + ": it belongs to another user");
        return false;
    }

    if (! target.getParentDirectory().isDirectory())
        target.getParentDirectory().createDirectory();

    return platform::ReplacementFile::replaceContent (target, text.toRawUTF8(), text.getNumBytesAsUTF8(), 0644);
}

} // namespace Quelm
