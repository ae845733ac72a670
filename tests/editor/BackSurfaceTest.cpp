/*
 * Exercises a page of 24 modulation slots laid out in two banks, each slot with a source, a
 * target, a depth and a clear button. The fixture owns a processor and a page attached to it;
 * tests change parameters, controls or keys on one side and read the result on the other. Key
 * tests first put the page in a desktop window, because key presses go through the window's peer
 * to whichever component has the focus. Changes that travel through the message queue are awaited
 * by pumping it.
 */
#include "EditorTestSupport.h"
#include "editor/OsmerinLookAndFeel.h"

#include <gtest/gtest.h>

#include <thread>

using Rect = juce::Rectangle<int>;
using Mode = BackSurface::KeyboardMode;

namespace
{
struct BackFixture : ::testing::Test
{
    // The callback runs when the page asks to be left, and the counter lets the tests tell that
    // from an Escape that only ends field editing.
    BackFixture() : back(*processor, [this] { ++returnedToDetail; }) { back.setSize(1600, 1126); }

    // Takes a value in the parameter's own units and converts it to the 0..1 range that
    // setValueNotifyingHost expects. It goes the way of a host change, so the page's listeners are
    // told.
    void set(const juce::String& id, float natural)
    {
        auto* p = processor->parameters.getParameter(id);
        p->setValueNotifyingHost(p->convertTo0to1(natural));
    }

    float value(const juce::String& id) { return processor->parameters.getRawParameterValue(id)->load(); }

    // Slots count from 1 and rows from 0. Slot 0 would wrap to a huge index, so callers must pass
    // 1 to 24.
    const BackSurface::Row& row(int slot) { return back.getRows()[(size_t) (slot - 1)]; }

    // A key as the window system delivers it: to the focused component's
    // key listeners, then the component, then its parents.
    bool press(int keyCode, juce::ModifierKeys modifiers = {})
    {
        // Only valid while the page is in a window, since otherwise it has no peer. The result
        // says whether some component used the key.
        return back.getPeer()->handleKeyPress(juce::KeyPress(keyCode, modifiers, 0));
    }

    // Member order matters: the page is built from the processor and its callback touches the
    // counter, so both come before it, and the page is destroyed first.
    std::unique_ptr<OsmerinProcessor> processor = std::make_unique<OsmerinProcessor>();
    int returnedToDetail = 0;
    BackSurface back;
};

// Expected pixels for one editor size. The cell rectangles belong to slot 1; other rows follow
// from rowTop and rowStep, and bank B from the distance between the bank headers.
struct BackLayoutCase
{
    int width, height;
    Rect returnButton, title, legend, bankA, bankB;
    int rowTop, rowHeight, rowStep;
    Rect source, target, depth, clear, slotLabel, state;
};

// Widths 1280 and 1279 stand on either side of the switch to the compact layout. Rows are 3 px
// apart in the wide layout (81 - 78) and 2 px in the compact one (65 - 63).
const BackLayoutCase kLayoutCases[] = {
    { 1600, 1126, { 1372, 14, 210, 40 }, { 18, 14, 1344, 40 }, { 20, 1072, 1560, 36 }, { 18, 54, 773, 22 },
      { 809, 54, 773, 22 }, 83, 78, 81, { 139, 86, 157, 72 }, { 300, 86, 195, 72 }, { 499, 86, 149, 72 },
      { 713, 86, 72, 72 }, { 28, 87, 103, 70 }, { 656, 87, 49, 70 } },
    { 1280, 886, { 1052, 14, 210, 40 }, { 18, 14, 1024, 40 }, { 20, 832, 1240, 36 }, { 18, 54, 613, 22 },
      { 649, 54, 613, 22 }, 83, 58, 61, { 115, 86, 123, 52 }, { 242, 86, 153, 52 }, { 399, 86, 117, 52 },
      { 568, 86, 57, 52 }, { 28, 87, 79, 50 }, { 524, 87, 36, 50 } },
    // Compact: the return button overhangs its 30 px strip by 1 px.
    { 1279, 897, { 1101, 7, 168, 32 }, { 10, 8, 1081, 30 }, { 12, 859, 1255, 26 }, { 10, 38, 624, 18 },
      { 644, 38, 624, 18 }, 63, 63, 65, { 108, 66, 125, 57 }, { 237, 66, 156, 57 }, { 397, 66, 119, 57 },
      { 569, 66, 59, 57 }, { 20, 67, 80, 55 }, { 524, 67, 37, 55 } },
    { 960, 658, { 782, 7, 168, 32 }, { 10, 8, 762, 30 }, { 12, 620, 936, 26 }, { 10, 38, 465, 18 },
      { 485, 38, 465, 18 }, 63, 43, 45, { 85, 66, 92, 37 }, { 181, 66, 115, 37 }, { 300, 66, 87, 37 },
      { 428, 66, 41, 37 }, { 20, 67, 57, 35 }, { 395, 67, 25, 35 } },
};
} // namespace

