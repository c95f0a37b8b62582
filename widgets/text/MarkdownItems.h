#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace Quelm
{

/** How the markdown viewer draws its text. */
struct MarkdownStyle
{
    juce::Colour textColour { 0xffffffff };
    juce::Colour h1Colour { 0xffffffff };
    juce::Colour h2Colour { 0xffffffff };
    juce::Colour h3Colour { 0xffffffff };
    juce::Colour ruleColour { 0xffffffff };
    juce::Font font;
    float textHeight = 14.0f;
    float h1Height = 30.0f;
    float h2Height = 18.0f;
    float h3Height = 16.0f;
    int h1SpaceAbove = 15, h2SpaceAbove = 10, h3SpaceAbove = 5;
    int h1SpaceBelow = 15, h2SpaceBelow = 10, h3SpaceBelow = 5;
    float lineSpacing = 0.0f;
    float backgroundCornerRadius = 0.0f;
};

/** One block of a markdown document; the base draws nothing and has no size. */
class MarkdownItem
{
public:
    virtual ~MarkdownItem() = default;
    virtual void draw (juce::Graphics&, juce::Rectangle<float> area);
    virtual int getHeight();
    virtual int getWidth();
    virtual juce::String getText();
};

/** The document: its blocks stacked from the top. */
class MarkdownGroup : public MarkdownItem
{
public:
    explicit MarkdownGroup (int width);

    void draw (juce::Graphics&, juce::Rectangle<float> area) override;
    int getHeight() override;
    int getWidth() override;
    juce::String getText() override;

    juce::OwnedArray<MarkdownItem> items;
    int width;
};

/** A horizontal rule. */
class MarkdownLine : public MarkdownItem
{
public:
    MarkdownLine (const MarkdownStyle& style, int width);
    void draw (juce::Graphics&, juce::Rectangle<float> area) override;
    int getHeight() override { return 15; }
    int getWidth() override { return width; }
    juce::String getText() override { return "\n\n"; }

private:
    const MarkdownStyle& style;
    int width;
};

/** A blank line. */
class MarkdownVSpace : public MarkdownItem
{
public:
    int getHeight() override { return 15; }
    juce::String getText() override { return "\n\n"; }
};

/** One line of text: a heading, a list item with its marker, or plain text. */
class MarkdownText : public MarkdownItem
{
public:
    MarkdownText (const MarkdownStyle& style, const juce::String& line, MarkdownItem* previous, int width);

    void draw (juce::Graphics&, juce::Rectangle<float> area) override;
    int getHeight() override;
    int getWidth() override { return width; }
    juce::String getText() override { return plainText + "\n"; }

    int getIndent() const noexcept { return indent; }
    int getMarkerWidth() const noexcept { return markerWidth; }
    const juce::TextLayout& getBody() const noexcept { return body; }
    const juce::TextLayout& getMarker() const noexcept { return marker; }

private:
    MarkdownItem* previous;
    juce::TextLayout marker, body;
    juce::String plainText;
    int width;
    int spaceAbove = 0, spaceBelow = 0;
    int markerWidth = 0;
    int indent = 0;
};

} // namespace Quelm
