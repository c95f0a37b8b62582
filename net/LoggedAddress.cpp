#include "net/LoggedAddress.h"

#include "platform/UntrustedText.h"

#include <curl/curl.h>

#include <memory>

namespace Quelm
{

namespace
{
    struct LoggedAddressHandleFree
    {
        void operator() (CURLU* handle) const { curl_url_cleanup (handle); }
    };

    struct LoggedAddressTextFree
    {
        void operator() (char* text) const { curl_free (text); }
    };

    /** A part of the parsed address as curl reads it, empty when it has none
        (a file address has no host, most have no port). */
    juce::String partOf (CURLU* handle, CURLUPart part, bool& failed)
    {
        char* text = nullptr;
        const auto code = curl_url_get (handle, part, &text, 0);
        const std::unique_ptr<char, LoggedAddressTextFree> owned (text);

        if (code == CURLUE_OK && text != nullptr)
        {
            if (auto value = Quelm::UntrustedText::fromUtf8 (std::string_view (text)))
                return *value;

            failed = true;
            return {};
        }
        if (code != CURLUE_NO_PORT && code != CURLUE_NO_HOST)
            failed = true;
        return {};
    }
} // namespace

juce::String LoggedAddress::of (const juce::String& address)
{
    static const juce::String withheld ("(address withheld)");

    // Parsed as curl parses the addresses it fetches: a name and password
    // are found whatever they hold, and are never rebuilt into the text.
    // The path as given: a refused ".." shows as what it was.
    const std::unique_ptr<CURLU, LoggedAddressHandleFree> handle (curl_url());
    if (handle == nullptr || curl_url_set (handle.get(), CURLUPART_URL, address.toRawUTF8(), CURLU_PATH_AS_IS) != CURLUE_OK)
        return withheld;

    bool failed = false;
    const auto scheme = partOf (handle.get(), CURLUPART_SCHEME, failed);
    const auto host = partOf (handle.get(), CURLUPART_HOST, failed);
    const auto port = partOf (handle.get(), CURLUPART_PORT, failed);
    const auto path = partOf (handle.get(), CURLUPART_PATH, failed);

    if (failed)
        return withheld;

    return scheme + "://" + host + (port.isEmpty() ? juce::String() : ":" + port) + path;
}

juce::String LoggedAddress::of (const juce::URL& url)
{
    // toString (true): an address made without parsing keeps its query in the part before.
    return of (url.toString (true));
}

} // namespace Quelm
