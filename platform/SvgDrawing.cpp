#include "platform/SvgDrawing.h"

#include "platform/RaceSteps.h"
#include "platform/SvgDrawingProcess.h"
#include "platform/SvgDrawingReply.h"
#include "platform/svgdraw/SvgDrawProtocol.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>

namespace platform
{

namespace
{
    // How long the process may take to load librsvg and the fonts and confine
    // itself: a hang guard, not a bound on work from outside.
    constexpr std::chrono::seconds svgStartLimit { 30 };

    // The memory file's pages that the usual icons use stay; a larger
    // picture's are given back once the process has been idle a while, not
    // between pictures, where the next one would fault them all in again.
    constexpr size_t svgKeptPixelBytes = 512 * 512 * 4;
    constexpr std::chrono::milliseconds svgIdleBeforeGivingBack { 1000 };
    std::atomic<long long> svgIdleBeforeGivingBackMs { 0 };

    std::atomic<long long> svgTimeLimitMs { 1000 };
    std::atomic<long long> svgClockLimitMs { 0 };

    /** How long on the clock a process may take for a document that may
        use limitMs of the processor: several times that, for a machine
        whose every core is busy, unless set. */
    std::chrono::milliseconds svgClockLimit (long long limitMs)
    {
        if (const auto set = svgClockLimitMs.load(); set > 0)
            return std::chrono::milliseconds (set);
        return std::max (std::chrono::milliseconds (5000), std::chrono::milliseconds (limitMs) * 5);
    }

    /** One drawing process and what waits to be done with it. Its process
        is used by the one caller that took it, or, while no caller has,
        under the pool's lock. */
    struct SvgDrawingSlot
    {
        SvgDrawingProcess process;
        std::atomic<int> processId { 0 };
        // Under the pool's lock.
        bool taken = false;
        std::optional<std::chrono::steady_clock::time_point> givePagesBackAt;
    };

    /** Callers on several threads (the icon loaders of several pages) each
        take a process of their own, started as needed up to a few, so that
        pictures are decoded side by side; past that they wait their turn.
        Each process has its own limits, as the first one has. */
    int svgMostProcesses()
    {
        const auto cores = (int) std::thread::hardware_concurrency();
        // Two at least, so that one document at its time limit holds back
        // no other picture; never more than a few, each with its memory.
        return std::clamp (cores, 2, 8);
    }

    struct SvgDrawingState
    {
        std::mutex lock;
        const int slotCount = svgMostProcesses();
        const std::unique_ptr<SvgDrawingSlot[]> slots = std::make_unique<SvgDrawingSlot[]> ((size_t) slotCount);
        std::condition_variable slotGiven;
        // The pages go back only from a process that no caller has taken.
        std::condition_variable idleChanged;
        std::thread idleWatch;
    };

    /** The idle watch's run: gives each process's pages back once the time
        set passes with no document since. It lives as the state does. */
    void svgWatchIdle (SvgDrawingState& state)
    {
        std::unique_lock<std::mutex> held (state.lock);
        for (;;)
        {
            std::optional<std::chrono::steady_clock::time_point> next;
            const auto now = std::chrono::steady_clock::now();
            for (int i = 0; i < state.slotCount; ++i)
            {
                auto& slot = state.slots[(size_t) i];
                if (slot.taken || ! slot.givePagesBackAt.has_value())
                    continue;
                if (now >= *slot.givePagesBackAt)
                {
                    slot.process.releasePixelPages (svgKeptPixelBytes);
                    slot.givePagesBackAt.reset();
                }
                else if (! next.has_value() || *slot.givePagesBackAt < *next)
                    next = slot.givePagesBackAt;
            }
            if (next.has_value())
                state.idleChanged.wait_until (held, *next);
            else
                state.idleChanged.wait (held);
        }
    }

