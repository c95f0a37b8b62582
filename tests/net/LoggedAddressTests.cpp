#include <gtest/gtest.h>

#include "net/LoggedAddress.h"

TEST (LoggedAddress, ShowsSchemeHostAndPathOnly)
{
    struct LoggedAddressCase
    {
        juce::URL address;
        const char* logged;
    };

    const LoggedAddressCase cases[] = {
        { juce::URL ("https://cdn.quelm.test/files/a.bin?Expires=1&Signature=s3cr3t"), "https://cdn.quelm.test/files/a.bin" },
        { juce::URL::createWithoutParsing ("https://cdn.quelm.test/files/a.bin?Signature=s3cr3t"),
            "https://cdn.quelm.test/files/a.bin" },
        { juce::URL ("https://cdn.quelm.test/files/a.bin").withParameter ("token", "s3cr3t"), "https://cdn.quelm.test/files/a.bin" },
        { juce::URL ("https://name:s3cr3t@127.0.0.1:8443/files/a.bin#part"), "https://127.0.0.1:8443/files/a.bin" },
        { juce::URL ("https://cdn.quelm.test?s3cr3t"), "https://cdn.quelm.test" },
        { juce::URL ("https://cdn.quelm.test/files/a@b.bin"), "https://cdn.quelm.test/files/a@b.bin" },
    };

    for (const auto& c : cases)
        EXPECT_EQ (Quelm::LoggedAddress::of (c.address), c.logged) << c.address.toString (true);
}
