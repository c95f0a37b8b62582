#include "support/EntryName.h"

#include "platform/LogText.h"
#include "platform/UntrustedText.h"
#include "support/Logging.h"

namespace Quelm
{

std::optional<juce::String> EntryName::of (const juce::String& folderPath, std::string_view name)
{
    if (auto text = UntrustedText::fromUtf8 (name))
        return text;

    Logging::logMessage ("Left " + quotedForLog (shown (folderPath, name)) + " alone: its name is not UTF-8 text",
        LogLevel::warning);
    return std::nullopt;
}

std::vector<EntryName::Named> EntryName::listIn (const platform::FolderHandle& folder)
{
    std::vector<Named> named;

    for (auto& entry : folder.list())
        if (auto name = of (folder.getPath(), entry.name))
            named.push_back ({ std::move (entry), std::move (*name) });

    return named;
}

juce::String EntryName::shown (const juce::String& folderPath, std::string_view name)
{
    return folderPath + "/" + UntrustedText::escapedBytes (name);
}

} // namespace Quelm
