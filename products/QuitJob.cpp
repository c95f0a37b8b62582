#include "products/QuitJob.h"

ProductManager::QuitJob::QuitJob (ProductManager& manager)
    : CheckingPoolJob ("QuitJob", manager)
{
}

juce::ThreadPoolJob::JobStatus ProductManager::QuitJob::runJob()
{
    // The request is the application's to answer, on the message thread.
    juce::Timer::callAfterDelay (delayMs, []
        {
            if (auto* application = juce::JUCEApplicationBase::getInstance())
                application->systemRequestedQuit();
        });

    return jobHasFinished;
}