    /** After a document drawn larger than the pages kept, or any document
        drawn while such pages wait to go back: they go back once the
        process has been idle a while. Under the pool's lock. */
    void svgGivePagesBackWhenIdle (SvgDrawingState& state, SvgDrawingSlot& slot)
    {
        const auto set = svgIdleBeforeGivingBackMs.load();
        slot.givePagesBackAt = std::chrono::steady_clock::now() + (set > 0 ? std::chrono::milliseconds (set) : svgIdleBeforeGivingBack);
        if (! state.idleWatch.joinable())
        {
            try
            {
                state.idleWatch = std::thread ([&state]
                    {
                        svgWatchIdle (state);
                    });
            }
            catch (const std::system_error&)
            {
                // With no thread to wait, the pages go back at once.
                slot.process.releasePixelPages (svgKeptPixelBytes);
                slot.givePagesBackAt.reset();
                return;
            }
        }
        state.idleChanged.notify_one();
    }

    /** Never destroyed: a caller may still draw while the program ends. The
        processes then read the end of their sockets and end too. */
    SvgDrawingState& svgDrawingState()
    {
        static auto* const state = new SvgDrawingState();
        return *state;
    }

    /** A process for one document: the first free one that was started
        (a lone caller always gets the same one), else a free slot to start
        one in, else the first to be given back. */
    SvgDrawingSlot& svgTakeSlot (SvgDrawingState& state)
    {
        std::unique_lock<std::mutex> held (state.lock);
        for (;;)
        {
            SvgDrawingSlot* empty = nullptr;
            for (int i = 0; i < state.slotCount; ++i)
            {
                auto& slot = state.slots[(size_t) i];
                if (slot.taken)
                    continue;
                if (slot.processId > 0)
                {
                    slot.taken = true;
                    return slot;
                }
                if (empty == nullptr)
                    empty = &slot;
            }
            if (empty != nullptr)
            {
                empty->taken = true;
                return *empty;
            }
            state.slotGiven.wait (held);
        }
    }

    /** Gives the process back once its document is done with. */
    class SvgTakenSlot
    {
    public:
        explicit SvgTakenSlot (SvgDrawingState& s) : state (s), slot (svgTakeSlot (s)) { }

        ~SvgTakenSlot()
        {
            {
                const std::lock_guard<std::mutex> held (state.lock);
                if (pagesToGiveBack || slot.givePagesBackAt.has_value())
                    svgGivePagesBackWhenIdle (state, slot);
                slot.taken = false;
            }
            state.slotGiven.notify_one();
        }

        SvgDrawingSlot& get() const noexcept { return slot; }

        /** Set when the document took more pages than the usual icons. */
        bool pagesToGiveBack = false;

    private:
        SvgDrawingState& state;
        SvgDrawingSlot& slot;

        JUCE_DECLARE_NON_COPYABLE (SvgTakenSlot)
    };

    juce::String svgSeconds (long long milliseconds)
    {
        if (milliseconds % 1000 == 0)
            return juce::String (milliseconds / 1000);

        auto text = juce::String ((double) milliseconds / 1000.0, 3);
        while (text.endsWithChar ('0'))
            text = text.dropLastCharacters (1);
        return text;
    }

    /** The process after a document that it did not answer as it should:
        killed, waited for, and the reason it gives the document. */
    juce::String svgProcessEnded (SvgDrawingSlot& slot, const juce::String& refusal)
    {
        const auto ending = slot.process.end();
        slot.processId = 0;
        return refusal.isNotEmpty() ? refusal : "the SVG drawing process ended on it (" + ending + ")";
    }

    bool svgStartProcess (SvgDrawingSlot& slot, juce::String& refusal)
    {
        if (! slot.process.start (refusal))
            return false;
        slot.processId = (int) slot.process.processId();

        const SvgDrawingProcess::Deadline deadline { std::chrono::steady_clock::now() + svgStartLimit };
        const auto ready = SvgDrawingReply::readReady ([&] (void* into, size_t bytes)
            {
                return slot.process.receive (into, bytes, deadline);
            });
        if (ready.status == SvgDrawingReply::Status::drawn)
            return true;

        const auto timedOut = slot.process.timedOut();
        const auto ending = slot.process.end();
        slot.processId = 0;
        refusal = "the SVG drawing process did not start: "
                  + (ready.refusal.isNotEmpty() ? ready.refusal : timedOut ? "it took longer than " + svgSeconds (std::chrono::milliseconds (svgStartLimit).count()) + " s"
                                                                           : "it ended (" + ending + ")");
        return false;
    }

