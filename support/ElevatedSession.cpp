#include "support/ElevatedSession.h"

#include "platform/UntrustedText.h"

#include <csignal>

namespace
{
// The root shell's loop. It says "READY" first: it can only run once the
// user has authorised it. Each script goes into a fresh folder that mktemp
// makes for root alone (written by the shell's own printf, which turns the
// line's escapes back into bytes), runs with its input and output cut off
// from the pipe (so it can neither eat nor fake protocol lines), and is removed.
const char* const shellLoop = R"(echo READY
while IFS= read -r line; do
    case "$line" in
        "RUN "*)
            dir=$(/usr/bin/mktemp -d /tmp/elevated_session.XXXXXX 2>/dev/null) || { echo "DONE 126"; continue; }
            printf '%b' "${line#RUN }" > "$dir/script"
            /bin/sh "$dir/script" < /dev/null > /dev/null 2>&1
            status=$?
            /bin/rm -rf "$dir"
            echo "DONE $status"
            ;;
        EXIT*)
            exit 0
            ;;
    esac
done
)";
} // namespace

ElevatedSession::~ElevatedSession()
{
    const juce::ScopedLock sl (lock);
    closeLocked();
}

ElevatedSession& ElevatedSession::initInstance()
{
    // Closed on creation; its destruction at process exit ends the shell.
    static ElevatedSession session;
    return session;
}

ElevatedSession& ElevatedSession::getInstance()
{
    return initInstance();
}

int ElevatedSession::open()
{
    const juce::ScopedLock sl (lock);
    return openLocked();
}

void ElevatedSession::close()
{
    const juce::ScopedLock sl (lock);
    closeLocked();
}

bool ElevatedSession::isOpen()
{
    const juce::ScopedLock sl (lock);
    return shell != nullptr;
}

int ElevatedSession::runScript (const juce::String& script)
{
    const juce::ScopedLock sl (lock);
    return run (script);
}

int ElevatedSession::run (const juce::String& script)
{
    // The lock is recursive, so taking it again costs a caller that holds it nothing.
    const juce::ScopedLock sl (lock);

    if (const auto code = openLocked(); code != success)
        return code;

    if (! sendLine (runLine (script)))
    {
        closeLocked();
        return failed;
    }

    int status = 0;
    if (! awaitDone (status))
    {
        closeLocked();
        return failed;
    }

    return status == 0 ? success : failed;
}

int ElevatedSession::openLocked()
{
    if (shell != nullptr)
        return success;

    // A write to a shell that has gone must fail rather than end the process.
    ::signal (SIGPIPE, SIG_IGN);

    const auto launcher = platform::AuthorizationLauncher::getCurrent();
    shell = launcher.start ({ "/bin/sh", "-c", shellLoop });

    if (shell == nullptr)
        return notAuthorised;

    // The shell can only greet once the user has authorised it; a launcher
    // that ends first says why not.
    juce::String greeting;
    if (readLine (greeting) && greeting == "READY")
        return success;

    const auto launcherExitCode = shell->waitForExit();
    shell.reset();
    return launcher.meansCancelled (launcherExitCode) ? cancelled : notAuthorised;
}

void ElevatedSession::closeLocked()
{
    if (shell == nullptr)
        return;

    sendLine ("EXIT");
    shell.reset();
}

juce::String ElevatedSession::runLine (const juce::String& script)
{
    // Every byte but ASCII letters and digits as printf's "\0" and three octal digits:
    // the line holds no line feed, and nothing in it means anything to the shell.
    juce::String line ("RUN ");
    line.preallocateBytes ((size_t) script.getNumBytesAsUTF8() * 5 + 4);

    for (auto* p = script.toRawUTF8(); *p != 0; ++p)
    {
        const auto byte = (unsigned char) *p;

        if ((byte >= '0' && byte <= '9') || (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z'))
            line << (char) byte;
        else
            line << "\\0" << (char) ('0' + (byte >> 6)) << (char) ('0' + ((byte >> 3) & 7)) << (char) ('0' + (byte & 7));
    }

    return line;
}

bool ElevatedSession::sendLine (const juce::String& line)
{
    if (shell == nullptr)
        return false;

    const auto text = (line + "\n").toStdString();
    return shell->write (text.data(), text.size());
}

bool ElevatedSession::readLine (juce::String& line)
{
    if (shell == nullptr)
        return false;

    juce::MemoryBlock bytes;

    for (;;)
    {
        char c = 0;
        if (shell->read (&c, 1) != 1)
            return false; // the output ended before a line feed: the partial line is dropped

        if (c == '\n')
        {
            // The shell's output is taken only as whole UTF-8.
            const auto text = Quelm::UntrustedText::fromUtf8 (bytes);

            if (! text.has_value())
                return false;

            line = text->trim();
            return true;
        }

        bytes.append (&c, 1);
    }
}

bool ElevatedSession::awaitDone (int& status)
{
    juce::String line;

    while (readLine (line))
    {
        if (line.startsWith ("DONE"))
        {
            const auto number = line.substring (4).trim();
            status = number.isNotEmpty() && number.containsOnly ("0123456789") ? number.getIntValue() : -1;
            return true;
        }
    }

    return false;
}
