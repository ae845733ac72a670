/*
 * Tests the whole editor through a harness that owns a processor and an editor: the header and
 * page layout, the resize limits, the page changes, the program and voice selectors, and the tie
 * between parameters and widgets. Two tests walk the widget tree and compare it with the
 * processor's parameter list, so a parameter that gains or loses a control shows up there. Others
 * save a picture of each page and compare single pixels, or send key presses through the native
 * window. Most checks run synchronously; the timer test has to pump messages.
 */
#include "EditorTestSupport.h"

#include <gtest/gtest.h>

#include <map>
#include <set>

using osmerin::test::EditorHarness;
using Rect = juce::Rectangle<int>;

namespace
{
struct HeaderCase
{
    int width, height;
    Rect header, program, label, voices, title, caption, pages;
};

// Widths 1279 and 1280 lie on either side of the layout change, where the header goes from 62 to
// 74 px. The caption hangs on the right edge: 1600 - 18 - 260 = 1322. Widgets are centred in their
// slots, also when the slot is too small: at 400 wide the voices label has 332 to 388 left, so its
// 62 px start at 360 - 31 = 329.
const HeaderCase kHeaderCases[] = {
    { 1600, 1200, { 0, 0, 1600, 74 }, { 194, 20, 230, 34 }, { 442, 20, 74, 34 }, { 516, 20, 76, 34 },
      { 18, 0, 168, 74 }, { 1322, 0, 260, 74 }, { 0, 74, 1600, 1126 } },
    { 1280, 960, { 0, 0, 1280, 74 }, { 194, 20, 230, 34 }, { 442, 20, 74, 34 }, { 516, 20, 76, 34 },
      { 18, 0, 168, 74 }, { 1002, 0, 260, 74 }, { 0, 74, 1280, 886 } },
    { 1279, 959, { 0, 0, 1279, 62 }, { 140, 14, 180, 34 }, { 332, 14, 62, 34 }, { 394, 14, 66, 34 },
      { 12, 0, 120, 62 }, { 1067, 0, 200, 62 }, { 0, 62, 1279, 897 } },
    { 960, 720, { 0, 0, 960, 62 }, { 140, 14, 180, 34 }, { 332, 14, 62, 34 }, { 394, 14, 66, 34 },
      { 12, 0, 120, 62 }, { 748, 0, 200, 62 }, { 0, 62, 960, 658 } },
    // Narrower than the slots: served from the left, the widgets overhang.
    { 400, 300, { 0, 0, 400, 62 }, { 140, 14, 180, 34 }, { 329, 14, 62, 34 }, { 355, 14, 66, 34 },
      { 12, 0, 120, 62 }, { 188, 0, 200, 62 }, { 0, 62, 400, 238 } },
    // Lower than the header: the header takes it all.
    { 960, 50, { 0, 0, 960, 50 }, { 140, 8, 180, 34 }, { 332, 8, 62, 34 }, { 394, 8, 66, 34 },
      { 12, 0, 120, 50 }, { 748, 0, 200, 50 }, { 0, 50, 960, 0 } },
};
} // namespace

TEST(OsmerinEditor, HeaderAndPageBoundsFollowTheWindowSize)
{
    EditorHarness h;
    for (const auto& c : kHeaderCases)
    {
        // The last two cases are smaller than the 960x720 resize minimum, so the size has to reach
        // the editor without passing through the constrainer.
        h.setSize(c.width, c.height);
        auto& e = *h.editor;
        const auto name = juce::String(c.width) + "x" + juce::String(c.height);
        EXPECT_EQ(e.getHeaderArea(), c.header) << name;
        EXPECT_EQ(e.getProgramBox().getBounds(), c.program) << name;
        EXPECT_EQ(e.getVoicesLabel().getBounds(), c.label) << name;
        EXPECT_EQ(e.getVoicesBox().getBounds(), c.voices) << name;
        EXPECT_EQ(e.getTitleArea(), c.title) << name;
        EXPECT_EQ(e.getCaptionArea(), c.caption) << name;
        EXPECT_EQ(e.getFrontSurface().getBounds(), c.pages) << name;
        EXPECT_EQ(e.getDetailSurface().getBounds(), c.pages) << name;
        EXPECT_EQ(e.getBackSurface().getBounds(), c.pages) << name;
    }
}

