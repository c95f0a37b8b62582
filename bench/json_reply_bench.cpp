// What a JSON reply costs on its way in, each figure beside a reference of
// the same run:
//
//  1. the UTF-8 check of a product list of 500 products (0.7 MB), beside
//     memchr over the same bytes (a pass at memory speed);
//  2. that list checked and parsed, beside juce::JSON::parse of it alone;
//  3. 16 MiB of "[{},{},…]" (5.6 million values) handed to the parse, as a
//     hostile server would send it packed small;
//  4. readWholeBody of 64 MiB of unknown length, beside one copy of as many
//     bytes;
//  5. the costliest shapes of member names just under the product list's
//     and the file list's bounds (one object of distinct names, last to
//     first; objects of the most names allowed; objects nested as deep as
//     allowed, each of the most names; the longest names allowed; a file
//     list of addresses alone), each beside the same bytes of tiny values
//     ({"v":[{},{},…],"w":"…"}): the counter ratio_to_tiny_values is the
//     processor time of the shape over that of the reference.
//
//   json_reply_bench [google benchmark flags]

#include <benchmark/benchmark.h>

#include "net/CurlRequests.h"
#include "platform/UntrustedText.h"
#include "support/JsonScanner.h"

#include <juce_core/juce_core.h>

#include <cstring>
#include <ctime>
#include <functional>
#include <string>
#include <unordered_map>

namespace
{
/** A product list as the server gives it: 500 products of some forty values,
    display names with no-break spaces. */
std::string productList()
{
    std::string text (R"({"families":["PELORIN","BRENMAR"],"familyNames":{"PELORIN":"Pelorin","BRENMAR":"Brenmar"},)"
                      R"("categories":{"PELORIN":["main","exp"],"BRENMAR":["main","exp"]},"data":{"PELORIN":{"exp":[)");

    // Ids run from 10000 to 10499, all of five digits, so the products differ little in length.
    for (int i = 0; i < 500; ++i)
    {
        const auto id = std::to_string (10000 + i);
        text += (i > 0 ? "," : "");
        text += R"({"PRODUCT_ID":)" + id + R"(,"FAMILY":"PELORIN","CATEGORY":"exp","DISPLAY_NAME":"Pelorin)"
                + "\xc2\xa0" + "Expansion" + "\xc2\xa0" + id + R"(","SHORT_NAME":"Exp )" + id
                + R"(","VERSION":"1.4.)" + std::to_string (i % 10) + R"(","LAST_MODIFICATION":"2024-05-02 09:00:00",)"
                + R"("RELEASE_DATE":"2023-11-14","HAS_CONTENT":true,"IN_DEVELOPMENT":false,"COLOR":"#3a6ea5",)"
                + R"("ICON":"https://content.example.com/files/img/icon_)" + id + R"(_1714640400.svg",)"
                + R"("HEADER":"https://content.example.com/files/img/header_)" + id + R"(_1714640400.png",)"
                + R"("URL":"https://www.example.com/products/pelorin/expansion-)" + id + R"(/",)"
                + R"("REQUIRED":[10000],"REQUIRING":[],"FORMATS":[],"PLUGIN_FILES":{},)"
                + R"("DESCRIPTION":"Sounds for the flagship instrument, recorded in three rooms and played by hand )"
                + R"(with care \u2013 pads, keys, textures and basses, each with macros for the performance page, )"
                + R"(and a set of presets for the sequencer. Needs Pelorin 4.5 or later.",)"
                + R"("SIZE":)" + std::to_string (100000000 + i * 7919) + R"(,"FILES":)" + std::to_string (120 + i)
                + R"(,"TAGS":["Pads","Keys","Textures","Bass"],"PRICE":"49.00","CURRENCY":"EUR",)"
                + R"("NOTES":"Installs into the library folder of Pelorin. The samples take some gigabytes once )"
                + R"(unpacked; the presets appear in the browser under their own bank. Updates keep the user's )"
                + R"(edits to presets. Older versions of the instrument show the expansion greyed out until )"
                + R"(they are brought up to date. Questions about the licence go to the support pages, where )"
                + R"(the manual of the expansion can be read as well, with audio examples of every program."})";
    }

    // Closes, in turn, the "exp" array, the family's object, "data" and the whole reply.
    text += "]}}}";
    return text;
}