    /** How long one document may take from now: its share of the process's
        processor time, and on the clock. */
    SvgDrawingProcess::Deadline svgDeadline (SvgDrawingSlot& slot, long long limitMs)
    {
        // The limit is the process's own use of the processor, which a busy
        // machine does not take from it; the clock only ends a process that
        // waits for nothing.
        SvgDrawingProcess::Deadline deadline { std::chrono::steady_clock::now() + svgClockLimit (limitMs) };
        if (const auto used = slot.process.processorTime())
            deadline.processorTime = *used + std::chrono::milliseconds (limitMs);
        return deadline;
    }

    /** Asks for a document drawn, or a picture decoded, into room bytes of
        the memory file from offset, which must be mapped. */
    bool svgSend (SvgDrawingSlot& slot, const void* data, size_t size, int width, int height, uint32_t flags, size_t offset,
        size_t room, const SvgDrawingProcess::Deadline& deadline)
    {
        const quelm_svg_request request { QUELM_SVG_REQUEST_MAGIC, width, height, flags, (uint64_t) size,
            (uint64_t) slot.process.pixelFileSize(), (uint64_t) offset, (uint64_t) room };
        RaceSteps::reach ("svg-draw-before-send", juce::String (slot.process.processId()));
        return slot.process.send (&request, sizeof (request), data, size, deadline);
    }

    /** The answer to the request for that place in the memory file. */
    SvgDrawingReply::Outcome svgReceive (SvgDrawingSlot& slot, size_t offset, size_t room, int width, int height, bool shrink,
        const SvgDrawingProcess::Deadline& deadline)
    {
        if (! slot.process.waitForInput (deadline))
            return {};
        juce::String ignored;
        const auto* pixelFile = slot.process.pixelFile (offset + room, ignored);
        return SvgDrawingReply::read ([&] (void* into, size_t bytes)
            {
                return slot.process.receive (into, bytes, deadline);
            },
            pixelFile != nullptr ? pixelFile + offset : nullptr, room, width, height, shrink);
    }

    /** The refusal of a document that the process did not answer as it
        should; the process is ended. */
    juce::String svgFailure (SvgDrawingSlot& slot, const SvgDrawingReply::Outcome& reply, long long limitMs)
    {
        switch (reply.status)
        {
            case SvgDrawingReply::Status::malformed: return svgProcessEnded (slot, reply.refusal);
            case SvgDrawingReply::Status::larger: return svgProcessEnded (slot, "the SVG drawing process asked twice for a larger memory file");
            case SvgDrawingReply::Status::drawn:
            case SvgDrawingReply::Status::refused:
            case SvgDrawingReply::Status::unfinished: break;
        }

        juce::String late;
        if (slot.process.ranOutOfProcessorTime())
            late = "took more than " + svgSeconds (limitMs) + " s of processor time";
        else if (slot.process.timedOut())
            late = "did not answer within " + svgSeconds (std::chrono::duration_cast<std::chrono::milliseconds> (svgClockLimit (limitMs)).count()) + " s";
        return svgProcessEnded (slot, late);
    }

    /** The process of the slot taken, ready for a document: one that said
        something unasked is replaced, one that ended started again. */
    bool svgReadyProcess (SvgDrawingSlot& slot, juce::String& refusal)
    {
        // A sound process says nothing unasked: what waits would be taken as
        // this document's answer, so the process that sent it is replaced.
        // One that ended while it waited for a document (its socket then
        // reads as closed) is started again for it.
        if (slot.process.isStarted() && slot.process.hasUnaskedInput())
            svgProcessEnded (slot, {});
        return slot.process.isStarted() || svgStartProcess (slot, refusal);
    }

