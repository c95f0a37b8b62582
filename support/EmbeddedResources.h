#pragma once

/** The files carried inside the executable: the licence agreement, the Inter
    weights, the application icon and the SVG icons.

    The resource name of a file is its name without hyphens and with the dot
    before the extension turned into "_" ("app-icon.png" is "appicon_png").
    BinaryData.h is written at build time by JUCE's binary-data generator from
    the files in resources/ and the fonts of Debian's fonts-inter. The font
    files are OpenType; they keep the ".ttf" names that callers look up.
*/
#include <BinaryData.h>

namespace BinaryData
{

/** The name of the file that a resource was made from, or null. */
inline const char* getNamedResourceFileName (const char* resourceNameUTF8)
{
    return resourceNameUTF8 != nullptr ? getNamedResourceOriginalFilename (resourceNameUTF8) : nullptr;
}

} // namespace BinaryData