TEST_F(BackFixture, LayoutAtTheEditorSizes)
{
    for (const auto& c : kLayoutCases)
    {
        // The same page is resized from case to case, so each layout must come from the new size
        // alone and keep nothing of the previous one.
        back.setSize(c.width, c.height);
        const auto name = juce::String(c.width) + "x" + juce::String(c.height);
        EXPECT_EQ(back.getReturnButton().getBounds(), c.returnButton) << name;
        EXPECT_EQ(back.getTitleArea(), c.title) << name;
        EXPECT_EQ(back.getLegendArea(), c.legend) << name;
        EXPECT_EQ(back.getBankAHeaderArea(), c.bankA) << name;
        EXPECT_EQ(back.getBankBHeaderArea(), c.bankB) << name;
        for (int i = 0; i < 12; ++i)
        {
            // Row i of either bank starts here. At 1600 wide the twelfth row is at 83 + 11 * 81 =
            // 974 and ends at 1052, above the legend at 1072.
            const int y = c.rowTop + i * c.rowStep;
            EXPECT_EQ(row(i + 1).bounds, Rect(c.bankA.getX(), y, c.bankA.getWidth(), c.rowHeight)) << name << " " << i;
            EXPECT_EQ(row(i + 13).bounds, Rect(c.bankB.getX(), y, c.bankB.getWidth(), c.rowHeight)) << name << " " << i;
        }
        const auto& first = row(1);
        EXPECT_EQ(first.source->getBounds(), c.source) << name;
        EXPECT_EQ(first.target->getBounds(), c.target) << name;
        EXPECT_EQ(first.depth->getBounds(), c.depth) << name;
        EXPECT_EQ(first.clear->getBounds(), c.clear) << name;
        EXPECT_EQ(first.slotLabelArea, c.slotLabel) << name;
        EXPECT_EQ(first.stateArea, c.state) << name;
        // Bank B's row repeats bank A's cells.
        const int dx = c.bankB.getX() - c.bankA.getX();
        // At 1600 wide dx is 809 - 18 = 791, so slot 13's depth is slot 1's moved right by 791.
        EXPECT_EQ(row(13).depth->getBounds(), c.depth.translated(dx, 0)) << name;
    }
}

TEST_F(BackFixture, RowsCarryTheRouteParameters)
{
    ASSERT_EQ(back.getRows().size(), 24u);
    const auto& r = row(7);
    EXPECT_EQ(r.slot, 7);
    EXPECT_EQ(r.source->getNumItems(), 13);
    EXPECT_EQ(r.target->getNumItems(), 21);
    // None is item 0, which is why a source or target parameter of 0 means an unused slot.
    EXPECT_EQ(r.source->getItemText(0), "None");
    EXPECT_EQ(r.source->getTitle(), "Slot 7 source");
    EXPECT_EQ(r.target->getTitle(), "Slot 7 target");
    EXPECT_EQ(r.depth->getTitle(), "Slot 7 depth");
    EXPECT_EQ(r.clear->getTitle(), "Clear slot 7");
    EXPECT_TRUE(static_cast<bool>(r.depth->getProperties()[OsmerinLookAndFeel::bipolarProperty]));
    EXPECT_EQ(r.depth->getTextBoxPosition(), juce::Slider::TextBoxRight);
    EXPECT_FALSE(r.depth->isScrollWheelEnabled());

    // The factory routes: slot 3 is LFO 1 to FLT A Cutoff at full depth.
    EXPECT_EQ(row(3).source->getText(), "LFO 1");
    EXPECT_EQ(row(3).target->getText(), "FLT A Cutoff");
    EXPECT_EQ(row(3).depth->getTextFromValue(row(3).depth->getValue()), "+1.00");
}

