#pragma once

#include <cstdlib>
#include <initializer_list>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace testing_support
{

/** The locale variables of this process's environment set to the values
    given and every other one unset while in scope; what was there before is
    put back on every path. Only for a test that starts no thread that reads
    the environment meanwhile. */
class ScopedLocaleVariables
{
public:
    explicit ScopedLocaleVariables (std::initializer_list<std::pair<const char*, const char*>> values)
    {
        for (const auto* name : names)
        {
            const auto* value = std::getenv (name);
            saved.emplace_back (name, value != nullptr ? std::optional<std::string> (value) : std::nullopt);
            ::unsetenv (name);
        }
        for (const auto& [name, value] : values)
            ::setenv (name, value, 1);
    }

    ~ScopedLocaleVariables()
    {
        for (const auto& [name, value] : saved)
        {
            if (value.has_value())
                ::setenv (name, value->c_str(), 1);
            else
                ::unsetenv (name);
        }
    }

    ScopedLocaleVariables (const ScopedLocaleVariables&) = delete;
    ScopedLocaleVariables& operator= (const ScopedLocaleVariables&) = delete;

private:
    static constexpr const char* names[] = { "LANGUAGE", "LANG", "LC_ALL", "LC_MESSAGES", "LC_CTYPE", "LC_COLLATE", "LC_NUMERIC", "LC_TIME",
        "LC_MONETARY", "LC_PAPER", "LC_NAME", "LC_ADDRESS", "LC_TELEPHONE", "LC_MEASUREMENT", "LC_IDENTIFICATION" };
    std::vector<std::pair<const char*, std::optional<std::string>>> saved;
};

} // namespace testing_support
