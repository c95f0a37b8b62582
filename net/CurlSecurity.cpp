#include "net/CurlSecurity.h"

#include "platform/PortSettings.h"

namespace Quelm
{

juce::File getSystemCaFolder()
{
    return juce::File ("/etc/ssl/certs");
}

CURLcode applyCurlSecurity (CURL* handle)
{
    return applyCurlSecurity (handle, platform::PortSettings::getExtraCaFile(), getSystemCaFolder());
}

CURLcode applyCurlSecurity (CURL* handle, const juce::File& extraCaFile, const juce::File& systemCaFolder)
{
    if (handle == nullptr)
        return CURLE_BAD_FUNCTION_ARGUMENT;

    // Every URL may come from a server reply (redirects, update and file
    // URLs), so nothing but https is ever fetched: no file:, no plain http.
    if (auto rc = curl_easy_setopt (handle, CURLOPT_PROTOCOLS_STR, "https"))
        return rc;

    if (auto rc = curl_easy_setopt (handle, CURLOPT_REDIR_PROTOCOLS_STR, "https"))
        return rc;

    if (auto rc = curl_easy_setopt (handle, CURLOPT_SSL_VERIFYPEER, 1L))
        return rc;

    if (auto rc = curl_easy_setopt (handle, CURLOPT_SSL_VERIFYHOST, 2L))
        return rc;

    // With OpenSSL the file and the hashed folder are both consulted, so the
    // extra authority adds to the system's instead of replacing them.
    if (extraCaFile.existsAsFile())
        if (auto rc = curl_easy_setopt (handle, CURLOPT_CAINFO, extraCaFile.getFullPathName().toRawUTF8()))
            return rc;

    if (systemCaFolder.isDirectory())
        if (auto rc = curl_easy_setopt (handle, CURLOPT_CAPATH, systemCaFolder.getFullPathName().toRawUTF8()))
            return rc;

    return CURLE_OK;
}

} // namespace Quelm
