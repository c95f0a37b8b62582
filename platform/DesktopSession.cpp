#include "platform/DesktopSession.h"
#include "platform/UntrustedText.h"

// Before Xlib, whose KeyPress and other macros would break JUCE's names.
#include <juce_gui_basics/juce_gui_basics.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <cstdlib>
#include <mutex>
#include <optional>
#include <string>
#include <sys/resource.h>

namespace platform
{
namespace
{
#if defined(__SANITIZE_ADDRESS__)
    constexpr bool builtWithSanitizers = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
    constexpr bool builtWithSanitizers = true;
#else
    constexpr bool builtWithSanitizers = false;
#endif
#else
    constexpr bool builtWithSanitizers = false;
#endif

    const char* const variantProperty = "_GTK_THEME_VARIANT";

    /** One connection of our own for the whole run: JUCE keeps its own
        connection private, and a window's properties can be set from any. */
    ::Display* connection()
    {
        static std::once_flag opened;
        static ::Display* display = nullptr;

        std::call_once (opened, []
            {
                if (DesktopSession::isDisplayAvailable())
                    display = XOpenDisplay (nullptr);
            });

        return display;
    }

    ::Window toWindow (void* nativeHandle)
    {
        return (::Window) reinterpret_cast<juce::pointer_sized_uint> (nativeHandle);
    }
} // namespace

bool DesktopSession::isDisplayAvailable()
{
    const char* display = std::getenv ("DISPLAY");
    return display != nullptr && *display != 0;
}

void DesktopSession::makeHeadlessDesktop()
{
    // The helper is started through a pipe: with no descriptor to spare, the
    // start fails at once and nothing runs. Existing descriptors stay usable.
    // The sanitizers' runtime probes memory through a pipe of its own and
    // reports every object it then cannot read, so their builds skip this.
    ::rlimit previous {};
    const bool limited = ! builtWithSanitizers && ::getrlimit (RLIMIT_NOFILE, &previous) == 0;

    // Where it starts all the same, it keeps its settings in memory and
    // leaves the user's dconf files alone.
    ::setenv ("GSETTINGS_BACKEND", "memory", 1);

    if (limited)
    {
        auto none = previous;
        none.rlim_cur = 0;
        ::setrlimit (RLIMIT_NOFILE, &none);
    }

    // Without a display name JUCE connects to display :0, wherever that
    // is: a name that cannot be parsed keeps it off every server. Processes
    // started later see the environment as it was.
    const char* display = std::getenv ("DISPLAY");
    const std::optional<std::string> givenDisplay = display != nullptr ? std::optional<std::string> (display) : std::nullopt;
    ::setenv ("DISPLAY", "none", 1);

    juce::Desktop::getInstance();

    if (givenDisplay.has_value())
        ::setenv ("DISPLAY", givenDisplay->c_str(), 1);
    else
        ::unsetenv ("DISPLAY");

    if (limited)
        ::setrlimit (RLIMIT_NOFILE, &previous);
}

void DesktopSession::setDarkAppearance (void* nativeHandle)
{
    auto* display = connection();

    if (display == nullptr || nativeHandle == nullptr)
        return;

    const char dark[] = "dark";
    XChangeProperty (display, toWindow (nativeHandle), XInternAtom (display, variantProperty, False),
        XInternAtom (display, "UTF8_STRING", False), 8, PropModeReplace,
        reinterpret_cast<const unsigned char*> (dark), (int) sizeof (dark) - 1);
    XFlush (display);
}

juce::String DesktopSession::getAppearance (void* nativeHandle)
{
    auto* display = connection();

    if (display == nullptr || nativeHandle == nullptr)
        return {};

    ::Atom type = None;
    int format = 0;
    unsigned long count = 0, remaining = 0;
    unsigned char* data = nullptr;

    juce::String value;

    if (XGetWindowProperty (display, toWindow (nativeHandle), XInternAtom (display, variantProperty, False), 0, 64,
            False, AnyPropertyType, &type, &format, &count, &remaining, &data)
            == Success
        && data != nullptr)
    {
        if (format == 8)
            value = Quelm::UntrustedText::fromUtf8 (data, (size_t) count).value_or (juce::String());

        XFree (data);
    }

    return value;
}

} // namespace platform
