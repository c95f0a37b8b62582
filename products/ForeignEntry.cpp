/*
 * Words a stat result for messages, and judges by the owner id alone whether the entry belongs to
 * someone else.
 */
#include "products/ForeignEntry.h"

#include "platform/TrustRule.h"

#include <unistd.h>

const juce::String ForeignEntry::whatToDo ("its owner or an administrator can remove it");

juce::String ForeignEntry::kindOf (const struct stat& info)
{
    if (S_ISDIR (info.st_mode))
        return "a folder";

    // Met only when info comes from lstat, since stat reports what the link leads to.
    if (S_ISLNK (info.st_mode))
        return "a link";

    if (S_ISFIFO (info.st_mode))
        return "a FIFO";

    if (S_ISSOCK (info.st_mode))
        return "a socket";

    // Block and character devices are what is left here.
    return S_ISREG (info.st_mode) ? "a file" : "a device";
}

juce::String ForeignEntry::describe (const struct stat& info)
{
    return kindOf (info) + " of the user " + platform::TrustRule::ownerNameOf (info);
}

bool ForeignEntry::isAnotherUsers (const struct stat& info)
{
    return info.st_uid != ::geteuid() && info.st_uid != 0;
}