TEST(OsmerinEditor, StartsOnTheFrontPageAtItsDefaultSize)
{
    EditorHarness h;
    auto& e = *h.editor;
    EXPECT_EQ(e.getWidth(), 1600);
    EXPECT_EQ(e.getHeight(), 1200);
    EXPECT_TRUE(e.isOpaque());
    EXPECT_EQ(e.getPage(), 0);
    EXPECT_EQ(e.getPageName(), "FRONT");
    EXPECT_TRUE(e.getFrontSurface().isVisible());
    EXPECT_FALSE(e.getDetailSurface().isVisible());
    EXPECT_FALSE(e.getBackSurface().isVisible());
    EXPECT_TRUE(e.isResizable());

    // No splash screen among the children, and the corner grip on top.
    bool cornerFound = false;
    for (auto* child : e.getChildren())
    {
        EXPECT_EQ(dynamic_cast<juce::JUCESplashScreen*>(child), nullptr);
        if (auto* corner = dynamic_cast<juce::ResizableCornerComponent*>(child))
        {
            cornerFound = true;
            // The page surfaces also cover this corner, so without always-on-top a page could end
            // up above the grip and take its mouse events.
            EXPECT_TRUE(corner->isAlwaysOnTop());
            EXPECT_EQ(corner->getBounds(), Rect(1582, 1182, 18, 18));
        }
    }
    // Without this flag the loop would pass just as well with no grip among the children.
    EXPECT_TRUE(cornerFound);
}

TEST(OsmerinEditor, ResizingKeepsFourToThreeAndTheMinimum)
{
    EditorHarness h;
    auto& e = *h.editor;
    auto* limits = e.getConstrainer();
    ASSERT_NE(limits, nullptr);
    EXPECT_EQ(limits->getMinimumWidth(), 960);
    EXPECT_EQ(limits->getMinimumHeight(), 720);
    EXPECT_DOUBLE_EQ(limits->getFixedAspectRatio(), 4.0 / 3.0);

    // What the corner grip asks for when dragged to a size.
    const Rect drags[] = { { 0, 0, 800, 500 }, { 0, 0, 1200, 1200 }, { 0, 0, 2000, 1200 }, { 0, 0, 1000, 700 } };
    // The four requests are below both minimums, too tall, too wide, and below the minimum height
    // alone.
    for (const auto& d : drags)
    {
        // Unlike setSize(), this call goes through the constrainer, so the resulting size may
        // differ from the request.
        e.setBoundsConstrained(d);
        const auto name = juce::String(d.getWidth()) + "x" + juce::String(d.getHeight());
        EXPECT_GE(e.getWidth(), 960) << name;
        EXPECT_GE(e.getHeight(), 720) << name;
        // Whole pixels cannot hold 4:3 exactly at each size. One pixel of height shifts this
        // comparison by 4 and one of width by 3, so the tolerance allows for a single pixel of
        // rounding.
        EXPECT_NEAR(e.getWidth() * 3, e.getHeight() * 4, 4) << name;
    }
}

