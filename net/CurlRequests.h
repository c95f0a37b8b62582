#pragma once

#include <juce_core/juce_core.h>

#include "platform/UntrustedText.h"

#include <memory>
#include <optional>

namespace Quelm
{

/** Opens an HTTPS request as a connected Quelm::CurlInputStream.

    Returns null when the request could not be made or the transfer failed
    while connecting; statusCode and responseHeaders are filled either way.
    Only https URLs are fetched (a file URL is refused like any other scheme).
*/
std::unique_ptr<juce::InputStream> createInputStream (const juce::URL& url,
    bool usePost,
    juce::URL::OpenStreamProgressCallback* progressCallback = nullptr,
    void* progressCallbackContext = nullptr,
    juce::String headers = {},
    int timeOutMs = 0,
    juce::StringPairArray* responseHeaders = nullptr,
    int* statusCode = nullptr,
    int numRedirectsToFollow = 5,
    juce::String httpRequestCmd = {});

/** Appends the whole body to destination. False when nothing could be
    fetched or the body was cut short; the HTTP status is not judged. */
bool downloadToMemory (const juce::URL& url,
    juce::MemoryBlock& destination,
    bool usePost,
    juce::StringPairArray* responseHeaders = nullptr);

/** The whole body as text; empty when the request failed, was cut short or
    is not UTF-8 text. */
juce::String readEntireTextStream (const juce::URL& url, bool usePost);

/** The whole body parsed as XML (by platform::XmlReader); null when it is
    not XML or the request failed. */
std::unique_ptr<juce::XmlElement> readEntireXmlStream (const juce::URL& url, bool usePost);

/** The most bytes of a server's reply (lists, metadata, sign-in, update
    check): far above any real one, so a larger body is a fault, not data. */
constexpr juce::int64 maxReplySize = 64 * 1024 * 1024;

/** What each kind of reply may hold: the bytes of its body, unpacked, the
    values its JSON may become, and the member names it may use. Each is what
    its largest real form needs, many times over, and far below the general
    bound: eight product-data requests are in flight at once, and every value
    parsed costs some eighty bytes. Real replies name a few dozen members
    over and over; an object keyed by something of the data (a family, a
    checksum) is the only kind that grows, and the widest of those, a file
    list's "urls", is read apart from JUCE's tree (see JsonScanner). */
namespace ReplyBounds
{
    // Credentials, cookies and an avatar of up to the picture bound, in Base64.
    constexpr UntrustedText::JsonBounds signIn { 8 << 20, 20000, 500 };
    // Some forty values a product, some forty names in all, and objects keyed
    // by family; a catalogue of 500 products is 0.7 MB.
    constexpr UntrustedText::JsonBounds productList { 16 << 20, 500000, 1000 };
    // A file list, with or without its date (product data): eleven values
    // and some 250 bytes a file, its address included; the largest library
    // lists some 50,000 files (550,000 values, 12 MB). The names bound what
    // JUCE builds: the list without its "urls".
    constexpr UntrustedText::JsonBounds fileList { 32 << 20, 1500000, 1000 };
    // The same list with "urls" (one member per file) while it is whole.
    constexpr UntrustedText::JsonBounds fileListWithAddresses { fileList.maxBytes, fileList.maxValues, fileList.maxValues };
    constexpr UntrustedText::JsonBounds updateCheck { 1 << 20, 10000, 100 };
    constexpr UntrustedText::JsonBounds crashReportReply { 64 << 10, 1000, 100 };

    constexpr juce::int64 bytesOf (const UntrustedText::JsonBounds& bounds) { return (juce::int64) bounds.maxBytes; }
} // namespace ReplyBounds

/** Appends the rest of the stream to destination. A length the server
    states sizes at most the first few megabytes (it may lie); a body larger
    than maxBytes, or than memory can hold, or a CurlInputStream that ended
    at its own bound, gives false (destination as it was) instead of growing
    without end or ending the process. */
bool readWholeBody (juce::InputStream& stream, juce::MemoryBlock& destination, juce::int64 maxBytes = maxReplySize);

/** The rest of the stream as text, read as readWholeBody() does, without a
    leading byte-order mark; empty when it does not fit in memory, nothing
    when it is not UTF-8 text. */
std::optional<juce::String> readWholeBodyAsText (juce::InputStream& stream);

/** "curl " and libcurl's version, such as "curl 7.88.1". */
juce::String getCurlVersionString();

} // namespace Quelm
