#pragma once

#include <juce_core/juce_core.h>

#include "platform/PortSettings.h"
#include "tests/servers/TestServers.h"
#include "tests/support/TestHelpers.h"

namespace testing_support
{

/** A content server fault written as JSON (see ContentServer::addFault). */
inline juce::var fault (const juce::String& json) { return juce::JSON::parse (json); }

inline juce::MemoryBlock randomBytes (size_t size, juce::int64 seed)
{
    juce::MemoryBlock block (size);
    juce::Random random (seed);
    random.fillBitsRandomly (block.getData(), block.getSize());
    return block;
}

/** A folder of files for a content server to serve below "/files/". */
struct ServedFiles
{
    ServedFiles()
    {
        (root / "hello.txt").replaceWithText ("Hello from the content server.\n", false, false, "\n");
        (root / "empty.bin").create();
        binary = randomBytes (300000, 42);
        (root / "data.bin").replaceWithData (binary.getData(), binary.getSize());
    }

    TempFolder root;
    juce::MemoryBlock binary; // contents of data.bin
};

/** A content server with ServedFiles whose authority is trusted for the object's lifetime. */
struct TrustedContentServer
{
    ServedFiles files;
    ContentServer server { {}, files.root.get() };
    ScopedServerSettings settings { &server };

    juce::String file (const juce::String& name) const { return server.urlFor ("/files/" + name); }

    /** The recorded requests whose path starts with the given one. */
    juce::Array<juce::var> requestsFor (const juce::String& pathStart) const
    {
        juce::Array<juce::var> matching;

        for (const auto& r : server.requests())
            if (r["path"].toString().startsWith (pathStart))
                matching.add (r);

        return matching;
    }
};

/** Sets the extra certificate authority for the object's lifetime. */
class ScopedExtraCa
{
public:
    explicit ScopedExtraCa (const juce::File& caFile) : previous (platform::PortSettings::getExtraCaFile())
    {
        platform::PortSettings::setExtraCaFile (caFile);
    }

    ~ScopedExtraCa() { platform::PortSettings::setExtraCaFile (previous); }

private:
    juce::File previous;
};

} // namespace testing_support
