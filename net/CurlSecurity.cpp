#include "net/CurlSecurity.h"

#include "platform/PortSettings.h"

namespace Quelm
{

juce::File getSystemCaFolder()
{
    return juce::File ("/etc/ssl/certs");
}

CaSources CaSources::find()
{
    return find (platform::PortSettings::getExtraCaFile(), getSystemCaFolder());
}

CaSources CaSources::find (const juce::File& extraCaFile, const juce::File& systemCaFolder)
{
    CaSources sources;

    if (extraCaFile.existsAsFile())
        sources.extraCaFile = extraCaFile.getFullPathName().toStdString();

    if (systemCaFolder.isDirectory())
        sources.systemCaFolder = systemCaFolder.getFullPathName().toStdString();

    return sources;
}

CURLcode applyCurlSecurity (CURL* handle)
{
    return applyCurlSecurity (handle, CaSources::find());
}

CURLcode applyCurlSecurity (CURL* handle, const CaSources& sources)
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
    if (! sources.extraCaFile.empty())
        if (auto rc = curl_easy_setopt (handle, CURLOPT_CAINFO, sources.extraCaFile.c_str()))
            return rc;

    if (! sources.systemCaFolder.empty())
        if (auto rc = curl_easy_setopt (handle, CURLOPT_CAPATH, sources.systemCaFolder.c_str()))
            return rc;

    return CURLE_OK;
}

} // namespace Quelm