TEST(OsmerinEditor, PageCallbacksSwitchPagesAndCaption)
{
    EditorHarness h;
    auto& e = *h.editor;

    // Calling onClick directly runs the handler at once, so the page can be checked without
    // pumping messages. The button's index must arrive as the selected module of the detail page.
    e.getFrontSurface().getDetailButton(2)->onClick();
    EXPECT_EQ(e.getPage(), 1);
    EXPECT_EQ(e.getPageName(), "DETAIL");
    EXPECT_EQ(e.getDetailSurface().getSelectedModule(), 2);
    EXPECT_TRUE(e.getDetailSurface().isVisible());
    EXPECT_FALSE(e.getFrontSurface().isVisible());

    e.getDetailSurface().getOpenBackButton().onClick();
    EXPECT_EQ(e.getPage(), 2);
    EXPECT_EQ(e.getPageName(), "BACK");
    EXPECT_TRUE(e.getBackSurface().isVisible());

    e.getBackSurface().getReturnButton().onClick();
    // Return goes back one step, from the back page to the detail page and from there to the
    // front.
    EXPECT_EQ(e.getPage(), 1);

    e.getDetailSurface().getReturnButton().onClick();
    EXPECT_EQ(e.getPage(), 0);
    EXPECT_EQ(e.getPageName(), "FRONT");

    // The pages keep their bounds whether shown or not.
    EXPECT_EQ(e.getBackSurface().getBounds(), Rect(0, 74, 1600, 1126));
}

TEST(OsmerinEditor, ProgramSelectorListsTheFactoryProgramsAndCallsTheChangeOnce)
{
    EditorHarness h;
    auto& box = h.editor->getProgramBox();
    auto& p = *h.processor;

    ASSERT_EQ(box.getNumItems(), p.getNumPrograms());
    for (int i = 0; i < p.getNumPrograms(); ++i)
    {
        // Item ids are the program index plus one, because a JUCE combo box keeps id 0 for
        // "nothing selected".
        EXPECT_EQ(box.getItemId(i), i + 1) << "program " << i;
        EXPECT_EQ(box.getItemText(i), p.getProgramName(i)) << "program " << i;
    }
    EXPECT_EQ(box.getSelectedId(), p.getCurrentProgram() + 1);
    EXPECT_EQ(box.getTextWhenNothingSelected(), "PRESET");
    EXPECT_EQ(p.programChangeCalls, 0) << "construction must not change the program";
    // A wheel turn over the box must not select anything, since a selection would load another
    // program.
    osmerin::test::turnWheel(box);
    EXPECT_EQ(p.programChangeCalls, 0) << "the wheel must not choose a program";

    // Id 5 stands for program 4. The synchronous notification makes the change handler run before
    // the next line reads the counters.
    box.setSelectedId(5, juce::sendNotificationSync);
    EXPECT_EQ(p.programChangeCalls, 1);
    EXPECT_EQ(p.lastProgramRequested, 4);
    EXPECT_EQ(p.getCurrentProgram(), 4);

    // Clearing the selection (id 0) asks for nothing.
    box.setSelectedId(0, juce::sendNotificationSync);
    EXPECT_EQ(p.programChangeCalls, 1);
}

TEST(OsmerinEditor, TimerResyncsTheProgramSelectorSilentlyWhileShowing)
{
    // This test needs an editor that is really showing, because the refresh is skipped while it is
    // hidden.
    EditorHarness h(true);
    auto& box = h.editor->getProgramBox();
    auto& p = *h.processor;

    p.setCurrentProgram(7); // as a host would
    // Taken after the host-style change above, so that only requests made by the editor itself
    // could raise the count from here on.
    const int callsBefore = p.programChangeCalls;
    ASSERT_EQ(p.getCurrentProgram(), 7);

    // The real 500 ms timer, not a direct call.
    EXPECT_TRUE(osmerin::test::pumpUntil([&] { return box.getSelectedId() == 8; }, 2000));
    // Gives a late notification from the box time to arrive before the count is compared.
    osmerin::test::pumpMessages(20);
    EXPECT_EQ(p.programChangeCalls, callsBefore) << "the refresh must not request a program change";

    // Hidden, the editor leaves the selector alone until it shows again.
    h.editor->setVisible(false);
    // Sets the field directly, so that no program change request is involved and the count stays
    // comparable.
    p.currentProgram = 3;
    // Calling the callback by hand makes the hidden case certain: waiting for the timer could not
    // tell a skipped refresh from one that has not come yet. The box keeps 7 + 1 = 8.
    h.editor->timerCallback();
    EXPECT_EQ(box.getSelectedId(), 8);
    h.editor->setVisible(true);
    h.editor->timerCallback();
    EXPECT_EQ(box.getSelectedId(), 4);

    // A current program outside the list leaves the box showing "PRESET".
    p.currentProgram = -1;
    h.editor->timerCallback();
    // Index -1 plus one is 0, the id for no selection, and the box then shows its placeholder
    // text.
    EXPECT_EQ(box.getSelectedId(), 0);
    EXPECT_EQ(p.programChangeCalls, callsBefore);
}

