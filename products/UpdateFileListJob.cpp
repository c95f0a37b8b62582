#include "products/UpdateFileListJob.h"

#include "net/CurlRequests.h"
#include "net/Metadata.h"
#include "platform/RaceSteps.h"
#include "platform/UntrustedText.h"
#include "support/Logging.h"

#include <algorithm>
#include <optional>
#include <string>
#include <string_view>

ProductManager::UpdateFileListJob::UpdateFileListJob (ProductManager& managerToUse, int id,
    std::shared_ptr<const std::vector<char>> fetchedJson, bool shouldCheck)
    : CheckingPoolJob ("UpdateFileListJob", managerToUse),
      manager (managerToUse),
      productId (id),
      fetched (std::move (fetchedJson)),
      thenCheck (shouldCheck)
{
}

ProductManager::UpdateFileListJob::~UpdateFileListJob()
{
    // Also for a job dropped before it ran: the pending task it holds ends
    // either way, after its check (if any) is queued on pool A, so a first
    // run that waits for it is queued behind that check.
    if (thenCheck)
        manager.callOnMessageThread ([id = productId, read = listRead] (ProductManager& m)
            {
                if (m.hasProduct (id))
                {
                    auto& product = m.getProduct (id);
                    product.listReadings = std::max (0, product.listReadings - 1);

                    if (read)
                    {
                        m.productDataArrived (id);
                        m.verifyProduct (id, false, false);
                    }
                }

                m.endPendingTask();
            });
}

juce::ThreadPoolJob::JobStatus ProductManager::UpdateFileListJob::runJob()
{
    if (! manager.hasProduct (productId))
        return jobHasFinished;

    const auto& cache = *manager.getDataCache();
    const auto name = Metadata::getProductInfoName (productId);
    juce::String why;
    const auto cached = fetched != nullptr ? std::nullopt
                                           : cache.read (Quelm::ProductDataCache::Part::products, name, Quelm::ReplyBounds::fileList.maxBytes, why);
    const auto source = fetched != nullptr ? "the fetched file list of " + juce::String (productId)
                                           : "the cached file list " + cache.pathOf (Quelm::ProductDataCache::Part::products, name);

    // The product is then not checked with this run's data, as when none came.
    const auto dataFailed = [this]
    {
        manager.callOnMessageThread ([id = productId] (ProductManager& m)
            {
                m.productDataFailed (id);
            });
    };

    // A stopped job's list is not checked: the catalogue is being reset.
    const auto dataArrived = [this]
    {
        listRead = ! shouldExit();
    };

    // Nothing in the cache: the product keeps the list it has.
    if (fetched == nullptr && ! cached.has_value() && why.isEmpty())
    {
        dataArrived();
        return jobHasFinished;
    }

    // What the run may not read there leaves the product unchecked by it.
    if (fetched == nullptr && ! cached.has_value())
    {
        Quelm::Logging::logMessage ("Not reading the cached file list: " + why, Quelm::LogLevel::error);
        manager.cacheRefused (why);
        dataFailed();
        return jobHasFinished;
    }

    // The fetched list is read where it arrived, never copied.
    auto view = fetched != nullptr ? std::string_view (fetched->data(), fetched->size()) : std::string_view (*cached);

    if (view.substr (0, 3) == "\xEF\xBB\xBF")
        view.remove_prefix (3);

    const auto text = Quelm::UntrustedText::fromUtf8 (view);
    platform::RaceSteps::reach ("file-list-read", juce::String (productId));

    if (text.has_value() && manager.parseFileList (productId, *text) != nullptr)
    {
        dataArrived();
        return jobHasFinished;
    }

    // Data that does not read as a list is none.
    Quelm::Logging::logMessage ("Refused " + source + (text.has_value() ? ": it does not read as one JSON object" : ": it is not UTF-8 text"),
        Quelm::LogLevel::error);
    dataFailed();

    return jobHasFinished;
}