std::string tinyValues (size_t bytes)
{
    std::string text ("[");
    text.reserve (bytes);

    // Each round adds three bytes and the ending three more, so the result is within one byte of
    // the size asked for. For 16 MiB (16777216) the loop runs 5592404 times, to 16777213 bytes,
    // and the ending brings it to 16777216 exactly.
    while (text.size() + 4 < bytes)
        text += "{},";

    return text + "{}]";
}

void Utf8CheckProductList (benchmark::State& state)
{
    const auto list = productList();

    for (auto _ : state)
        benchmark::DoNotOptimize (Quelm::UntrustedText::isValidUtf8 (list.data(), list.size()));

    state.SetBytesProcessed (state.iterations() * (int64_t) list.size());
    state.counters["list_bytes"] = (double) list.size();
}

void Utf8CheckProductListReferenceMemchr (benchmark::State& state)
{
    const auto list = productList();

    // The list holds no zero byte, so memchr has to go through all of it.
    for (auto _ : state)
        benchmark::DoNotOptimize (std::memchr (list.data(), 0, list.size()));

    state.SetBytesProcessed (state.iterations() * (int64_t) list.size());
}

void ParseProductList (benchmark::State& state)
{
    const auto list = productList();

    for (auto _ : state)
    {
        // Checking and converting the bytes is part of the time here. The result is used without a
        // test because productList() is plain ASCII apart from its well-formed no-break spaces.
        const auto text = Quelm::UntrustedText::fromUtf8 (list);
        benchmark::DoNotOptimize (Quelm::UntrustedText::parseJson (*text));
    }
}

void ParseProductListReferenceJuce (benchmark::State& state)
{
    // Converted before the loop, so that the reference is the parse alone.
    const auto text = juce::String::fromUTF8 (productList().c_str());

    for (auto _ : state)
        benchmark::DoNotOptimize (juce::JSON::parse (text));
}

void TinyValues16MiB (benchmark::State& state)
{
    const auto reply = tinyValues (16 << 20);

    // Only the time counts: whether the parse accepts or refuses so many values is not looked at.
    for (auto _ : state)
    {
        const auto text = Quelm::UntrustedText::fromUtf8 (reply);
        benchmark::DoNotOptimize (Quelm::UntrustedText::parseJson (*text));
    }
}

/** 64 MiB of blanks whose length is not known beforehand. */
class BlankStream : public juce::InputStream
{
public:
    // -1 is JUCE's answer for an unknown length, so a reader cannot learn from the stream how much
    // to allocate.
    juce::int64 getTotalLength() override { return -1; }
    bool isExhausted() override { return left == 0; }
    juce::int64 getPosition() override { return size - left; }
    bool setPosition (juce::int64) override { return false; }

    int read (void* destination, int maxBytes) override
    {
        // Gives at most 16 KiB a call however much is asked for, so the whole body takes at least
        // 4096 reads. Once left is 0 it returns 0, the end of the stream.
        const auto n = (int) juce::jmin ((juce::int64) maxBytes, left, (juce::int64) 16384);
        std::memset (destination, ' ', (size_t) n);
        left -= n;
        return n;
    }

    static constexpr juce::int64 size = 64 << 20;
    juce::int64 left = size;
};

void ReadWholeBody64MiBOfUnknownLength (benchmark::State& state)
{
    for (auto _ : state)
    {
        BlankStream stream;
        juce::MemoryBlock body;
        // The last argument is one more than the body's length, so that a body of exactly size
        // bytes stays below it.
        benchmark::DoNotOptimize (Quelm::readWholeBody (stream, body, BlankStream::size + 1));
    }
}

void ReadWholeBodyReferenceOneCopy (benchmark::State& state)
{
    for (auto _ : state)
    {
        // A stream can be read only once, so each iteration makes its own. The block has its full
        // size from the start and is written in place: no growing and no second copy.
        BlankStream stream;
        juce::MemoryBlock body ((size_t) BlankStream::size);

        // Asks for 64 KiB but gets 16 KiB at most, so the pointer moves by what was returned. The
        // stream ends after exactly size bytes, which keeps the writes inside the block.
        for (char* at = static_cast<char*> (body.getData()); ! stream.isExhausted();)
            at += stream.read (at, 65536);

        benchmark::DoNotOptimize (body.getData());
    }
}