TEST(OsmerinEditor, VoiceCeilingSelectorIsBoundToVoices)
{
    EditorHarness h;
    auto& box = h.editor->getVoicesBox();
    ASSERT_EQ(box.getNumItems(), 12);
    for (int i = 0; i < 12; ++i)
    {
        EXPECT_EQ(box.getItemText(i), juce::String(i + 1));
        EXPECT_EQ(box.getItemId(i), i + 1);
    }
    EXPECT_TRUE(box.isVisible());
    EXPECT_EQ(box.getSelectedId(), 6) << "default ceiling";
    osmerin::test::turnWheel(box);
    EXPECT_EQ(box.getSelectedId(), 6) << "the wheel must not change the ceiling";
    EXPECT_EQ(box.getTitle(), "Voice ceiling");
    EXPECT_EQ(h.editor->getVoicesLabel().getText(), "VOICES");

    // Here the item id equals the number of voices, so 10 in the box means 10.0 in the parameter.
    // The lines after it check the opposite direction.
    box.setSelectedId(10, juce::sendNotificationSync);
    EXPECT_FLOAT_EQ(h.value("voices"), 10.0f);
    h.setParameter("voices", 3.0f);
    EXPECT_EQ(box.getSelectedId(), 3);
}

namespace
{
// Which parameter each editor widget controls, found by walking the tree.
std::map<juce::String, int> controlCountsByParameter(OsmerinEditor& editor)
{
    std::map<juce::String, int> counts;
    for (auto* control : osmerin::test::findControls(editor))
        ++counts[control->parameterId];

    // The order must match the widgets array below, since one index picks both the widget and the
    // suffix of its parameter id.
    const juce::StringArray fields { "Src", "Tgt", "Dpt" };
    for (const auto& row : editor.getBackSurface().getRows())
    {
        // A row's widget counts only if it exists and is a child of the back surface; one that was
        // created but never added would leave its parameter without a usable control.
        const juce::Component* widgets[] = { row.source.get(), row.target.get(), row.depth.get() };
        for (int f = 0; f < 3; ++f)
            if (widgets[f] != nullptr && widgets[f]->getParentComponent() == &editor.getBackSurface())
                ++counts["matSlot" + juce::String(row.slot) + fields[f]];
    }
    // The voices box is a plain combo box, not a ParameterControl, so the walk above does not find
    // it.
    if (editor.getVoicesBox().getParentComponent() == &editor)
        ++counts["voices"];
    return counts;
}
} // namespace

TEST(OsmerinEditor, EveryParameterButVoiceSumLevelHasExactlyOneControl)
{
    EditorHarness h;
    const auto counts = controlCountsByParameter(*h.editor);

    int expected = 0;
    for (auto* p : h.processor->getParameters())
    {
        // The id is a member of the ranged parameter class, so each parameter of the processor has
        // to be of that kind.
        const auto id = dynamic_cast<juce::RangedAudioParameter*>(p)->paramID;
        const auto it = counts.find(id);
        const int n = it == counts.end() ? 0 : it->second;
        if (id == "voiceSumLevel")
            EXPECT_EQ(n, 0) << id;
        else
        {
            EXPECT_EQ(n, 1) << id;
            ++expected;
        }
    }
    EXPECT_EQ(expected, 400);
    // Each expected parameter has one entry by now, so a larger map means that a widget carries an
    // id the processor does not know. The loop above cannot see that, because it starts from the
    // parameters.
    EXPECT_EQ(counts.size(), 400u) << "a control for something that is not a parameter";
    EXPECT_EQ(osmerin::test::findControls(h.editor->getFrontSurface()).size(), 81u);
    EXPECT_EQ(osmerin::test::findControls(h.editor->getDetailSurface()).size(), 246u);
}

