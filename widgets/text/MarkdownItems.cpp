/*
 * Measures and draws a column of Markdown pieces: text lines, rules and groups of them. A text
 * line does its layout work once, in its constructor, for a fixed width; getHeight() and draw()
 * then use the stored results. Lines must be created in document order, because a plain line takes
 * its indent from the text item before it. A group stacks its items by the heights they report, so
 * the same values serve for measuring and drawing.
 */
#include "widgets/text/MarkdownItems.h"

namespace Quelm
{

void MarkdownItem::draw (juce::Graphics&, juce::Rectangle<float>) { }
int MarkdownItem::getHeight() { return 0; }
int MarkdownItem::getWidth() { return 0; }
juce::String MarkdownItem::getText() { return {}; }

MarkdownGroup::MarkdownGroup (int w) : width (w) { }

// The area is a copy that shrinks from the top as items are drawn. An item gets no more than what
// is left: in 50 pixels, two items of 30 receive 30 and 20.
void MarkdownGroup::draw (juce::Graphics& g, juce::Rectangle<float> area)
{
    for (auto* item : items)
    {
        const auto h = juce::jmin ((float) item->getHeight(), area.getHeight());
        item->draw (g, area.removeFromTop (h));
    }
}

int MarkdownGroup::getHeight()
{
    int h = 0;
    for (auto* item : items)
        h += item->getHeight();
    return h;
}

int MarkdownGroup::getWidth() { return width; }

// The texts are joined with no separator between items.
juce::String MarkdownGroup::getText()
{
    juce::String text;
    for (auto* item : items)
        text += item->getText();
    return text;
}

MarkdownLine::MarkdownLine (const MarkdownStyle& s, int w) : style (s), width (w) { }

void MarkdownLine::draw (juce::Graphics& g, juce::Rectangle<float> area)
{
    g.setColour (style.ruleColour);
    g.drawHorizontalLine ((int) (area.getY() + area.getHeight() / 2), area.getX(), area.getRight());
}

namespace
{
    // The space after the marks is required and leading blanks are not skipped, so "#x", " # x"
    // and "#### x" all give 0, normal text. The result indexes the four-element style arrays below
    // and must stay within 0 to 3.
    int headingLevel (const juce::String& text)
    {
        if (text.startsWith ("# "))
            return 1;
        if (text.startsWith ("## "))
            return 2;
        if (text.startsWith ("### "))
            return 3;
        return 0;
    }

    bool isListItem (const juce::String& trimmed)
    {
        if (trimmed.length() >= 2 && (trimmed[0] == '*' || trimmed[0] == '-' || trimmed[0] == '+') && trimmed[1] == ' ')
            return true;
        // A leading digit is enough, so "3 apples" is an item with the marker "3".
        return trimmed.isNotEmpty() && juce::CharacterFunctions::isDigit (trimmed[0]);
    }

    juce::AttributedString styled (const MarkdownStyle& style, const juce::String& piece, juce::Justification justification)
    {
        juce::AttributedString s;
        s.setJustification (justification);
        s.setWordWrap (juce::AttributedString::byWord);
        s.setLineSpacing (style.lineSpacing);

        const int level = headingLevel (piece);
        const float heights[] = { style.textHeight, style.h1Height, style.h2Height, style.h3Height };
        const juce::Colour colours[] = { style.textColour, style.h1Colour, style.h2Colour, style.h3Colour };
        // For a heading, both "#" and spaces are stripped at both ends, so "## Title ##" becomes
        // "Title".
        const auto text = level > 0 ? piece.trimCharactersAtStart ("# ").trimCharactersAtEnd ("# ") : piece.trimCharactersAtStart (" \t").trimCharactersAtEnd (" \t");
        s.append (text, style.font.withHeight (heights[level]), colours[level]);
        return s;
    }
} // namespace

MarkdownText::MarkdownText (const MarkdownStyle& style, const juce::String& line, MarkdownItem* prev, int w)
    : previous (prev), width (w)
{
    const auto trimmed = line.trimCharactersAtStart (" \t").trimCharactersAtEnd (" \t");
    const bool listItem = isListItem (trimmed);

    auto* previousText = dynamic_cast<MarkdownText*> (previous);
    // A list item, or a line that follows no text item, computes its own indent; other lines copy
    // the previous one and so align with the item they continue.
    if (previousText == nullptr || listItem)
    {
        markerWidth = listItem ? 14 : 0;
        int units = 0;
        for (auto c : line)
        {
            if (c == '\t')
                units += 4;
            else if (c == ' ')
                units += 1;
            else
                break;
        }
        // A tab counts as 4 units and a space as 1, at 7 pixels each: a tab before "- item" gives
        // 28 + 14 = 42, and a plain line after it keeps 42.
        indent = 7 * units + (listItem ? 14 : 0);
    }
    else
    {
        markerWidth = previousText->markerWidth;
        indent = previousText->indent;
    }

    const int level = headingLevel (line);
    const int above[] = { 0, style.h1SpaceAbove, style.h2SpaceAbove, style.h3SpaceAbove };
    const int below[] = { 0, style.h1SpaceBelow, style.h2SpaceBelow, style.h3SpaceBelow };
    spaceAbove = above[level];
    spaceBelow = below[level];

    juce::String bodyText = line;
    if (listItem)
    {
        auto word = trimmed.upToFirstOccurrenceOf (" ", false, false);
        // A "+" or a number stays as typed.
        if (word == "*" || word == "-")
            word = juce::String::fromUTF8 ("\xe2\x80\xa2");
        marker.createLayout (styled (style, word, juce::Justification::left), (float) juce::jmax (1, markerWidth));
        bodyText = trimmed.containsChar (' ') ? trimmed.fromFirstOccurrenceOf (" ", false, false) : juce::String();
    }

    // The marker column is taken off as well: a width of 300 with indent 42 and marker 14 leaves
    // 244. The minimum of 1 keeps the layout width positive when the indent uses up the line.
    body.createLayout (styled (style, bodyText, juce::Justification::horizontallyJustified),
        (float) juce::jmax (1, width - indent - markerWidth));

    // getText() thus carries the words without heading marks or list marker.
    plainText = headingLevel (line) > 0 ? line.trimCharactersAtStart ("# ").trimCharactersAtEnd ("# ") : trimmed;
    if (listItem)
        plainText = plainText.containsChar (' ') ? plainText.fromFirstOccurrenceOf (" ", false, false) : juce::String();
}

// A line with an empty body still takes 15 pixels, which keeps blank lines visible as gaps.
int MarkdownText::getHeight() { return juce::jmax (15, (int) body.getHeight()) + spaceAbove + spaceBelow; }

void MarkdownText::draw (juce::Graphics& g, juce::Rectangle<float> area)
{
    area.removeFromTop ((float) spaceAbove);
    area.removeFromLeft ((float) indent);
    area.removeFromBottom ((float) spaceBelow);
    // The marker column is removed even when a continued line has no marker to draw, so its body
    // starts where the body of the list item above does.
    marker.draw (g, area.removeFromLeft (juce::jmin ((float) markerWidth, area.getWidth())));
    body.draw (g, area);
}

} // namespace Quelm
