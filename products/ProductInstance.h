#pragma once

#include "products/ProductData.h"
#include "products/ProductFileList.h"
#include "products/ProductState.h"

#include <atomic>
#include <memory>
#include <optional>

namespace product
{

/** One product of the catalogue: the list's record plus what the manager
    knows and does with it.

    state, action, fileListParsing and the progress block are atomics that
    jobs write on pool threads while the views read them. visible, data,
    verifiedAgainst, verifyWhenDownloadEnds and the run's check record are
    plain fields written on the message thread only. The
    file list pointer is the one thing two threads exchange; fileListLock
    guards it and nothing else.
*/
class Instance
{
public:
    enum class ProdAction : int
    {
        none = 0,
        queued = 1,
        downloading = 2,
        verifying = 3,
        uninstalling = 4
    };

    /** The progress block; every field atomic and 0 at the start. */
    struct Progress
    {
        std::atomic<double> completion { 0.0 };          // share of the product's bytes present; remembered between runs
        std::atomic<double> filesComplete { 0.0 };       // share of the batch's files complete
        std::atomic<double> actionProgress { 0.0 };      // a running action other than a download
        std::atomic<juce::int64> lastProgressTime { 0 }; // ms of the system clock, last progress report
        std::atomic<juce::int64> lastTransferTime { 0 }; // ms of the system clock, last transfer report
        std::atomic<juce::int64> bytesDownloaded { 0 };  // of the current batch

        /** The progress throttle. A report of value into field is due when
            value reaches 1 while field is still below 1, or when value exceeds
            field by at least 0.001 and at least 50 ms have passed since
            lastProgressTime. When it is due, nowMs goes into lastProgressTime
            and value into field (in that order) and the result is true; the
            caller then sends the report. */
        bool claimReport (std::atomic<double>& field, double value, juce::int64 nowMs);

        /** The same with the system clock. */
        bool claimReport (std::atomic<double>& field, double value);

        static constexpr double minimumStep = 0.001;
        static constexpr juce::int64 minimumIntervalMs = 50;
    };

    Instance();

    bool isIdle() const noexcept { return action.load() == ProdAction::none; }

    /** A copy of the current list pointer, taken under the lock; never null. */
    std::shared_ptr<const FileList> getFileList() const;

    /** Publishes a new list; the old one lives on while others hold it. */
    void replaceFileList (std::shared_ptr<const FileList> newList);

    std::atomic<ProductState> state { ProductState::unknown };
    std::atomic<ProdAction> action { ProdAction::none };
    bool visible = true;                        // passes the current search and filter
    juce::String verifiedAgainst;               // LAST_MODIFICATION of the last verification; empty when never verified
    std::optional<bool> verifyWhenDownloadEnds; // an installer's check waiting for the download to end (true: deep)

    // This catalogue's check record: how often the product's data arrived,
    // the arrival that the last ended check was queued after (0: none), and
    // whether the last request for the data failed.
    int dataArrivals = 0;
    int checkedArrival = 0;
    bool dataFailed = false;
    int listReadings = 0;     // lists of its data being read, each to be counted as an arrival
    bool checkWanted = false; // a check asked for while the product was busy
    ProductData data;
    mutable juce::SpinLock fileListLock;
    std::shared_ptr<const FileList> fileList;
    std::atomic<bool> fileListParsing { false };
    Progress progress;

private:
    JUCE_DECLARE_NON_COPYABLE (Instance)
};

} // namespace product
