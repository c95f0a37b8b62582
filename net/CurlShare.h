#pragma once

#include <juce_core/juce_core.h>

#include <curl/curl.h>

#include "net/CurlManager.h"

namespace Quelm
{

/** Connections and TLS sessions shared by the libcurl handles that use it.

    A request made after another to the same server takes the connection
    that the first left open, when it still is: no new connection, no new
    handshake, no new reading of the certificate authorities. Every access
    goes through its locks, so handles on different threads may use it; it
    must outlive each handle that does.
*/
class CurlShare
{
public:
    CurlShare();
    ~CurlShare();

    /** Null when libcurl could not make one; a handle then simply shares nothing. */
    CURLSH* get() const noexcept { return share; }

private:
    static void lockData (CURL*, curl_lock_data data, curl_lock_access, void* self);
    static void unlockData (CURL*, curl_lock_data data, void* self);

    juce::SharedResourcePointer<CurlManager> context;
    juce::CriticalSection locks[CURL_LOCK_DATA_LAST];
    CURLSH* share = nullptr;

    JUCE_DECLARE_NON_COPYABLE (CurlShare)
};

} // namespace Quelm