namespace
{
// Moves a widget to another value through its own interface; returns false
// when the widget kind is unknown.
bool moveWidget(juce::Component& widget)
{
    if (auto* slider = dynamic_cast<juce::Slider*>(&widget))
    {
        // Jumps to the far side of the range, at least 30 % away, so the change survives snapping
        // to coarse steps. With a range of 0 to 10, a value of 6 goes to 2 and a value of 5 goes
        // to 8.
        const auto range = slider->getRange();
        const double target = slider->getValue() > range.getStart() + 0.5 * range.getLength()
                                  ? range.getStart() + 0.2 * range.getLength()
                                  : range.getStart() + 0.8 * range.getLength();
        slider->setValue(target, juce::sendNotificationSync);
        return true;
    }
    if (auto* box = dynamic_cast<juce::ComboBox*>(&widget))
    {
        // Takes the next item and wraps from the last to the first; with nothing selected the
        // index is -1 and the first item is chosen. The box needs two items or more for the value
        // to change.
        box->setSelectedItemIndex((box->getSelectedItemIndex() + 1) % box->getNumItems(),
                                  juce::sendNotificationSync);
        return true;
    }
    if (auto* button = dynamic_cast<juce::Button*>(&widget))
    {
        // Flips the state without a simulated click, and the synchronous notification updates the
        // parameter before the call returns.
        button->setToggleState(! button->getToggleState(), juce::sendNotificationSync);
        return true;
    }
    return false;
}

// The widget's value in the parameter's normalised terms.
float widgetValue01(juce::Component& widget, juce::RangedAudioParameter& p)
{
    // The slider works in the parameter's own units, so the parameter's own conversion is used,
    // which also takes care of a skewed range.
    if (auto* slider = dynamic_cast<juce::Slider*>(&widget))
        return p.convertTo0to1(static_cast<float>(slider->getValue()));
    // Assumes that the items are spread evenly over 0 to 1. Of the 12 voice counts, item index 9
    // gives 9 / 11, about 0.82.
    if (auto* box = dynamic_cast<juce::ComboBox*>(&widget))
        return static_cast<float>(box->getSelectedItemIndex()) / static_cast<float>(box->getNumItems() - 1);
    if (auto* button = dynamic_cast<juce::Button*>(&widget))
        return button->getToggleState() ? 1.0f : 0.0f;
    // Lies outside 0 to 1, so an unknown widget kind fails the comparison in the caller.
    return -1.0f;
}
} // namespace