TEST_F(BackFixture, SlotStateFromSourceTargetAndDepth)
{
    // A missing source or target decides first, so such a slot is empty whatever its depth, even
    // at 0. Only a complete route is judged by depth: exactly 0 is the zero state, and either sign
    // makes it active.
    struct Case
    {
        float source, target, depth;
        int state;
    };
    const Case cases[] = {
        { 0, 3, 0.5f, BackSurface::kEmpty }, { 2, 0, 0.5f, BackSurface::kEmpty }, { 0, 0, 0.0f, BackSurface::kEmpty },
        { 2, 3, 0.0f, BackSurface::kZero },  { 2, 3, 0.01f, BackSurface::kActive }, { 2, 3, -0.01f, BackSurface::kActive },
    };
    for (const auto& c : cases)
    {
        set("matSlot9Src", c.source);
        set("matSlot9Tgt", c.target);
        set("matSlot9Dpt", c.depth);
        EXPECT_EQ(back.getSlotState(9), c.state) << c.source << " " << c.target << " " << c.depth;
    }
    // Slots end at 24. A number past the end has to give an answer without reading a row.
    EXPECT_EQ(back.getSlotState(25), BackSurface::kEmpty) << "no such slot";
    EXPECT_STREQ(BackSurface::kSlotStateNames[BackSurface::kZero], "ZERO");
}

TEST_F(BackFixture, ClearReturnsARouteToNone)
{
    // Relies on the factory route in slot 3; on an empty slot the checks below could pass without
    // the button doing anything.
    ASSERT_EQ(back.getSlotState(3), BackSurface::kActive);
    // Calling the handler directly runs it at once, so the values can be read on the next line
    // without pumping messages.
    row(3).clear->onClick();
    EXPECT_FLOAT_EQ(value("matSlot3Src"), 0.0f);
    EXPECT_FLOAT_EQ(value("matSlot3Tgt"), 0.0f);
    EXPECT_FLOAT_EQ(value("matSlot3Dpt"), 0.0f);
    EXPECT_EQ(row(3).source->getText(), "None");
    EXPECT_EQ(row(3).target->getText(), "None");
    EXPECT_EQ(row(3).depth->getTextFromValue(row(3).depth->getValue()), "+0.00");
    EXPECT_EQ(back.getSlotState(3), BackSurface::kEmpty);
}

TEST_F(BackFixture, TypedDepthIsParsedSnappedAndClamped)
{
    auto& depth = *row(5).depth;
    juce::Label* box = nullptr;
    // The slider does not hand out its text box, so it is found as the Label among the children.
    // Typing is then imitated through that label.
    for (auto* child : depth.getChildren())
        if (auto* label = dynamic_cast<juce::Label*>(child))
            box = label;
    ASSERT_NE(box, nullptr);
    EXPECT_TRUE(box->isEditable());

    struct Case
    {
        const char* typed;
        float depth;
        const char* shown;
    };
    // The number at the start counts and trailing text is ignored, while text without a number
    // reads as 0. The value is then snapped to steps of 0.01 and held to -1..1: 0.333 becomes
    // 0.33, 0.004 becomes 0 and 7 becomes 1.
    const Case cases[] = {
        { "-0.5", -0.5f, "-0.50" }, { "+0.25", 0.25f, "+0.25" }, { "0.25", 0.25f, "+0.25" }, { "abc", 0.0f, "+0.00" },
        { "7", 1.0f, "+1.00" },     { "-3", -1.0f, "-1.00" },    { "0.333", 0.33f, "+0.33" }, { "0.004", 0.0f, "+0.00" },
        { ".5", 0.5f, "+0.50" },    { "  -0.75 ms", -0.75f, "-0.75" }, { "-", 0.0f, "+0.00" },
    };
    for (const auto& c : cases)
    {
        set("matSlot5Dpt", 0.9f); // a different value first, so every case is a change
        // The synchronous notification runs the whole edit before setText returns, so both the
        // parameter and the rewritten text can be checked straight away.
        box->setText(c.typed, juce::sendNotificationSync);
        EXPECT_NEAR(value("matSlot5Dpt"), c.depth, 1e-6f) << c.typed;
        EXPECT_EQ(box->getText(), c.shown) << c.typed;
    }
}