    /** A document drawn, made ready first when the flags ask for it, or a
        raster picture decoded within width x height. */
    juce::Image svgDraw (const void* data, size_t size, int width, int height, uint32_t flags, juce::String& refusal)
    {
        refusal.clear();
        const auto picture = (flags & QUELM_SVG_FLAG_PICTURE) != 0;
        const auto shrink = picture || (flags & QUELM_SVG_FLAG_SHRINK) != 0;
        if (width <= 0 || height <= 0 || width > QUELM_SVG_MAX_SIDE || height > QUELM_SVG_MAX_SIDE)
        {
            refusal = "no area to draw it in at " + juce::String (width) + " x " + juce::String (height);
            return {};
        }
        if (size > QUELM_SVG_MAX_DOCUMENT)
        {
            refusal = "a document of " + juce::String ((juce::int64) size) + " bytes";
            return {};
        }

        // A process of its own for as long as it takes.
        SvgTakenSlot taken (svgDrawingState());
        auto& slot = taken.get();
        if (! svgReadyProcess (slot, refusal))
            return {};

        const auto limit = svgTimeLimitMs.load();
        // A raster picture's size is known once the process has read it: it
        // is decoded into the memory file as it is, grown when it says so.
        auto pixelBytes = picture ? (size_t) 1 : (size_t) width * (size_t) height * 4;
        SvgDrawingReply::Outcome reply;
        for (int attempt = 0; attempt < 2; ++attempt)
        {
            if (slot.process.pixelFile (pixelBytes, refusal) == nullptr)
                return {};

            const auto deadline = svgDeadline (slot, limit);
            const auto room = slot.process.pixelFileSize();
            reply = svgSend (slot, data, size, width, height, flags, 0, room, deadline)
                        ? svgReceive (slot, 0, room, width, height, shrink, deadline)
                        : SvgDrawingReply::Outcome {};
            if (reply.status != SvgDrawingReply::Status::larger)
                break;
            pixelBytes = (size_t) reply.largerSize.x * (size_t) reply.largerSize.y * 4;
        }
        taken.pagesToGiveBack = pixelBytes > svgKeptPixelBytes;

        if (reply.status == SvgDrawingReply::Status::drawn)
            return reply.image;
        refusal = reply.status == SvgDrawingReply::Status::refused ? reply.refusal : svgFailure (slot, reply, limit);
        return {};
    }

    //==============================================================================
    // Pictures one after another: while the process decodes one, the one
    // before is read back and used, so that neither side waits for the other.

    // Each picture in the process has a place of its own in the memory file:
    // the places in turn, or past them all for a picture larger than its
    // place. No more are in hand than there are places.
    constexpr size_t svgPipelinePlace = 512 * 1024;
    constexpr size_t svgPipelinePlaces = 2;
    constexpr size_t svgPipelineDepth = 2;
    // A picture sent while another is decoded fits in the socket as it waits.
    constexpr size_t svgPipelineMostBytes = 64 * 1024;

    struct SvgPipelinePicture
    {
        SvgDrawing::PictureBytes given;
        bool sent = false;
        size_t offset = 0, room = 0;
        bool askedLarger = false;
        SvgDrawingProcess::Deadline deadline;
        std::optional<std::pair<juce::Image, juce::String>> answer;
    };

    class SvgPipeline
    {
    public:
        SvgPipeline (int side, const SvgDrawing::NextPicture& nextPicture, const SvgDrawing::PictureDone& pictureDone)
            : maxSide (std::clamp (side, 1, QUELM_SVG_MAX_SIDE)), next (nextPicture), done (pictureDone), taken (svgDrawingState()),
              slot (taken.get())
        {
        }

        // Left early (a caller's function threw): what the process still has
        // would be taken as the next caller's answers.
        ~SvgPipeline()
        {
            if (! inProcess.empty() || spoiled)
                svgProcessEnded (slot, {});
        }

