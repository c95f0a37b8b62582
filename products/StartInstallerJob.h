#pragma once

#include "products/ProductManager.h"

/** Installs one downloaded plug-in package with the system installer, run as
    root, with the plug-in formats the user switched off left out.

    Runs on pool C, so installations happen one after the other. While it is
    queued or running, the manager queues no second installer for the product.
*/
class ProductManager::StartInstallerJob : public juce::ThreadPoolJob
{
public:
    StartInstallerJob (ProductManager& manager, int productId, const juce::String& packagePath);
    ~StartInstallerJob() override;

    JobStatus runJob() override;

    /** The product's display name without trailing digits, a blank and its VERSION. */
    static juce::String getInstallerLabel (const ProductData& data);

    /** The installer's choice changes that switch off every format the product
        has and the user does not want; empty when there is none. Lines end in "\n". */
    static juce::String createChoicesXml (const ProductData& data, const PluginFormats& formats);

    /** Writes the choice changes, with CR LF line ends, into the folder as the
        package's name without extension + ".choices.xml" and stores that file
        in choicesFile. Returns the installer option that names it, or an empty
        text (and writes nothing) when no format is switched off. */
    static juce::String writeChoicesFile (const ProductData& data, const PluginFormats& formats,
        const juce::File& packageFile, const juce::File& folder,
        juce::File& choicesFile);

    /** The root script that has the system installer run on the package
        into the machine's root folder, with its transcript in outputFile:
        root starts this program again with installerStartArgument, and
        that run judges the installer and runs it. Every path is
        single-quoted, so none can change the command; empty when a path is
        not absolute or holds control characters, or when root may not run
        this program (ProgramForRoot). */
    static juce::String createInstallerScript (const juce::File& packageFile, const juce::String& options,
        const juce::File& outputFile);

    /** Runs the installer as root with its transcript in workFolder (a private
        folder of this user). True only when the transcript says the install
        was successful; the package is then deleted, otherwise it stays. */
    static bool runInstaller (const juce::File& packageFile, const juce::String& options,
        const juce::File& workFolder);

    /** Root's part: when the parameters start with installerStartArgument
        (followed by the installer's "-pkg PACKAGE ..." arguments), opens the
        installer beside this program for the user who asked (pkexec's, else
        whoever runs it), judges the opened file and runs that very file in
        place of this process; returns true with exitCode 1 and the reason
        on standard output, the transcript, when it may not or cannot. False
        for any other start. */
    static bool handleStartupArguments (const juce::StringArray& parameters, int& exitCode);

    static constexpr const char* installerStartArgument = "--runInstaller";

    /** Records the product's VERSION as "/version" in its family's settings file, which
        is found by the family's checked display name, as the content folders are;
        in the manager's own settings instead where it keeps the family's
        records of its own (ProductManager::keepsFamilyRecordsOfItsOwn). */
    static void saveInstalledVersion (const ProductData& data, const ProductManager* manager = nullptr);

private:
    /** Queues a verification of the product from the message thread. */
    void requestVerification (bool deep);

    ProductManager& manager;
    const int productId;
    const juce::String packagePath;

    JUCE_DECLARE_NON_COPYABLE (StartInstallerJob)
};