TEST(OsmerinEditor, EveryControlMovesItsParameterAndFollowsIt)
{
    EditorHarness h;
    auto& tree = h.processor->parameters;

    // The pointers are borrowed from the editor inside the harness, which lives until the end of
    // the test.
    std::vector<std::pair<juce::String, juce::Component*>> widgets;
    for (auto* control : osmerin::test::findControls(*h.editor))
        widgets.emplace_back(control->parameterId, control->widget.get());
    const juce::StringArray fields { "Src", "Tgt", "Dpt" };
    for (const auto& row : h.editor->getBackSurface().getRows())
    {
        widgets.emplace_back("matSlot" + juce::String(row.slot) + "Src", row.source.get());
        widgets.emplace_back("matSlot" + juce::String(row.slot) + "Tgt", row.target.get());
        widgets.emplace_back("matSlot" + juce::String(row.slot) + "Dpt", row.depth.get());
    }
    widgets.emplace_back("voices", &h.editor->getVoicesBox());
    // Guards against a walk that finds too few widgets, which would make the loop below pass while
    // testing less than it claims.
    ASSERT_EQ(widgets.size(), 400u);

    for (auto& [id, widget] : widgets)
    {
        auto* p = tree.getParameter(id);
        ASSERT_NE(p, nullptr) << id;
        ASSERT_NE(widget, nullptr) << id;

        const float before = p->getValue();
        ASSERT_TRUE(moveWidget(*widget)) << id;
        EXPECT_NE(p->getValue(), before) << id << ": the widget did not move its parameter";
        EXPECT_NEAR(p->getValue(), widgetValue01(*widget, *p), 1e-3f) << id;

        // And back from the parameter side.
        p->setValueNotifyingHost(before);
        // Besides testing the second direction, this puts the parameter back, so a changed mode or
        // selector does not carry over to the widgets that follow.
        EXPECT_NEAR(widgetValue01(*widget, *p), before, 1e-3f) << id << ": the widget did not follow";
    }
}

TEST(OsmerinEditor, SnapshotsOfEveryPageAtTwoSizes)
{
    EditorHarness h;
    auto& e = *h.editor;
    const auto folder = osmerin::test::artifactFolder();

    struct Size
    {
        int width, height;
    };
    for (const auto size : { Size { 1600, 1200 }, Size { 960, 720 } })
    {
        h.setSize(size.width, size.height);
        const auto tag = juce::String(size.width) + "x" + juce::String(size.height);
        const int header = e.getHeaderArea().getHeight();

        // The order of the pages matters: the back page is opened from the detail page. In the
        // second round the editor is still on the back page, and the detail page's return handler,
        // called while that page is hidden, leads to the front.
        for (int page = 0; page < 3; ++page)
        {
            if (page == 0)
                e.getDetailSurface().getReturnButton().onClick();
            else if (page == 1)
                e.getFrontSurface().getDetailButton(0)->onClick();
            else
                e.getDetailSurface().getOpenBackButton().onClick();
            ASSERT_EQ(e.getPage(), page);

            const auto image = osmerin::test::snapshot(e);
            ASSERT_EQ(image.getWidth(), size.width);
            const auto file = folder.getChildFile("editor-" + e.getPageName().toLowerCase() + "-" + tag + ".png");
            // juce::FileOutputStream appends to an existing file, so a picture from an earlier run
            // has to go first.
            file.deleteFile();
            {
                // The enclosing block closes the stream, which puts the whole picture on disk
                // before the test goes on.
                juce::FileOutputStream out(file);
                ASSERT_TRUE(out.openedOk()) << file.getFullPathName();
                ASSERT_TRUE(juce::PNGImageFormat().writeImageToStream(image, out));
            }

            const auto pixel = [&](int x, int y) { return image.getPixelAt(x, y).getARGB(); };
            const auto name = e.getPageName() + " " + tag;

            // Header background and its rule, away from any text.
            EXPECT_EQ(pixel(size.width / 2 + 40, 4), 0xff131211u) << name;
            EXPECT_EQ(pixel(size.width / 2 + 40, header - 1), 0xff4b4841u) << name;

            if (page == 0)
            {
                auto& front = e.getFrontSurface();
                for (int p = 0; p < 6; ++p)
                {
                    // Panel bounds are relative to the page, while the picture shows the whole
                    // editor, so they move down by the header height.
                    const auto b = front.getPanelAreas(p).bounds.translated(0, header);
                    EXPECT_EQ(pixel(b.getX() + 2, b.getBottom() - 3), osmerin::production::kPanels[p].accent.getARGB())
                        << name << " panel " << p;
                    const auto strip = pixel(b.getX() - 1, b.getCentreY());
                    // Samples one pixel left of each panel. Panels 0 to 2 and 3 to 5 form two
                    // groups with a light strip between their members. Left of panel 0 is the page
                    // margin; left of panel 3 is the dark gap between the groups in one row, or
                    // the margin when it starts the second row.
                    EXPECT_EQ(strip, (p == 0 || p == 3) ? 0xff131211u : 0xfff3e4c8u) << name << " strip " << p;
                }
            }
            else if (page == 1)
            {
                auto& detail = e.getDetailSurface();
                const auto nav = detail.getNavigationArea().translated(0, header);
                const auto content = detail.getContentArea().translated(0, header);
                const auto context = detail.getContextArea().translated(0, header);
                EXPECT_EQ(pixel(nav.getX() + 2, nav.getBottom() - 3), 0xfffff2d9u) << name;
                EXPECT_EQ(pixel(content.getRight() - 3, content.getBottom() - 3), 0xff24272du) << name;
                EXPECT_EQ(pixel(context.getX() + 6, context.getY() + 3), 0xff181a1fu) << name;
            }
            else
            {
                const auto& rows = e.getBackSurface().getRows();
                // Row 0 is the selected row on a fresh back page, so it has the lighter background
                // and row 1 the normal one.
                const auto selected = rows[0].bounds.translated(0, header);
                const auto other = rows[1].bounds.translated(0, header);
                EXPECT_EQ(pixel(selected.getX() + 4, selected.getCentreY()), 0xff22262cu) << name;
                EXPECT_EQ(pixel(other.getX() + 4, other.getCentreY()), 0xff181a1fu) << name;
                // Row 12 starts the second bank, so 4 px to its left lies the gap. Its x needs no
                // shift, since the page is only moved down.
                EXPECT_EQ(pixel(rows[12].bounds.getX() - 4, rows[12].bounds.translated(0, header).getCentreY()),
                          0xff131211u)
                    << name << " between the banks";
            }
        }
    }
}

