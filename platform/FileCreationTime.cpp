/*
 * Reads when a file was made through statx and falls back to its modification time where the file
 * system gives no birth time. The functions that take a juce::File work on its full path and
 * follow links, while those that take an open folder and a name look at the entry itself. Single
 * times are cut to the milliseconds of juce::Time. The two sorts compare the seconds and
 * nanoseconds from statx instead, so they do not go through the other functions.
 */
#include "platform/FileCreationTime.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <vector>

namespace platform
{

std::optional<juce::Time> getBirthTime (const juce::File& file)
{
    struct statx info
    {
    };

    if (::statx (AT_FDCWD, file.getFullPathName().toRawUTF8(), AT_STATX_SYNC_AS_STAT, STATX_BTIME, &info) != 0)
        return std::nullopt;

    // statx succeeds even where the file system keeps no birth time. The returned mask tells
    // whether the field was filled; without this test a zeroed field would pass for a date in
    // 1970.
    if ((info.stx_mask & STATX_BTIME) == 0)
        return std::nullopt;

    // The casts come first so that the multiplication is done in 64 bits. For example 5 s and
    // 250,999,999 ns give 5000 + 250 = 5250 ms; the rest is dropped.
    return juce::Time ((juce::int64) info.stx_btime.tv_sec * 1000 + (juce::int64) info.stx_btime.tv_nsec / 1000000);
}

juce::Time getCreationTime (const juce::File& file)
{
    if (auto birth = getBirthTime (file))
        return *birth;

    return file.getLastModificationTime();
}

std::optional<juce::Time> getCreationTimeIn (int folder, const char* name)
{
    struct statx info
    {
    };

    // Both times are asked for in one call, so the fallback needs no second look at a name that
    // may lead to another entry by then.
    if (::statx (folder, name, AT_STATX_SYNC_AS_STAT | AT_SYMLINK_NOFOLLOW, STATX_BTIME | STATX_MTIME, &info) != 0)
        return std::nullopt;

    // As getCreationTime: the birth time, else the modification time in whole seconds as JUCE gives it.
    if ((info.stx_mask & STATX_BTIME) != 0)
        return juce::Time ((juce::int64) info.stx_btime.tv_sec * 1000 + (juce::int64) info.stx_btime.tv_nsec / 1000000);

    return juce::Time ((juce::int64) info.stx_mtime.tv_sec * 1000);
}

void sortByCreationTime (juce::Array<juce::File>& files)
{
    // Millisecond times tie easily for files made in one burst; the birth
    // time in nanoseconds keeps their real order.
    struct Keyed
    {
        juce::File file;
        juce::int64 seconds = 0;
        juce::int64 nanoseconds = 0;
    };

    // The times are read once before sorting, so comparisons cost no system calls and a file
    // touched meanwhile cannot make the order contradict itself.
    std::vector<Keyed> keyed;
    keyed.reserve ((size_t) files.size());

    for (auto& f : files)
    {
        Keyed k { f };
        struct statx info
        {
        };

        // A file that cannot be read stays in the list with the time 0, which puts it before files
        // dated after 1970.
        if (::statx (AT_FDCWD, f.getFullPathName().toRawUTF8(), AT_STATX_SYNC_AS_STAT,
                STATX_BTIME | STATX_MTIME, &info)
            == 0)
        {
            const auto& t = (info.stx_mask & STATX_BTIME) != 0 ? info.stx_btime : info.stx_mtime;
            k.seconds = (juce::int64) t.tv_sec;
            k.nanoseconds = (juce::int64) t.tv_nsec;
        }

        keyed.push_back (std::move (k));
    }

    std::stable_sort (keyed.begin(), keyed.end(), [] (const Keyed& a, const Keyed& b)
        {
            if (a.seconds != b.seconds)
                return a.seconds < b.seconds;
            if (a.nanoseconds != b.nanoseconds)
                return a.nanoseconds < b.nanoseconds;
            return a.file.getFullPathName() < b.file.getFullPathName();
        });

    files.clearQuick();

    for (auto& k : keyed)
        files.add (k.file);
}

// Works as the sort above, but an entry that cannot be read is placed by its name alone among the
// others with time 0.
void sortByCreationTime (int folder, std::vector<std::string>& names)
{
    struct Keyed
    {
        std::string name;
        juce::int64 seconds = 0;
        juce::int64 nanoseconds = 0;
    };

    std::vector<Keyed> keyed;
    keyed.reserve (names.size());

    for (auto& name : names)
    {
        Keyed k { name };
        struct statx info
        {
        };

        if (::statx (folder, name.c_str(), AT_STATX_SYNC_AS_STAT | AT_SYMLINK_NOFOLLOW, STATX_BTIME | STATX_MTIME, &info) == 0)
        {
            const auto& t = (info.stx_mask & STATX_BTIME) != 0 ? info.stx_btime : info.stx_mtime;
            k.seconds = (juce::int64) t.tv_sec;
            k.nanoseconds = (juce::int64) t.tv_nsec;
        }

        keyed.push_back (std::move (k));
    }

    std::stable_sort (keyed.begin(), keyed.end(), [] (const Keyed& a, const Keyed& b)
        {
            if (a.seconds != b.seconds)
                return a.seconds < b.seconds;
            if (a.nanoseconds != b.nanoseconds)
                return a.nanoseconds < b.nanoseconds;
            return a.name < b.name;
        });

    names.clear();

    for (auto& k : keyed)
        names.push_back (std::move (k.name));
}

} // namespace platform
