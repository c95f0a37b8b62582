/*
 * Turns markdown text into a stack of blocks and shows them in a scrolling view with a fixed
 * margin. The constructor, setText(), setStyle() and resized() all end in rebuild(), which makes a
 * new MarkdownGroup and sizes the content to it. Text and style are kept in the content, so they
 * outlast each document, and must be stored before rebuild() reads them. Content paints the
 * document, and the accessibility handler reads its text.
 */
#include "widgets/text/MarkdownViewerComponent.h"

namespace Quelm
{

MarkdownViewerComponent::Content::Content (MarkdownViewerComponent&) { setWantsKeyboardFocus (false); }

void MarkdownViewerComponent::Content::paint (juce::Graphics& g)
{
    if (document == nullptr)
        return;

    // A component narrower or lower than its two margins gives an empty rectangle here, not a
    // negative size.
    const juce::Rectangle<int> inner (margin,
        margin,
        juce::jmax (0, getWidth() - 2 * margin),
        juce::jmax (0, getHeight() - 2 * margin));
    g.reduceClipRegion (inner);
    document->draw (g, inner.toFloat());
}

MarkdownViewerComponent::MarkdownViewerComponent (const juce::String& markdownText)
{
    // False leaves ownership here: the content is a member, so the viewport must not delete it.
    setViewedComponent (&content, false);
    setScrollBarsShown (true, false);
    setWantsKeyboardFocus (true);
    setScrollBarThickness (12);
    setColour (backgroundColourId, juce::Colour (0x80000000));
    content.text = markdownText;
    rebuild();
}

// The content member is destroyed before the Viewport base, so it is detached while both still
// exist.
MarkdownViewerComponent::~MarkdownViewerComponent() { setViewedComponent (nullptr, false); }

void MarkdownViewerComponent::setText (const juce::String& markdownText)
{
    content.text = markdownText;
    rebuild();
}

void MarkdownViewerComponent::setStyle (const Style& style)
{
    content.style = style;
    rebuild();
}

void MarkdownViewerComponent::rebuild()
{
    const int available = getWidth() - getScrollBarThickness();
    // The scroll bar's thickness is set aside even while the bar is hidden, so the text keeps its
    // width when the bar appears. With a bar of 12 and margins of 20, a view 500 wide gives 448; a
    // view under 212 is laid out at 160.
    const int width = juce::jmax (available, 200) - 2 * content.margin;

    auto document = std::make_unique<MarkdownGroup> (width);
    // A sizeless base item heads the list, so the first line of text also has a previous item to
    // refer to.
    MarkdownItem* previous = document->items.add (new MarkdownItem());
    const auto text = content.text.removeCharacters ("\r");

    if (text.isNotEmpty())
    {
        juce::StringArray lines;
        // Empty tokens are kept: "a\n\nb" gives three lines, the middle one becoming a blank
        // block.
        lines.addTokens (text, "\n", {});
        for (auto& line : lines)
        {
            MarkdownItem* item = nullptr;
            // The start of the untrimmed line decides: "--- x" is a rule, an indented "---" is
            // text.
            if (line.startsWith ("***") || line.startsWith ("---") || line.startsWith ("___"))
                item = new MarkdownLine (content.style, width);
            else if (line.trim().isEmpty())
                item = new MarkdownVSpace();
            else
                item = new MarkdownText (content.style, line, previous, width);
            previous = document->items.add (item);
        }
    }

    content.document = std::move (document);
    content.setSize (width + 2 * content.margin, content.document->getHeight() + 2 * content.margin);
    // setSize() does nothing when the size is unchanged, so new text of equal height needs its own
    // repaint.
    content.repaint();
}

void MarkdownViewerComponent::paint (juce::Graphics& g)
{
    g.setColour (findColour (backgroundColourId));
    if (content.style.backgroundCornerRadius > 0)
        g.fillRoundedRectangle (getLocalBounds().toFloat(), content.style.backgroundCornerRadius);
    else
        g.fillAll();
}

void MarkdownViewerComponent::resized()
{
    juce::Viewport::resized();
    rebuild();
}

void MarkdownViewerComponent::visibleAreaChanged (const juce::Rectangle<int>&)
{
    if (! onScroll)
        return;

    // A document no taller than the view has nowhere to scroll: it is at the top.
    auto& bar = getVerticalScrollBar();
    // The furthest start the bar can reach. With 1000 of content in a view of 400 it is 600, so a
    // start of 300 reports 0.5.
    const double range = bar.getMaximumRangeLimit() - bar.getCurrentRangeSize();
    onScroll (range > 0 ? bar.getCurrentRangeStart() / range : 0.0);
}

std::unique_ptr<juce::AccessibilityHandler> MarkdownViewerComponent::createAccessibilityHandler()
{
    class TextValue : public juce::AccessibilityTextValueInterface
    {
    public:
        explicit TextValue (MarkdownViewerComponent& v) : viewer (v) { }
        bool isReadOnly() const override { return true; }
        juce::String getCurrentValueAsString() const override
        {
            // The document is looked up for each query, because rebuild() replaces it and a kept
            // pointer would dangle.
            return viewer.getDocument() != nullptr ? viewer.getDocument()->getText() : juce::String();
        }
        void setValueAsString (const juce::String&) override { }

    private:
        MarkdownViewerComponent& viewer;
    };

    return std::make_unique<juce::AccessibilityHandler> (*this,
        juce::AccessibilityRole::staticText,
        juce::AccessibilityActions(),
        juce::AccessibilityHandler::Interfaces { std::make_unique<TextValue> (*this) });
}

} // namespace Quelm
