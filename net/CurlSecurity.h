#pragma once

#include <juce_core/juce_core.h>

#include <curl/curl.h>

#include <string>

namespace Quelm
{

/** Sets what every libcurl handle of the program must have, whatever the
    request: the server's certificate chain and host name are verified, and
    https is the only scheme, for the first request and for every redirect.

    Trusted are the system's certificate authorities and, when that file
    exists, the extra authority named by platform::PortSettings (the demo's and
    the tests' own). Returns the first option libcurl refused, or CURLE_OK.
*/
CURLcode applyCurlSecurity (CURL* handle);

/** The trust anchors of applyCurlSecurity(), looked up once for many
    handles; each is empty when its file or folder is missing. */
struct CaSources
{
    std::string extraCaFile, systemCaFolder;

    /** platform::PortSettings' extra authority and the system's folder, as they are now. */
    static CaSources find();

    /** systemCaFolder is an OpenSSL hashed certificate folder; extraCaFile
        is used only when it exists. */
    static CaSources find (const juce::File& extraCaFile, const juce::File& systemCaFolder);
};

/** The same with trust anchors found before: no look at the disk per handle. */
CURLcode applyCurlSecurity (CURL* handle, const CaSources& sources);

/** The folder of the system's certificate authorities (hashed names). */
juce::File getSystemCaFolder();

} // namespace Quelm