double threadSeconds()
{
    // Processor time of the calling thread alone: waiting and the work of other threads do not
    // count.
    timespec now {};
    ::clock_gettime (CLOCK_THREAD_CPUTIME_ID, &now);
    return (double) now.tv_sec + (double) now.tv_nsec / 1e9;
}

std::string paddedName (size_t i, size_t length)
{
    // paddedName (7, 11) is "n", nine zeros and "7". A number too long for the length is not cut,
    // so names stay distinct: paddedName (12345, 4) is "n12345".
    auto digits = std::to_string (i);
    return "n" + std::string (length > digits.size() + 1 ? length - digits.size() - 1 : 0, '0') + digits;
}

/** "name":0 members, last to first. */
std::string membersDescending (size_t count, size_t nameLength)
{
    std::string text;

    // membersDescending (3, 4) gives "n002":0,"n001":0,"n000":0. A member takes its name plus five
    // bytes (comma, two quotes, colon, zero), hence the 16 bytes a member that callers reckon for
    // names of 11.
    for (size_t k = 0; k < count; ++k)
        text += (k > 0 ? ",\"" : "\"") + paddedName (count - 1 - k, nameLength) + "\":0";

    return text;
}

std::string oneWideObject (const Quelm::UntrustedText::JsonBounds& bounds)
{
    // Reckons two values and 16 bytes a member and takes the tighter bound, with 8 values and 256
    // bytes to spare; maxNames plays no part. The bounds must exceed those margins, as the
    // subtraction is unsigned and would wrap.
    const auto count = std::min ((bounds.maxValues - 8) / 2, (bounds.maxBytes - 256) / 16);
    return "{" + membersDescending (count, 11) + "}";
}

std::string mostNamesAllowed (const Quelm::UntrustedText::JsonBounds& bounds, size_t nameLength)
{
    // One name fewer than maxNames leaves room for the braces and the comma. Were maxNames 1000,
    // an object with names of 11 would take 999 * 16 + 2 = 15986 bytes of the 16000 reckoned for
    // it.
    const auto object = "{" + membersDescending (bounds.maxNames - 1, nameLength) + "}";
    const auto room = std::min ((bounds.maxValues - 8) / 2, (bounds.maxBytes - 256) / (nameLength + 5));
    std::string text ("{\"v\":[");

    for (size_t i = 0; i < std::max ((size_t) 1, room / bounds.maxNames); ++i)
        text += (i > 0 ? "," : "") + object;

    return text + "]}";
}

/** Objects of the most names allowed, each holding the next as its last
    member, as deep as allowed, repeated to the bounds. */
std::string deepAndWide (const Quelm::UntrustedText::JsonBounds& bounds)
{
    // Two levels less than the limit, because the outer object and its "v" array take one each.
    const auto depth = (size_t) Quelm::UntrustedText::maxJsonDepth - 2;
    const auto room = std::min ((bounds.maxValues - 8) / 2, (bounds.maxBytes - 256) / 16);
    // Leaves place for "d" beside the other members, and caps them so that one whole chain, depth
    // * (perLevel + 1) members, fits into room. It must come out as at least 1: with no members
    // before it, the comma ahead of "d" would not be valid JSON.
    const auto perLevel = std::min (bounds.maxNames - 2, room / depth - 1);
    const auto members = membersDescending (perLevel, 11);
    std::string text ("{\"v\":[");

    for (size_t i = 0; i < std::max ((size_t) 1, room / (depth * (perLevel + 1))); ++i)
    {
        text += i > 0 ? "," : "";

        for (size_t d = 0; d < depth; ++d)
            text += "{" + members + ",\"d\":";

        // The innermost "d" holds 0, then every level is closed. With a depth of 2 a chain reads
        // {members,"d":{members,"d":0}}.
        text += "0" + std::string (depth, '}');
    }

    return text + "]}";
}

