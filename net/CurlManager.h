#pragma once

#include <juce_core/juce_core.h>

namespace Quelm
{

/** The process-wide libcurl context.

    Every user of libcurl holds it through juce::SharedResourcePointer<CurlManager>:
    libcurl is initialised with the first holder and cleaned up with the last.
    Handle creation is serialised through getLock(), which also guards the
    global initialisation and clean-up.
*/
class CurlManager
{
public:
    CurlManager();
    ~CurlManager();

    /** The context lock; not re-entrant by contract (nothing takes it twice). */
    juce::CriticalSection& getLock() noexcept { return lock; }

private:
    juce::CriticalSection lock;

    JUCE_DECLARE_NON_COPYABLE (CurlManager)
};

} // namespace Quelm