TEST(OsmerinEditor, TabWalksFromTheHeaderIntoTheVisiblePage)
{
    EditorHarness h(true);
    auto& e = *h.editor;
    // Key presses enter through the native window, the same way as real ones, so the editor must
    // be on the desktop.
    auto* peer = e.getPeer();
    ASSERT_NE(peer, nullptr);
    const auto tab = [&] { peer->handleKeyPress(juce::KeyPress(juce::KeyPress::tabKey)); };
    const auto focused = [] { return juce::Component::getCurrentlyFocusedComponent(); };

    e.getProgramBox().grabKeyboardFocus();
    ASSERT_EQ(focused(), &e.getProgramBox());
    tab();
    EXPECT_EQ(focused(), &e.getVoicesBox());
    tab();
    ASSERT_NE(focused(), nullptr);
    EXPECT_TRUE(e.getFrontSurface().isParentOf(focused())) << "Tab does not enter the front page";

    // Inside, Tab reaches a front control, whose widget the keyboard moves.
    auto* level = osmerin::test::findControl(e.getFrontSurface(), "osc1Level");
    // The limit turns a focus order that never reaches the control into a failed check instead of
    // an endless loop.
    for (int i = 0; i < 200 && focused() != level->widget.get(); ++i)
        tab();
    ASSERT_EQ(focused(), level->widget.get());
    const float before = h.value("osc1Level");
    peer->handleKeyPress(juce::KeyPress(juce::KeyPress::rightKey));
    EXPECT_GT(h.value("osc1Level"), before);

    // The back page takes the focus itself, for its row navigation.
    e.getFrontSurface().getDetailButton(0)->onClick();
    e.getDetailSurface().getOpenBackButton().onClick();
    // The argument false leaves children out: the page itself must hold the focus, not a widget in
    // one of its rows.
    EXPECT_TRUE(e.getBackSurface().hasKeyboardFocus(false));
    e.getVoicesBox().grabKeyboardFocus();
    tab();
    EXPECT_EQ(focused(), &e.getBackSurface());
}
