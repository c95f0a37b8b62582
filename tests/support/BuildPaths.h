#pragma once

#include <juce_core/juce_core.h>

/** Where this build's sources and binaries are. Written into one generated
    file when the build is configured, so that no other file's compile
    command names a folder: the compiler cache then serves a clone of the
    project in another folder too. */
namespace build_paths
{
juce::File source();
juce::File binary();
} // namespace build_paths
