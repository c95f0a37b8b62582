/*
 * Ties libcurl's global set-up and clean-up to the object's lifetime, both under its lock.
 */
#include "net/CurlManager.h"

#include <curl/curl.h>

namespace Quelm
{

CurlManager::CurlManager()
{
    const juce::ScopedLock sl (lock);
    curl_global_init (CURL_GLOBAL_ALL);
}

CurlManager::~CurlManager()
{
    const juce::ScopedLock sl (lock);
    curl_global_cleanup();
}

} // namespace Quelm