        void run()
        {
            for (;;)
            {
                // Answered in the order given, each once those before it are.
                while (! pictures.empty() && pictures.front().answer.has_value())
                {
                    auto answered = std::move (*pictures.front().answer);
                    pictures.pop_front();
                    if (! stopped && ! done (std::move (answered.first), answered.second))
                        stopped = true;
                }
                ask();

                if (pictures.empty() || (inProcess.empty() && stopped))
                    break;
                if (! inProcess.empty())
                    receive();
            }
            taken.pagesToGiveBack = slot.process.pixelFileSize() > svgKeptPixelBytes;
        }

    private:
        /** Takes the next picture while fewer than two are in hand, and sends
            those that may go now: any when the process has none, else one
            small enough to wait in the socket. */
        void ask()
        {
            while (! stopped && ! finished && pictures.size() < svgPipelineDepth)
            {
                auto given = next();
                if (! given.has_value())
                {
                    finished = true;
                    break;
                }
                pictures.emplace_back();
                auto& picture = pictures.back();
                picture.given = std::move (*given);
                const auto bytes = picture.given.bytes.getSize();
                if (picture.given.refused.has_value())
                    picture.answer.emplace (juce::Image(), *picture.given.refused);
                else if (bytes > QUELM_SVG_MAX_DOCUMENT)
                    picture.answer.emplace (juce::Image(), "a document of " + juce::String ((juce::int64) bytes) + " bytes");
            }

            for (auto& picture : pictures)
                if (! stopped && ! spoiled && ! picture.answer.has_value() && ! picture.sent
                    && (inProcess.empty() || picture.given.bytes.getSize() <= svgPipelineMostBytes))
                    send (picture);
        }

        void answer (SvgPipelinePicture& picture, juce::Image image, const juce::String& refusal)
        {
            // The same process decodes raster pictures: a refusal names it
            // for what it did with this picture.
            picture.answer.emplace (std::move (image), refusal.replace ("the SVG drawing process", "the picture decoding process"));
        }

        void send (SvgPipelinePicture& picture)
        {
            // What the process says while it has pictures is their answers.
            juce::String refusal;
            if (inProcess.empty() && ! svgReadyProcess (slot, refusal))
            {
                answer (picture, {}, refusal);
                return;
            }

            // The next of the places, which no other picture in the process
            // has, or past them all for a picture that did not fit in its own.
            if (picture.askedLarger)
            {
                picture.offset = svgPipelinePlaces * svgPipelinePlace;
            }
            else
            {
                picture.offset = nextPlace * svgPipelinePlace;
                nextPlace = (nextPlace + 1) % svgPipelinePlaces;
                picture.room = svgPipelinePlace;
            }
            if (slot.process.pixelFile (picture.offset + picture.room, refusal) == nullptr)
            {
                answer (picture, {}, refusal);
                return;
            }

            picture.deadline = svgDeadline (slot, limit);
            if (! svgSend (slot, picture.given.bytes.getData(), picture.given.bytes.getSize(), maxSide, maxSide, QUELM_SVG_FLAG_PICTURE,
                    picture.offset, picture.room, picture.deadline))
            {
                // Not taken whole: the process is not asked anything more.
                // Those it has are answered, or one of them is what it
                // stopped on; this one then goes to the next process.
                if (inProcess.empty())
                    processFailed (picture, {});
                else
                    spoiled = true;
                return;
            }
            picture.sent = true;
            inProcess.push_back (&picture);
        }

        /** The answer to the picture that the process took first. */
        void receive()
        {
            auto& picture = *inProcess.front();
            auto reply = svgReceive (slot, picture.offset, picture.room, maxSide, maxSide, true, picture.deadline);
            const auto larger = reply.status == SvgDrawingReply::Status::larger;
            if (reply.status != SvgDrawingReply::Status::drawn && reply.status != SvgDrawingReply::Status::refused
                && ! (larger && ! picture.askedLarger))
            {
                processFailed (picture, reply);
                return;
            }

            inProcess.pop_front();
            // It goes on to the next one now: that one's time starts.
            if (! inProcess.empty())
                inProcess.front()->deadline = svgDeadline (slot, limit);
            else if (spoiled)
            {
                svgProcessEnded (slot, {});
                spoiled = false;
            }

            if (! larger)
                answer (picture, std::move (reply.image), reply.refusal);
            else if (stopped)
                answer (picture, {}, {});
            else
            {
                // Asked again past the places, as any picture is sent.
                picture.sent = false;
                picture.askedLarger = true;
                picture.room = (size_t) reply.largerSize.x * (size_t) reply.largerSize.y * 4;
            }
        }

