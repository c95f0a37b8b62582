#include "tests/widgets/WidgetTestSupport.h"
#include "widgets/text/MarkdownViewerComponent.h"

using namespace widget_testing;

namespace
{

Quelm::MarkdownItem* item (Quelm::MarkdownViewerComponent& viewer, int line)
{
    return viewer.getDocument()->items[line + 1]; // after the empty head item
}

TEST (MarkdownViewer, BlocksOfEachKind)
{
    Quelm::MarkdownViewerComponent viewer ("# Title #\n----\n--- rule\n***bold***\n\n#NoSpace\n  # indented\n### Small\n"
                                           "2023\n1. first item\ncontinued here\n- bullet\n\t- nested");
    viewer.setSize (600, 400);
    auto& items = viewer.getDocument()->items;
    ASSERT_EQ (items.size(), 1 + 13); // a final line feed would add one more blank line

    EXPECT_NE (dynamic_cast<Quelm::MarkdownText*> (item (viewer, 0)), nullptr);
    EXPECT_EQ (item (viewer, 0)->getText(), "Title\n");
    for (int rule : { 1, 2, 3 })
        EXPECT_NE (dynamic_cast<Quelm::MarkdownLine*> (item (viewer, rule)), nullptr) << rule;
    EXPECT_NE (dynamic_cast<Quelm::MarkdownVSpace*> (item (viewer, 4)), nullptr);
    EXPECT_EQ (item (viewer, 4)->getHeight(), 15);
    EXPECT_EQ (item (viewer, 1)->getHeight(), 15);

    // No heading without the space, nor after leading blanks: text height, hash shown.
    EXPECT_EQ (item (viewer, 5)->getText(), "#NoSpace\n");
    EXPECT_EQ (item (viewer, 6)->getText(), "# indented\n");
    EXPECT_EQ (item (viewer, 6)->getHeight(), 15);

    // A level-3 heading takes 5 above and below.
    auto* small = dynamic_cast<Quelm::MarkdownText*> (item (viewer, 7));
    EXPECT_EQ (small->getHeight(), juce::jmax (15, (int) small->getBody().getHeight()) + 10);

    // A number alone is an item with an empty body; a plain line after an item lines up with its text.
    auto* year = dynamic_cast<Quelm::MarkdownText*> (item (viewer, 8));
    EXPECT_EQ (year->getText(), "\n");
    EXPECT_EQ (year->getMarkerWidth(), 14);
    auto* numbered = dynamic_cast<Quelm::MarkdownText*> (item (viewer, 9));
    auto* continued = dynamic_cast<Quelm::MarkdownText*> (item (viewer, 10));
    EXPECT_EQ (continued->getIndent(), numbered->getIndent());
    EXPECT_EQ (continued->getMarkerWidth(), numbered->getMarkerWidth());
    EXPECT_EQ (dynamic_cast<Quelm::MarkdownText*> (item (viewer, 12))->getIndent(), 7 * 4 + 14);

    auto* bullet = dynamic_cast<Quelm::MarkdownText*> (item (viewer, 11));
    ASSERT_GT (bullet->getMarker().getNumLines(), 0);
    EXPECT_EQ (bullet->getText(), "bullet\n");

    // Heading sizes.
    EXPECT_GT (item (viewer, 0)->getHeight(), 30);
}

TEST (MarkdownViewer, SizesAndAccessibleText)
{
    Quelm::MarkdownViewerComponent empty ("");
    empty.setSize (600, 300);
    EXPECT_EQ (empty.getDocument()->getHeight(), 0);
    EXPECT_EQ (empty.getContent().getHeight(), 40);
    auto accessibleText = [] (Quelm::MarkdownViewerComponent& v)
    {
        return v.createAccessibilityHandler()->getValueInterface()->getCurrentValueAsString();
    };
    EXPECT_EQ (accessibleText (empty), "");

    // Narrow viewers still lay out at 160.
    Quelm::MarkdownViewerComponent narrow ("text\n");
    narrow.setSize (100, 300);
    EXPECT_EQ (narrow.getDocument()->getWidth(), 160);
    EXPECT_EQ (narrow.getDocument()->items.size(), 3); // head, the line, the blank after the final line feed
    EXPECT_EQ (accessibleText (narrow), "text\n\n\n");

    // Links stay text: the viewer has nothing to open.
    Quelm::MarkdownViewerComponent linked ("See [help](https://quelm.example) or http://x.example");
    linked.setSize (600, 300);
    EXPECT_EQ (accessibleText (linked),
        "See [help](https://quelm.example) or http://x.example\n");
}

TEST (MarkdownViewer, ScrollsInAWindow)
{
    DesktopWindow window (700, 500);
    juce::String text;
    for (int i = 0; i < 200; ++i)
        text << "Line " << i << "\n";
    auto* viewer = new Quelm::MarkdownViewerComponent (text);
    window.addAndMakeVisible (viewer);
    viewer->setBounds (10, 10, 600, 400);

    double position = -1;
    viewer->onScroll = [&] (double p)
    {
        position = p;
    };
    viewer->setViewPosition (0, viewer->getContent().getHeight());
    EXPECT_DOUBLE_EQ (position, 1.0);
    viewer->setViewPosition (0, 0);
    EXPECT_DOUBLE_EQ (position, 0.0);

    // Black at half opacity behind white text.
    window.backgroundColour = juce::Colours::white;
    window.repaint();
    EXPECT_TRUE (closeTo (pixelAt (window, 598, 398), juce::Colour (0xff808080), 2));
}

} // namespace
