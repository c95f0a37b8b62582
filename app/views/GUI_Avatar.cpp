/*
 * Shows a round picture inside a ring, as a button. loadAvatar() queues a job on a pool of one
 * thread, which reads the file and makes a second, higher-contrast copy for hovering; a message
 * then hands both images to the component on the message thread, where paintButton() uses them.
 * The loading counter goes up before the job is queued and down once its result is delivered or
 * cannot be posted.
 */
#include "app/views/GUI_Avatar.h"

#include "app/views/Palette.h"
#include "platform/PictureLimits.h"
#include "platform/RegularFile.h"
#include "platform/gin/ImageEffects.h"
#include "support/Logging.h"

#include <cerrno>
#include <cstring>
#include <memory>

GUI_Avatar::GUI_Avatar() : juce::Button ({})
{
    setButtonText ("user menu");
    setMouseCursor (juce::MouseCursor::PointingHandCursor);
    setWantsKeyboardFocus (true);
    // A click leaves the keyboard focus where it was, while the button can still be reached from
    // the keyboard.
    setMouseClickGrabsKeyboardFocus (false);
}

GUI_Avatar::~GUI_Avatar()
{
    // Before the members the job reads go. The wait is bounded: the picture
    // is decoded in the drawing process, under its limits.
    loader.removeAllJobs (true, -1);
}

juce::Image GUI_Avatar::readPicture (const juce::File& file)
{
    // Bounded as every picture from outside: it is sized by its decoder,
    // in the drawing process, before anything is decoded.
    juce::String refusal;
    return platform::PictureLimits::loadImage (file, refusal);
}

juce::Image GUI_Avatar::readPicture (const platform::FolderHandle& folder, const juce::String& name)
{
    // The branches below read errno as these calls left it, so nothing that could change it may be
    // put in between.
    const auto file = platform::RegularFile::openIn (folder.get(), name.toRawUTF8());
    const auto bytes = file.isValid() ? platform::RegularFile::readAll (file.get(), (size_t) platform::PictureLimits::maxFileBytes)
                                      : std::nullopt;
    juce::String refusal;
    juce::Image image;

    // An account without a picture has no file: that is no refusal.
    if (bytes.has_value())
        image = platform::PictureLimits::loadImage (bytes->data(), bytes->size(), refusal);
    else if (errno == EFBIG)
        refusal = "it is more than " + juce::String (platform::PictureLimits::maxFileBytes) + " bytes";
    else if (errno == EINVAL || errno == ELOOP)
        refusal = "it is not a plain file";
    else if (errno != ENOENT)
        refusal = std::strerror (errno);

    // Said as the icons' and header pictures' refusals are: the ring stays empty.
    if (refusal.isNotEmpty())
        Quelm::Logging::logMessage ("Refused account picture " + (folder.getPath() + "/" + name).quoted() + ": " + refusal,
            Quelm::LogLevel::warning);

    return image;
}

void GUI_Avatar::loadAvatar (const platform::FolderHandle& dataFolder)
{
    ++loading;

    // The job reads through its own duplicate of the handle, so it does not depend on how long the
    // caller keeps the folder open.
    const std::shared_ptr<const platform::FolderHandle> folder (new platform::FolderHandle (dataFolder.duplicate()));

    // The weak reference is made here, on the calling thread, and tested only in the posted
    // message, which may run after the component has gone.
    loader.addJob ([this, weakThis = juce::WeakReference<GUI_Avatar> (this), folder]
        {
            auto normal = readPicture (*folder, "avatar.png");
            // Copies of a juce::Image share their pixels, so without createCopy() the contrast
            // would change the normal picture too.
            auto highlighted = normal.createCopy();

            if (highlighted.isValid())
                gin::applyContrast (highlighted, 30.0f);

            const bool posted = juce::MessageManager::callAsync ([weakThis, normal, highlighted]() mutable
                {
                    if (auto* self = weakThis.get())
                    {
                        self->picture = std::move (normal);
                        self->highlightedPicture = std::move (highlighted);
                        --self->loading;
                        self->repaint();
                    }
                });

            // No message will lower the counter in this case. Using the component here is sound
            // because its destructor waits for the job.
            if (! posted)
                --loading;
        });
}

void GUI_Avatar::paintButton (juce::Graphics& g, bool highlighted, bool)
{
    const auto bounds = getLocalBounds().toFloat();
    const auto x = bounds.getX(), y = bounds.getY(), w = bounds.getWidth(), h = bounds.getHeight();

    g.setColour (color::headerText);
    // The line is 2 thick and centred on an edge inset by 1, so it covers the outermost 2 pixels
    // without being cut off. The picture starts at 5, which leaves a gap of 3.
    g.drawEllipse (x + 1.0f, y + 1.0f, juce::jmax (0.0f, w - 2.0f), juce::jmax (0.0f, h - 2.0f), 2.0f);

    const juce::Rectangle<float> inner (x + 5.0f, y + 5.0f, juce::jmax (0.0f, w - 10.0f), juce::jmax (0.0f, h - 10.0f));
    const auto& shown = highlighted ? highlightedPicture : picture;

    if (! shown.isValid())
        return;

    juce::Graphics::ScopedSaveState state (g);
    juce::Path clip;
    clip.addEllipse (inner);
    g.reduceClipRegion (clip);
    g.drawImage (shown, inner, juce::RectanglePlacement::centred);
}
