/*
 * Sets up one libcurl share handle, through which several handles reuse connections, TLS sessions
 * and DNS results. libcurl calls lockData and unlockData around its use of the shared data, with
 * this object as user data.
 */
#include "net/CurlShare.h"

#include "support/Logging.h"

namespace Quelm
{

CurlShare::CurlShare()
{
    const juce::ScopedLock contextLock (context->getLock());

    share = curl_share_init();

    // The callbacks and their user data go in before any data is shared; the first failure skips
    // the rest.
    if (share == nullptr
        || curl_share_setopt (share, CURLSHOPT_LOCKFUNC, &CurlShare::lockData) != CURLSHE_OK
        || curl_share_setopt (share, CURLSHOPT_UNLOCKFUNC, &CurlShare::unlockData) != CURLSHE_OK
        || curl_share_setopt (share, CURLSHOPT_USERDATA, this) != CURLSHE_OK
        || curl_share_setopt (share, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT) != CURLSHE_OK
        || curl_share_setopt (share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION) != CURLSHE_OK
        || curl_share_setopt (share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS) != CURLSHE_OK)
    {
        if (share != nullptr)
            curl_share_cleanup (share);

        share = nullptr;
        Logging::logMessage ("curl initialization failed (shared connections)", LogLevel::error);
    }
}

CurlShare::~CurlShare()
{
    if (share == nullptr)
        return;

    const juce::ScopedLock contextLock (context->getLock());

    // libcurl calls the lock callbacks during cleanup too, so this must run before the locks
    // member is destroyed.
    if (curl_share_cleanup (share) != CURLSHE_OK)
        jassertfalse; // a handle still uses it
}

void CurlShare::lockData (CURL*, curl_lock_data data, curl_lock_access, void* self)
{
    // The index must stay below the size of locks; unlockData tests the same range, so enter and
    // exit pair up.
    if (const auto index = static_cast<int> (data); index >= 0 && index < static_cast<int> (CURL_LOCK_DATA_LAST))
        static_cast<CurlShare*> (self)->locks[index].enter();
}

void CurlShare::unlockData (CURL*, curl_lock_data data, void* self)
{
    if (const auto index = static_cast<int> (data); index >= 0 && index < static_cast<int> (CURL_LOCK_DATA_LAST))
        static_cast<CurlShare*> (self)->locks[index].exit();
}

} // namespace Quelm