std::string addressesAlone (const Quelm::UntrustedText::JsonBounds& bounds)
{
    // A member takes 52 bytes: 6 for comma, quotes and colon, 10 for the number, and 36 for the
    // address, which ends in the number again. Reckoning 56 keeps the text below maxBytes.
    const auto count = std::min ((bounds.maxValues - 8) / 2, (bounds.maxBytes - 256) / 56);
    std::string text ("{\"urls\":{");

    for (size_t k = 0; k < count; ++k)
    {
        // Counting down from 4000000000 gives distinct names of ten digits that run from last to
        // first.
        const auto crc = std::to_string (4000000000u - k);
        text += (k > 0 ? ",\"" : "\"") + crc + "\":\"https://cdn.example/files/" + crc + "\"";
    }

    return text + "},\"files\":[],\"total_length\":0}";
}

std::string tinyValuesOfBytes (const Quelm::UntrustedText::JsonBounds& bounds, size_t bytes)
{
    // Three bytes a value, up to the values bound; the 32 bytes held back cover the frame around
    // them, which needs 14.
    const auto count = std::min (bounds.maxValues - 8, (bytes - 32) / 3);
    std::string text ("{\"v\":[");
    text.reserve (bytes);

    for (size_t i = 0; i < count; ++i)
        text += i > 0 ? ",{}" : "{}";

    text += "],\"w\":\"";
    // Fills "w" until the text has the length asked for. For 100 bytes, if the values bound allows
    // it, 22 objects make 78 characters up to here, 20 x follow and the closing two give 100. The
    // min keeps the unsigned difference from wrapping.
    text.append (bytes - std::min (bytes, text.size() + 2), 'x');
    return text + "\"}";
}

/** A reply read as its kind's reader reads it: a file list's addresses apart. */
void readReply (const juce::String& text, const Quelm::UntrustedText::JsonBounds& bounds, bool fileList)
{
    if (! fileList)
    {
        benchmark::DoNotOptimize (Quelm::UntrustedText::parseJson (text, bounds));
        return;
    }

    // The whole text is checked against bounds of its own before the scanner touches it. If it is
    // refused, reading ends here and the time measured is that of the check.
    if (Quelm::UntrustedText::checkJson (text.toRawUTF8(), Quelm::ReplyBounds::fileListWithAddresses).failed())
        return;

    juce::String rest;
    std::string urls;
    // The addresses go to urls and the remainder to rest, so that only the remainder is parsed
    // into JSON values, under the ordinary bounds.
    Quelm::JsonScanner::extractTopLevelMember (text, "urls", rest, urls);
    std::unordered_map<juce::uint64, juce::String> addresses;
    Quelm::JsonScanner::forEachStringMember (urls, [&addresses] (const std::string& crc, const std::string& address)
        {
            // std::stoull throws on a name that is no number. Of the shapes here only
            // addressesAlone() has a "urls" member, and its names are all decimal numbers.
            addresses[std::stoull (crc)] = juce::String::fromUTF8 (address.data(), (int) address.size());
        });
    benchmark::DoNotOptimize (Quelm::UntrustedText::parseJson (rest, bounds));
}

void ShapeBesideTinyValues (benchmark::State& state, std::function<std::string()> make, bool fileList)
{
    const auto& bounds = fileList ? Quelm::ReplyBounds::fileList : Quelm::ReplyBounds::productList;
    // Both texts are made and converted before the loop, and the reference has the byte count of
    // the shape, so the ratio shows the cost of the structure and not of the length.
    const auto shape = make();
    const auto shapeText = juce::String::fromUTF8 (shape.data(), (int) shape.size());
    const auto reference = tinyValuesOfBytes (bounds, shape.size());
    const auto referenceText = juce::String::fromUTF8 (reference.data(), (int) reference.size());

    double shapeSeconds = 0, referenceSeconds = 0;

    // Each iteration reads both texts in turn, so a change in the machine's speed meets both. The
    // library's own time column therefore covers the two together; the counters below tell them
    // apart.
    for (auto _ : state)
    {
        auto before = threadSeconds();
        readReply (shapeText, bounds, fileList);
        shapeSeconds += threadSeconds() - before;

        before = threadSeconds();
        readReply (referenceText, bounds, fileList);
        referenceSeconds += threadSeconds() - before;
    }

    state.counters["reply_bytes"] = (double) shape.size();
    state.counters["shape_ms"] = 1000 * shapeSeconds / (double) state.iterations();
    state.counters["tiny_values_ms"] = 1000 * referenceSeconds / (double) state.iterations();
    // Taken from the sums over all iterations; above 1 the shape costs more than tiny values of
    // the same size.
    state.counters["ratio_to_tiny_values"] = shapeSeconds / referenceSeconds;
}
} // namespace