TEST_F(BackFixture, ArrowsWrapAndModifiersAreNotUsed)
{
    // Gives the page a peer and the keyboard focus. Without them press has nowhere to send the
    // key.
    osmerin::test::DesktopWindow window(back, 1600, 1126);
    ASSERT_TRUE(back.hasKeyboardFocus(false));

    struct Case
    {
        // Each entry holds the key and the state expected after it. As the selection carries over,
        // an entry only makes sense in its place: up from slot 1 wraps to 24, and left from field
        // 0 wraps to 3.
        int key;
        juce::ModifierKeys modifiers;
        bool used;
        int slot, field;
    };
    const juce::ModifierKeys none, shift(juce::ModifierKeys::shiftModifier), ctrl(juce::ModifierKeys::ctrlModifier),
        alt(juce::ModifierKeys::altModifier);
    // Applied in order, from slot 1, field 0.
    const Case cases[] = {
        { juce::KeyPress::upKey, none, true, 24, 0 },     { juce::KeyPress::downKey, none, true, 1, 0 },
        { juce::KeyPress::upKey, none, true, 24, 0 },     { juce::KeyPress::downKey, none, true, 1, 0 },
        { juce::KeyPress::downKey, none, true, 2, 0 },    { juce::KeyPress::leftKey, none, true, 2, 3 },
        { juce::KeyPress::rightKey, none, true, 2, 0 },   { juce::KeyPress::rightKey, none, true, 2, 1 },
        { juce::KeyPress::downKey, shift, false, 2, 1 },  { juce::KeyPress::leftKey, ctrl, false, 2, 1 },
        { juce::KeyPress::upKey, alt, false, 2, 1 },      { juce::KeyPress::returnKey, shift, false, 2, 1 },
        { juce::KeyPress::pageDownKey, none, false, 2, 1 },
    };
    int step = 0;
    for (const auto& c : cases)
    {
        // An unused key must return false, so that something else may handle it, and must leave
        // slot, field and mode as they were.
        EXPECT_EQ(press(c.key, c.modifiers), c.used) << "step " << step;
        EXPECT_EQ(back.getSelectedSlot(), c.slot) << "step " << step;
        EXPECT_EQ(back.getSelectedField(), c.field) << "step " << step;
        EXPECT_EQ(back.getKeyboardMode(), Mode::RowNavigation) << "step " << step;
        ++step;
    }
}

