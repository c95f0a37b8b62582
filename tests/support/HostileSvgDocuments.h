#pragma once

#include <string>

namespace testing_support
{

/** SVG documents that cost an XML reader its stack or hundreds of megabytes
    unless it stops at its bounds while it reads, for the tests and the
    benchmark of the outside SVG path. */

/** `count` entities chained in the DOCTYPE, each naming the one before, the
    last named once in content or in an attribute's value: written out by
    recursion, it overflows the stack of older expat. */
inline std::string entityChainSvg (int count, bool inValue)
{
    std::string type = R"(<!DOCTYPE svg [<!ENTITY c0 "x">)";
    for (int i = 1; i < count; ++i)
        type += "<!ENTITY c" + std::to_string (i) + " \"&c" + std::to_string (i - 1) + ";\">";
    const auto last = "&c" + std::to_string (count - 1) + ";";
    return type + R"(]><svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 40 40">)"
           + (inValue ? R"(<g id=")" + last + R"("/>)" : "<text>" + last + "</text>") + "</svg>";
}

/** `count` entities chained as above, each naming the one before behind a
    comment that holds a written-out "&", the last named nowhere: a reader of
    the declarations that takes that "&" for a reference sees no chain. */
inline std::string hiddenEntityChainSvg (int count)
{
    std::string type = R"(<!DOCTYPE svg [<!ENTITY c0 "x">)";
    for (int i = 1; i < count; ++i)
        type += "<!ENTITY c" + std::to_string (i) + " \"<!--&#38;-->&c" + std::to_string (i - 1) + ";\">";
    return type + R"(]><svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 40 40"><rect width="9" height="9"/></svg>)";
}

/** `count` start tags never closed, after a DOCTYPE when asked. */
inline std::string unclosedTagsSvg (int count, bool withType)
{
    std::string document = withType ? R"(<!DOCTYPE svg [<!ENTITY u "u">]>)" : "";
    document += R"(<svg xmlns="http://www.w3.org/2000/svg">)";
    document.reserve (document.size() + 3 * (size_t) count);
    for (int i = 0; i < count; ++i)
        document += "<g>";
    return document;
}

/** One element with `count` attributes, named with up to four letters. */
inline std::string manyAttributesSvg (int count)
{
    std::string document = R"(<svg xmlns="http://www.w3.org/2000/svg"><g)";
    document.reserve (document.size() + 8 * (size_t) count + 16);
    for (int i = 0; i < count; ++i)
    {
        document += ' ';
        for (auto n = i;; n /= 26)
        {
            document += (char) ('a' + n % 26);
            if (n < 26)
                break;
        }
        document += "=''";
    }
    return document + "/></svg>";
}

} // namespace testing_support