        /** The process did not answer the picture as it should: it is ended
            and the picture refused; the others it had go to the next one. */
        void processFailed (SvgPipelinePicture& blamed, const SvgDrawingReply::Outcome& reply)
        {
            answer (blamed, {}, svgFailure (slot, reply, limit));
            inProcess.clear();
            spoiled = false;
            for (auto& picture : pictures)
                if (! picture.answer.has_value())
                    picture.sent = picture.askedLarger = false;
        }

        const int maxSide;
        const SvgDrawing::NextPicture& next;
        const SvgDrawing::PictureDone& done;
        const long long limit = svgTimeLimitMs.load();
        SvgTakenSlot taken;
        SvgDrawingSlot& slot;
        std::deque<SvgPipelinePicture> pictures;
        std::deque<SvgPipelinePicture*> inProcess;
        size_t nextPlace = 0;
        // A request went out in part: the process is ended once it has
        // answered those before it.
        bool spoiled = false;
        bool finished = false, stopped = false;
    };
} // namespace

void SvgDrawing::setTimeLimit (std::chrono::milliseconds limit)
{
    svgTimeLimitMs = std::max<long long> (1, limit.count());
}

std::chrono::milliseconds SvgDrawing::timeLimit()
{
    return std::chrono::milliseconds (svgTimeLimitMs.load());
}

void SvgDrawing::setClockLimit (std::chrono::milliseconds limit)
{
    svgClockLimitMs = std::max<long long> (0, limit.count());
}

std::chrono::milliseconds SvgDrawing::clockLimit()
{
    return svgClockLimit (svgTimeLimitMs.load());
}

void SvgDrawing::setIdleTimeBeforePagesGoBack (std::chrono::milliseconds idle)
{
    svgIdleBeforeGivingBackMs = std::max<long long> (0, idle.count());
}

int SvgDrawing::drawingProcessId()
{
    // The one that a lone document goes to.
    auto& state = svgDrawingState();
    for (int i = 0; i < state.slotCount; ++i)
        if (const auto id = state.slots[(size_t) i].processId.load(); id > 0)
            return id;
    return 0;
}

std::vector<int> SvgDrawing::drawingProcessIds()
{
    std::vector<int> ids;
    auto& state = svgDrawingState();
    for (int i = 0; i < state.slotCount; ++i)
        if (const auto id = state.slots[(size_t) i].processId.load(); id > 0)
            ids.push_back (id);
    return ids;
}

juce::Image SvgDrawing::draw (const void* data, size_t size, int width, int height, bool shrink, juce::String& refusal)
{
    return svgDraw (data, size, width, height, shrink ? QUELM_SVG_FLAG_SHRINK : 0u, refusal);
}

juce::Image SvgDrawing::drawFromOutside (const void* data, size_t size, int width, int height, bool shrink, juce::String& refusal)
{
    return svgDraw (data, size, width, height, QUELM_SVG_FLAG_PREPARE | (shrink ? QUELM_SVG_FLAG_SHRINK : 0u), refusal);
}

void SvgDrawing::decodeEachFromOutside (int maxSide, const NextPicture& next, const PictureDone& done)
{
    SvgPipeline (maxSide, next, done).run();
}

juce::Image SvgDrawing::decodeFromOutside (const void* data, size_t size, int maxSide, juce::String& refusal)
{
    auto image = svgDraw (data, size, maxSide, maxSide, QUELM_SVG_FLAG_PICTURE, refusal);

    // The same process decodes raster pictures: a refusal of one names it
    // for what it did with this picture, not as the SVG drawing it also does.
    refusal = refusal.replace ("the SVG drawing process", "the picture decoding process");
    return image;
}

} // namespace platform