TEST_F(BackFixture, EnterEditsTheSelectedFieldAndEscapeStepsBack)
{
    osmerin::test::DesktopWindow window(back, 1600, 1126);
    // Twelve steps down from slot 1 end on slot 13, the first row of bank B, and two steps right
    // select its depth.
    for (int i = 0; i < 12; ++i)
        press(juce::KeyPress::downKey);
    press(juce::KeyPress::rightKey);
    press(juce::KeyPress::rightKey);
    ASSERT_EQ(back.getSelectedSlot(), 13);
    ASSERT_EQ(back.getSelectedField(), 2);
    EXPECT_TRUE(back.getLegendText().startsWith("ROW NAV   /   "));

    EXPECT_TRUE(press(juce::KeyPress::returnKey));
    EXPECT_EQ(back.getKeyboardMode(), Mode::FieldEdit);
    EXPECT_TRUE(row(13).depth->hasKeyboardFocus(false));
    EXPECT_TRUE(back.getLegendText().startsWith("FIELD EDIT"));

    // The focused slider takes the arrows for itself now.
    const float before = value("matSlot13Dpt");
    EXPECT_TRUE(press(juce::KeyPress::rightKey));
    EXPECT_GT(value("matSlot13Dpt"), before);
    EXPECT_EQ(back.getSelectedField(), 2);

    // Escape reaches the page through the slider's key listener.
    EXPECT_TRUE(press(juce::KeyPress::escapeKey));
    EXPECT_EQ(back.getKeyboardMode(), Mode::RowNavigation);
    EXPECT_TRUE(back.hasKeyboardFocus(false));
    EXPECT_TRUE(back.getLegendText().startsWith("ROW NAV"));
    // That Escape ended field editing only; the page must not have been left yet.
    EXPECT_EQ(returnedToDetail, 0);

    // The same from a combo box, and from the page itself in field edit.
    press(juce::KeyPress::leftKey);
    // The second left goes from field 1 to field 0, so Enter now opens the source box.
    press(juce::KeyPress::leftKey);
    press(juce::KeyPress::returnKey);
    EXPECT_TRUE(row(13).source->hasKeyboardFocus(false));
    EXPECT_TRUE(press(juce::KeyPress::escapeKey));
    EXPECT_EQ(back.getKeyboardMode(), Mode::RowNavigation);
    // Sets the mode by hand and takes the focus back, a state in which no field control receives
    // the keys and the page must answer them itself.
    back.setKeyboardMode(Mode::FieldEdit);
    back.grabKeyboardFocus();
    EXPECT_FALSE(press(juce::KeyPress::upKey)) << "arrows do nothing in field edit";
    EXPECT_TRUE(press(juce::KeyPress::escapeKey));
    EXPECT_EQ(back.getKeyboardMode(), Mode::RowNavigation);

    // Escape in row navigation leaves the page.
    EXPECT_TRUE(press(juce::KeyPress::escapeKey));
    EXPECT_EQ(returnedToDetail, 1);

    // Enter on CLEAR presses it.
    press(juce::KeyPress::leftKey);
    ASSERT_EQ(back.getSelectedField(), 3);
    // Slot 13 less ten steps is slot 3, whose factory route gives the clear button something to
    // remove. The left key before it wrapped from field 0 to field 3.
    for (int i = 0; i < 10; ++i)
        press(juce::KeyPress::upKey);
    ASSERT_EQ(back.getSelectedSlot(), 3);
    // The first Enter only moves the focus to the button; the second one clicks it.
    press(juce::KeyPress::returnKey);
    ASSERT_TRUE(row(3).clear->hasKeyboardFocus(false));
    EXPECT_TRUE(press(juce::KeyPress::returnKey));
    // A button clicked by key posts its click as a message, so the slot empties only once the
    // queue has been pumped.
    EXPECT_TRUE(osmerin::test::pumpUntil([&] { return back.getSlotState(3) == BackSurface::kEmpty; }));
}

TEST(BackSurface, EscapeWithoutACallbackIsNotUsed)
{
    auto processor = std::make_unique<OsmerinProcessor>();
    // With no callback there is nowhere to return to, so Escape has to be refused and the null
    // function never called. The down key shows that other keys still work. Calling keyPressed
    // directly needs no window.
    BackSurface back(*processor, nullptr);
    EXPECT_FALSE(back.keyPressed(juce::KeyPress(juce::KeyPress::escapeKey)));
    EXPECT_TRUE(back.keyPressed(juce::KeyPress(juce::KeyPress::downKey)));
}

TEST_F(BackFixture, StateColumnRepaintsOnSourceTargetAndDepthChanges)
{
    // JUCE ignores repaint requests for a hidden component, so the page has to be visible before
    // they can be counted.
    back.setVisible(true);
    auto& repaints = osmerin::test::countRepaints(back);

    const char* const ids[] = { "matSlot8Src", "matSlot8Tgt", "matSlot8Dpt" };
    const float values[] = { 3.0f, 5.0f, 0.4f };
    for (int i = 0; i < 3; ++i)
    {
        // Cleared before each change, so a repaint caused by one parameter cannot stand in for the
        // next.
        repaints.reset();
        set(ids[i], values[i]);
        EXPECT_TRUE(repaints.covered(row(8).stateArea)) << ids[i] << " changed without a repaint of the state column";
    }
    EXPECT_EQ(back.getSlotState(8), BackSurface::kActive);

    // A host change from another thread arrives on the message thread.
    repaints.reset();
    // The thread is joined before any message is pumped, so the parameter has already changed and
    // what remains to be seen is the repaint arriving through the queue. The source of 0 also
    // turns the active slot empty.
    std::thread([&] { processor->parameters.getParameter("matSlot8Src")->setValueNotifyingHost(0.0f); }).join();
    EXPECT_TRUE(osmerin::test::pumpUntil([&] { return repaints.covered(row(8).stateArea); }));
    EXPECT_EQ(back.getSlotState(8), BackSurface::kEmpty);
}