BENCHMARK (Utf8CheckProductList)->Unit (benchmark::kMicrosecond);
BENCHMARK (Utf8CheckProductListReferenceMemchr)->Unit (benchmark::kMicrosecond);
BENCHMARK (ParseProductList)->Unit (benchmark::kMillisecond);
BENCHMARK (ParseProductListReferenceJuce)->Unit (benchmark::kMillisecond);
// A fixed count replaces the library's habit of repeating until a minimum time is reached.
BENCHMARK (TinyValues16MiB)->Unit (benchmark::kMillisecond)->Iterations (1);
BENCHMARK (ReadWholeBody64MiBOfUnknownLength)->Unit (benchmark::kMillisecond)->Iterations (3);
BENCHMARK (ReadWholeBodyReferenceOneCopy)->Unit (benchmark::kMillisecond)->Iterations (3);

// In each capture the last argument picks the bounds and the way of reading: false for the product
// list, true for the file list. It has to agree with the bounds the lambda builds its text from.
BENCHMARK_CAPTURE (
    ShapeBesideTinyValues, ProductListOneWideObjectDescending, []
    {
        return oneWideObject (Quelm::ReplyBounds::productList);
    },
    false)
    ->Unit (benchmark::kMillisecond)
    ->Iterations (3);
BENCHMARK_CAPTURE (
    ShapeBesideTinyValues, ProductListMostNamesAllowed, []
    {
        return mostNamesAllowed (Quelm::ReplyBounds::productList, 11);
    },
    false)
    ->Unit (benchmark::kMillisecond)
    ->Iterations (3);
BENCHMARK_CAPTURE (
    ShapeBesideTinyValues, ProductListDeepAndWide, []
    {
        return deepAndWide (Quelm::ReplyBounds::productList);
    },
    false)
    ->Unit (benchmark::kMillisecond)
    ->Iterations (3);
BENCHMARK_CAPTURE (
    ShapeBesideTinyValues, ProductListLongestNames, []
    {
        const auto& bounds = Quelm::ReplyBounds::productList;
        // Shares the bytes out among maxNames names, so that one object nearly fills the reply.
        // With 1000256 bytes and 1000 names the length would be 1000 - 8 = 992, a member 997
        // bytes, and room 1003, which makes one object of 999 members.
        return mostNamesAllowed (bounds, (bounds.maxBytes - 256) / bounds.maxNames - 8);
    },
    false)
    ->Unit (benchmark::kMillisecond)
    ->Iterations (3);
BENCHMARK_CAPTURE (
    ShapeBesideTinyValues, FileListOneWideObjectDescending, []
    {
        return oneWideObject (Quelm::ReplyBounds::fileList);
    },
    true)
    ->Unit (benchmark::kMillisecond)
    ->Iterations (3);
BENCHMARK_CAPTURE (
    ShapeBesideTinyValues, FileListMostNamesAllowed, []
    {
        return mostNamesAllowed (Quelm::ReplyBounds::fileList, 11);
    },
    true)
    ->Unit (benchmark::kMillisecond)
    ->Iterations (3);
// Nearly all of this text is the "urls" member, so the time goes into the check, the scanner and
// the address map, with little left for the parse.
BENCHMARK_CAPTURE (
    ShapeBesideTinyValues, FileListAddressesAlone, []
    {
        return addressesAlone (Quelm::ReplyBounds::fileList);
    },
    true)
    ->Unit (benchmark::kMillisecond)
    ->Iterations (3);

BENCHMARK_MAIN();
