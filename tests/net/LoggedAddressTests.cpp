#include <gtest/gtest.h>

#include "net/LoggedAddress.h"

TEST (LoggedAddress, ShowsSchemeHostAndPathOnly)
{
    struct LoggedAddressCase
    {
        juce::URL address;
        const char* logged;
    };

    const auto verbatim = [] (const char* text)
    {
        return juce::URL::createWithoutParsing (text);
    };
    constexpr const char* withheld = "(address withheld)";

    const LoggedAddressCase cases[] = {
        { juce::URL ("https://cdn.quelm.test/files/a.bin?Expires=1&Signature=s3cr3t"), "https://cdn.quelm.test/files/a.bin" },
        { verbatim ("https://cdn.quelm.test/files/a.bin?Signature=s3cr3t"), "https://cdn.quelm.test/files/a.bin" },
        { juce::URL ("https://cdn.quelm.test/files/a.bin").withParameter ("token", "s3cr3t"), "https://cdn.quelm.test/files/a.bin" },
        { juce::URL ("https://name:s3cr3t@127.0.0.1:8443/files/a.bin#part"), "https://127.0.0.1:8443/files/a.bin" },
        { juce::URL ("https://cdn.quelm.test?s3cr3t"), "https://cdn.quelm.test/" },
        { juce::URL ("https://cdn.quelm.test/files/a@b.bin"), "https://cdn.quelm.test/files/a@b.bin" },
        { verbatim ("https://name@cdn.quelm.test/files/a.bin"), "https://cdn.quelm.test/files/a.bin" },
        { verbatim ("http://[::1]:8080/a.bin?s3cr3t"), "http://[::1]:8080/a.bin" },
        { verbatim ("file:///tmp/a.bin?s3cr3t"), "file:///tmp/a.bin" },
        { verbatim ("https://cdn.quelm.test/img/..?s3cr3t"), "https://cdn.quelm.test/img/.." },
        // A password holding what ends the host is no address: nothing of it is shown.
        { verbatim ("https://name:s3c/r3t@cdn.quelm.test/files/a.bin"), withheld },
        { verbatim ("https://name:s3c?r3t@cdn.quelm.test/files/a.bin"), withheld },
        { verbatim ("https://name:s3c#r3t@cdn.quelm.test/files/a.bin"), withheld },
        { juce::URL ("https://name:s3c/r3t@cdn.quelm.test/files/a.bin"), withheld },
        { verbatim ("https://cdn.quelm.test:99999/files/a.bin"), withheld },
        { verbatim ("s3cr3t"), withheld },
        { verbatim (""), withheld },
    };

    for (const auto& c : cases)
        EXPECT_EQ (Quelm::LoggedAddress::of (c.address), c.logged) << c.address.toString (true);
}
