#pragma once

#include <juce_core/juce_core.h>

#include "platform/InstallerChoiceChanges.h"
#include "platform/UntrustedText.h"

#include <array>
#include <functional>
#include <memory>
#include <vector>

namespace platform
{
class FolderHandle;

/** The installer packages of the Linux port, read and installed by the
    stand-in for the system installer.

    A package is a zip archive. "Distribution.json" names the package, its
    version and its choices; each choice has an identifier (the plug-in
    formats use "choice." + format name), a title and the macOS folder that it
    installs into. The payload of a choice is every entry below a folder named
    after its identifier: each item directly inside that folder (a plug-in
    bundle, usually) is installed into the choice's folder below the target.

    Packages never run scripts, never hold links and never name anything
    outside their target: opening a package checks every entry, and an
    installation only begins once the whole package has passed.
*/
class InstallerPackage
{
public:
    static constexpr const char* manifestName = "Distribution.json";

    /** What the manifest may hold: a name, a version and a choice or two for
        each plug-in format, some ten member names in all. */
    static constexpr Quelm::UntrustedText::JsonBounds manifestBounds { 1 << 20, 100000, 100 };

    struct PluginFormat
    {
        const char* name;      // "au", "vst2", ...
        const char* label;     // as shown to the user
        const char* folder;    // macOS folder, ends with "/"
        const char* extension; // of the bundle

        juce::String getChoiceIdentifier() const { return "choice." + juce::String (name); }
    };

    /** AU, VST2, VST3, AAX and CLAP, with the machine-wide macOS plug-in folders. */
    static const std::array<PluginFormat, 5>& getPluginFormats();
    static const PluginFormat* findPluginFormat (const juce::String& name);

    struct Choice
    {
        juce::String identifier;
        juce::String title;
        juce::String destination; // absolute macOS folder path
        bool selected = true;
    };

    /** Receives each line of the installation transcript. */
    using Transcript = std::function<void (const juce::String& line)>;

    explicit InstallerPackage (const juce::File& packageFile);
    ~InstallerPackage();

    /** Reads the package and checks all of it; nothing else works before this succeeded. */
    juce::Result open();

    const juce::String& getName() const noexcept { return name; }
    const juce::String& getVersion() const noexcept { return version; }
    const juce::Array<Choice>& getChoices() const noexcept { return choices; }

    /** Applies the changes of a choices file ("selected" switches a choice on
        or off; "visible" and "enabled" change nothing on the command line).
        Changes of choices that the package lacks are ignored, as the system
        installer does. */
    juce::Result applyChoiceChanges (const juce::Array<InstallerChoiceChanges::Change>& changes,
        const Transcript& transcript);

    /** Installs the selected choices below targetRoot, which stands in for "/".
        Every item is first unpacked next to its final place and then swapped
        in, so a failure while unpacking leaves the old items untouched.
        Folders are walked and made by descriptor, never through a link below
        the target, and entered only where they are root's or the user's (the
        one who asked, in a run as root for a user; root's alone in root's
        own run) in folders that keep their entries for their owners; items
        are placed relative to the folders opened. */
    juce::Result install (const juce::File& targetRoot, const Transcript& transcript);

    /** The whole run of "installer -pkg P [-applyChoiceChangesXML C] -target T":
        the transcript ends with "The install was successful." exactly when
        everything selected was installed; choicesFile may be File(). */
    static bool run (const juce::File& packageFile,
        const juce::File& choicesFile,
        const juce::File& targetRoot,
        const Transcript& transcript);

    /** True for a relative path of plain names joined by "/": no leading "/",
        no "." or ".." part, no empty part (but a final "/" when allowed), no
        backslash and no control character. */
    static bool isSafeRelativePath (const juce::String& path, bool allowTrailingSlash);

    //==============================================================================
    /** Makes packages for tests, the demo and scripts. */
    class Builder
    {
    public:
        Builder (const juce::String& packageName, const juce::String& packageVersion);
        ~Builder();

        void addChoice (const juce::String& identifier, const juce::String& title, const juce::String& destination);

        /** Adds the choice of a plug-in format with one bundle per plug-in name,
            each with a "Contents/Info.plist" that gives the package version and
            a stand-in binary of binarySize bytes. False for an unknown format. */
        bool addPluginFormat (const juce::String& formatName,
            const juce::StringArray& pluginNames,
            size_t binarySize = 4096);

        /** Adds one file to a choice's payload, at a path relative to the
            choice's folder. */
        void addFile (const juce::String& choiceIdentifier,
            const juce::String& relativePath,
            const juce::MemoryBlock& content);

        /** Writes the package; the same calls always give the same bytes. */
        juce::Result writeTo (const juce::File& packageFile) const;

        /** The "Contents/Info.plist" of a bundle of the given version. */
        static juce::String makeInfoPlist (const juce::String& bundleName,
            const juce::String& identifier,
            const juce::String& version);

    private:
        struct PayloadFile
        {
            juce::String path; // inside the archive
            juce::MemoryBlock content;
            int compressionLevel;
        };

        juce::String name, version;
        juce::Array<Choice> choices;
        std::vector<PayloadFile> files;

        JUCE_DECLARE_NON_COPYABLE (Builder)
    };

private:
    struct Entry
    {
        int zipIndex = 0;
        int choiceIndex = 0;
        juce::String relativePath; // below the choice's folder, without a final "/"
        bool isDirectory = false;
        int mode = 0644;
        juce::int64 size = 0;
        juce::Time time;
    };

    struct Item;

    juce::Result readManifest();
    juce::Result readEntries();
    juce::Result extractEntry (const Entry& entry, const FolderHandle& folder, const juce::String& fileName);

    juce::File packageFile;
    std::unique_ptr<juce::ZipFile> zip;
    juce::String name, version;
    juce::Array<Choice> choices;
    std::vector<Entry> entries;

    JUCE_DECLARE_NON_COPYABLE (InstallerPackage)
};

} // namespace platform
