#pragma once

#include "widgets/text/MarkdownItems.h"

#include <functional>

namespace Quelm
{

/** Read-only text in a small block-level subset of Markdown (three heading
    levels, rules, blank lines, bullet and numbered items) in a vertically
    scrolling view. Every input line is one block; inline markup is shown as
    written, so links in it are plain text. */
class MarkdownViewerComponent : public juce::Viewport
{
public:
    enum ColourIds
    {
        backgroundColourId = 0x51000102
    };

    using Style = MarkdownStyle;

    class Content : public juce::Component
    {
    public:
        explicit Content (MarkdownViewerComponent& owner);
        void paint (juce::Graphics&) override;

        int margin = 20;
        Style style;
        juce::String text;
        std::unique_ptr<MarkdownGroup> document;
    };

    explicit MarkdownViewerComponent (const juce::String& markdownText);
    ~MarkdownViewerComponent() override;

    void setText (const juce::String& markdownText);
    void setStyle (const Style& style);

    MarkdownGroup* getDocument() const noexcept { return content.document.get(); }
    Content& getContent() noexcept { return content; }

    std::function<void (double)> onScroll;

    void paint (juce::Graphics&) override;
    void resized() override;
    void visibleAreaChanged (const juce::Rectangle<int>&) override;
    std::unique_ptr<juce::AccessibilityHandler> createAccessibilityHandler() override;

private:
    void rebuild();

    Content content { *this };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MarkdownViewerComponent)
};

} // namespace Quelm
