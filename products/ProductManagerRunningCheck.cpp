#include "products/ProductManager.h"

#include "platform/DetachedThread.h"
#include "support/Logging.h"
#include "support/SystemQueries.h"
#include "support/TextUtilities.h"

#include <mutex>

namespace
{
const char* const answerName = "com.quelm.ardeno.is_running_yes";
constexpr int waitMs = 50; // for the question to leave
constexpr int maxWaits = 3;
constexpr int maxSlicesUntilAsked = 200; // 10 s

// Every question listens for the same answer and the messenger keeps only
// one removable observer per name, so questions take turns. Process-wide,
// because the answers reach every messenger of the process alike.
std::mutex& questionLock()
{
    static std::mutex lock;
    return lock;
}

/** The pool or thread that asks is being stopped, or the message loop has ended. */
bool askerShouldGiveUp()
{
    if (auto* job = juce::ThreadPoolJob::getCurrentThreadPoolJob(); job != nullptr && job->shouldExit())
        return true;

    if (juce::Thread::currentThreadShouldExit())
        return true;

    auto* messageManager = juce::MessageManager::getInstanceWithoutCreating();
    return messageManager == nullptr || messageManager->hasStopMessageBeenSent();
}
} // namespace

bool ProductManager::askPluginRunning (juce::WeakReference<ProductManager> weakManager, const juce::String& family, int answerWaitMs)
{
    // The answer is delivered on the message thread, which would be blocked here.
    if (juce::MessageManager::existsAndIsCurrentThread())
    {
        jassertfalse;
        Quelm::Logging::logMessage ("Asked whether " + family + " is running on the message thread, which cannot hear the answer",
            Quelm::LogLevel::error);
        return false;
    }

    const std::lock_guard<std::mutex> turn (questionLock());

    auto answered = std::make_shared<juce::WaitableEvent> (true);
    auto asked = std::make_shared<juce::WaitableEvent>();
    auto managerFound = std::make_shared<std::atomic<bool>> (false);
    auto othersListening = std::make_shared<std::atomic<bool>> (false);
    const auto question = "com.quelm." + family.toLowerCase() + ".ask_is_running";

    // The observer is in place before the question leaves.
    juce::MessageManager::callAsync ([weakManager, answered, asked, managerFound, othersListening, question]
        {
            if (auto* manager = weakManager.get())
            {
                manager->messenger.addObserver (answerName, [answered]
                    {
                        answered->signal();
                    });
                othersListening->store (manager->messenger.post (question) > 0);
                managerFound->store (true);
            }

            asked->signal();
        });

    // A message thread that stays busy this long cannot hear the answer in time either.
    bool questionAsked = false;

    for (int slices = 0; slices < maxSlicesUntilAsked; ++slices)
        if ((questionAsked = asked->wait (waitMs)) || askerShouldGiveUp())
            break;

    // With no other process on the bus, no answer can come: nothing to wait for.
    // The three waits are one, which an answer ends at once.
    const bool answer = questionAsked && managerFound->load() && othersListening->load()
                        && answered->wait (maxWaits * answerWaitMs);

    // Posted after the call above, so it runs after it even when this side gave
    // up waiting, and before the next question can add its observer.
    juce::MessageManager::callAsync ([weakManager]
        {
            if (auto* manager = weakManager.get())
                manager->messenger.removeObserver (answerName);
        });

    return answer;
}

bool ProductManager::isPluginRunning (const juce::String& family)
{
    return askPluginRunning (juce::WeakReference<ProductManager> (this), family, runningAnswerWaitMs);
}

void ProductManager::isPluginRunning (const juce::String& family, std::function<void (bool)> answer)
{
    const juce::WeakReference<ProductManager> weakThis (this);
    const int answerWaitMs = runningAnswerWaitMs;

    const auto reply = [weakThis, answer] (bool running)
    {
        juce::MessageManager::callAsync ([weakThis, answer, running]
            {
                if (weakThis.get() != nullptr && answer != nullptr)
                    answer (running);
            });
    };

    if (! platform::launchDetached ([weakThis, family, reply, answerWaitMs]
            {
                reply (askPluginRunning (weakThis, family, answerWaitMs));
            }))
        reply (false);
}

void ProductManager::isAnyPluginRunning (std::function<void (const juce::String&, bool)> answer)
{
    const juce::WeakReference<ProductManager> weakThis (this);
    const auto familiesToAsk = families;
    const int answerWaitMs = runningAnswerWaitMs;

    const auto reply = [weakThis, answer] (const juce::String& family, bool running)
    {
        juce::MessageManager::callAsync ([weakThis, answer, family, running]
            {
                if (weakThis.get() != nullptr && answer != nullptr)
                    answer (family, running);
            });
    };

    const auto askAll = [weakThis, familiesToAsk, reply, answerWaitMs]
    {
        for (const auto& family : familiesToAsk)
        {
            if (askPluginRunning (weakThis, family, answerWaitMs))
            {
                reply (family, true);
                return;
            }
        }

        reply ({}, false);
    };

    if (! platform::launchDetached (askAll))
        reply ({}, false);
}

bool isOSVersionAtLeast (const juce::String& version)
{
    const auto running = Quelm::getMacOSVersion();

    // A system that does not tell its version is not held back by it.
    if (running.isEmpty())
        return true;

    return Quelm::compareVersions (running.toStdString(), version.toStdString()) <= 0;
}
