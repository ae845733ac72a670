/*
 * Drives a DetailSurface as a user would and compares its layout, navigation, context line and
 * keyboard focus with fixed expectations. A fixture builds a processor and a surface on top of it,
 * and the tests steer the pair through selectModule, the navigation buttons' handlers and
 * parameter changes. Results are read back from the surface's getters and the visible entries.
 * Focus tests also put the surface in a desktop window, which must exist before focus is grabbed.
 */
#include "EditorTestSupport.h"

#include <gtest/gtest.h>

using Rect = juce::Rectangle<int>;
using namespace osmerin::production;

namespace
{
// The processor is declared before the surface, so it is built first and destroyed last. The
// counters also precede the surface, whose callbacks write to them.
struct DetailFixture : ::testing::Test
{
    DetailFixture()
        : detail(*processor, [this] { ++returnedToFront; }, [this] { ++openedBack; })
    {
        detail.setSize(1600, 1126);
    }

    // Takes the value in the parameter's own units and normalises it to 0..1, as
    // setValueNotifyingHost expects. The id must name an existing parameter.
    void set(const juce::String& id, float natural)
    {
        auto* p = processor->parameters.getParameter(id);
        p->setValueNotifyingHost(p->convertTo0to1(natural));
    }

    // Matches the exact button text. A miss records a test failure and gives nullptr, so callers
    // that go on to use the button need a text that is present.
    juce::TextButton* navButton(const std::vector<std::unique_ptr<juce::TextButton>>& buttons, const juce::String& text)
    {
        for (auto& b : buttons)
            if (b->getButtonText() == text)
                return b.get();
        ADD_FAILURE() << "no button " << text;
        return nullptr;
    }

    // Calling onClick directly navigates synchronously, without the message loop, so a test can
    // check the result on the next line.
    void clickSubmodule(const juce::String& name) { navButton(detail.getSubmoduleButtons(), name)->onClick(); }
    void clickGroup(const juce::String& name) { navButton(detail.getGroupButtons(), name)->onClick(); }

    // Ids come out in entry order, and the tests compare whole arrays, so order is checked as well
    // as membership. isVisible reads the control's own flag and works without a desktop window,
    // where isShowing would not.
    juce::StringArray visibleIds()
    {
        juce::StringArray ids;
        for (const auto& e : detail.getEntries())
            if (e.control->isVisible())
                ids.add(e.control->parameterId);
        return ids;
    }

    ParameterControl& control(const juce::String& id) { return *osmerin::test::findControl(detail, id); }

    std::unique_ptr<OsmerinProcessor> processor = std::make_unique<OsmerinProcessor>();
    int returnedToFront = 0, openedBack = 0;
    DetailSurface detail;
};

struct DetailLayoutCase
{
    int width, height;
    Rect returnButton, breadcrumb, firstModule;
    int moduleStep;
    Rect navigation, content, openBack, contentTitle, context, navigationTitle, firstSubmodule;
    Rect firstCell;
    // Cell size plus gap: 307 + 8 = 315 across and 150 + 8 = 158 down at width 1600. Below width
    // 1280 the gaps are 6.
    int stepX, stepY;
};

// Widths 1280 and 1279 sit on either side of the layout switch. At 1280, four cells of 227 with
// three gaps of 8 fill the 932 px context width; one pixel narrower, three columns apply and the
// cells grow to 338.
const DetailLayoutCase kLayoutCases[] = {
    { 1600, 1126, { 20, 19, 210, 36 }, { 240, 16, 1340, 42 }, { 20, 66, 255, 46 }, 260, { 20, 122, 268, 988 },
      { 300, 122, 1280, 988 }, { 1348, 139, 218, 38 }, { 314, 136, 1024, 44 }, { 314, 190, 1252, 62 },
      { 28, 130, 252, 30 }, { 29, 167, 250, 40 }, { 314, 264, 307, 150 }, 315, 158 },
    { 1280, 886, { 20, 19, 210, 36 }, { 240, 16, 1020, 42 }, { 20, 66, 202, 46 }, 207, { 20, 122, 268, 748 },
      { 300, 122, 960, 748 }, { 1028, 139, 218, 38 }, { 314, 136, 704, 44 }, { 314, 190, 932, 62 },
      { 28, 130, 252, 30 }, { 29, 167, 250, 40 }, { 314, 264, 227, 150 }, 235, 158 },
    { 1279, 897, { 12, 13, 168, 32 }, { 190, 10, 1077, 38 }, { 12, 54, 205, 40 }, 210, { 12, 100, 200, 787 },
      { 220, 100, 1047, 787 }, { 1081, 113, 176, 34 }, { 230, 110, 841, 40 }, { 230, 156, 1027, 52 },
      { 20, 108, 184, 24 }, { 21, 139, 182, 36 }, { 230, 216, 338, 128 }, 344, 134 },
    { 960, 658, { 12, 13, 168, 32 }, { 190, 10, 758, 38 }, { 12, 54, 151, 40 }, 156, { 12, 100, 200, 548 },
      { 220, 100, 728, 548 }, { 762, 113, 176, 34 }, { 230, 110, 522, 40 }, { 230, 156, 708, 52 },
      { 20, 108, 184, 24 }, { 21, 139, 182, 36 }, { 230, 216, 232, 128 }, 238, 134 },
};
} // namespace

TEST_F(DetailFixture, LayoutAtTheEditorSizes)
{
    for (const auto& c : kLayoutCases)
    {
        detail.setSize(c.width, c.height);
        const auto name = juce::String(c.width) + "x" + juce::String(c.height);
        EXPECT_EQ(detail.getReturnButton().getBounds(), c.returnButton) << name;
        EXPECT_EQ(detail.getBreadcrumbArea(), c.breadcrumb) << name;
        for (int i = 0; i < 6; ++i)
            EXPECT_EQ(detail.getModuleButton(i)->getBounds(), c.firstModule.translated(i * c.moduleStep, 0))
                << name << " module " << i;
        EXPECT_EQ(detail.getNavigationArea(), c.navigation) << name;
        EXPECT_EQ(detail.getContentArea(), c.content) << name;
        EXPECT_EQ(detail.getOpenBackButton().getBounds(), c.openBack) << name;
        EXPECT_EQ(detail.getContentTitleArea(), c.contentTitle) << name;
        EXPECT_EQ(detail.getContextArea(), c.context) << name;
        EXPECT_EQ(detail.getNavigationTitleArea(), c.navigationTitle) << name;
        EXPECT_EQ(detail.getSubmoduleButtons().front()->getBounds(), c.firstSubmodule) << name;

        const auto ids = visibleIds();
        ASSERT_EQ(ids.size(), 5) << name;
        const int columns = c.width < 1280 ? 3 : 4;
        for (int i = 0; i < ids.size(); ++i)
        {
            // At 1279, cell 4 falls in column 1, row 1, giving x = 230 + 344 = 574 and y = 216 +
            // 134 = 350.
            const auto expected = c.firstCell.translated((i % columns) * c.stepX, (i / columns) * c.stepY);
            EXPECT_EQ(control(ids[i]).getBounds(), expected) << name << " cell " << i;
            EXPECT_FLOAT_EQ(control(ids[i]).labelFontSize, c.width < 1280 ? 15.0f : 16.0f) << name;
        }
    }
}

TEST_F(DetailFixture, StartsOnTheFirstGroupOfTheFirstOscillator)
{
    EXPECT_EQ(detail.getSelectedModule(), 0);
    EXPECT_EQ(detail.getSelectedSubmodule(), "OSC 1");
    EXPECT_EQ(detail.getSelectedGroup(), "ENGINE - SUB");
    EXPECT_EQ(visibleIds(), juce::StringArray("osc1PW", "osc1SubOn", "osc1SubLevel", "osc1SubOct", "osc1SubShape"));
    EXPECT_EQ(detail.getBreadcrumbText(), "FRONT / 01 OSC / OSC 1 / ENGINE - SUB");
    EXPECT_EQ(detail.getSubmoduleButtons().size(), 3u);
    EXPECT_EQ(detail.getGroupButtons().size(), 7u);
    // Controls exist for the whole surface at once; navigation changes which of them are visible,
    // here 5 of 246.
    EXPECT_EQ(detail.getEntries().size(), 246u);
    EXPECT_EQ(control("osc1PW").label, processor->parameters.getParameter("osc1PW")->getName(64));
}

TEST_F(DetailFixture, ControlKindsFollowTheIdSuffixes)
{
    // The total runs over every entry, so a changed suffix rule can show up here even for ids
    // missing from the table below.
    int linear = 0;
    for (const auto& e : detail.getEntries())
        if (e.kind == ControlKind::linear)
            ++linear;
    EXPECT_EQ(linear, 64);

    // lfo3Phase is linear while osc1PhaseRst is rotary: the word has to end the id, not just occur
    // in it.
    const std::pair<const char*, ControlKind> cases[] = {
        { "osc1SubLevel", ControlKind::linear }, { "osc1PhaseRst", ControlKind::rotary },
        { "lfo3Phase", ControlKind::linear },    { "env2Sustain", ControlKind::linear },
        { "fltABias", ControlKind::linear },     { "osc2Stretch", ControlKind::rotary },
    };
    for (const auto& [id, kind] : cases)
        for (const auto& e : detail.getEntries())
            if (e.control->parameterId == id)
                EXPECT_EQ(e.kind, kind) << id;
}

TEST_F(DetailFixture, NavigationRepairsTheSelection)
{
    detail.selectModule(3);
    EXPECT_EQ(detail.getSelectedSubmodule(), "ENV 1");
    EXPECT_EQ(detail.getSelectedGroup(), "SHAPE");
    EXPECT_EQ(visibleIds(), juce::StringArray("env1Curve", "env1Mode"));

    detail.selectModule(0);
    // A submodule change keeps the group when the new submodule has one of the same name; OSC 3
    // then shows its own parameters in it.
    clickGroup("STEREO / UNISON");
    clickSubmodule("OSC 3");
    EXPECT_EQ(detail.getSelectedSubmodule(), "OSC 3");
    EXPECT_EQ(detail.getSelectedGroup(), "STEREO / UNISON");
    EXPECT_EQ(visibleIds(), juce::StringArray("osc3Pan", "osc3StereoW", "osc3UniCount", "osc3UniDetune", "osc3UniBlend"));

    EXPECT_EQ(detail.getBreadcrumbText(), "FRONT / 01 OSC / OSC 3 / STEREO / UNISON");

    // Out-of-range modules are ignored, and so is a group button of the
    // submodule shown before, still alive after the buttons were replaced.
    auto* staleGroup = navButton(detail.getGroupButtons(), "STEREO / UNISON");
    ASSERT_NE(staleGroup, nullptr);
    // No messages may be pumped from here to the stale click: the message loop frees retired
    // buttons, and staleGroup is a raw pointer.
    detail.selectModule(3);
    detail.selectModule(6);
    detail.selectModule(-1);
    staleGroup->onClick();
    EXPECT_EQ(detail.getSelectedModule(), 3);
    EXPECT_EQ(detail.getBreadcrumbText(), "FRONT / 04 VCA / ENV / LFO / ENV 1 / SHAPE");
}

TEST_F(DetailFixture, LfoTimingFollowsTheLfoMode)
{
    detail.selectModule(3);
    clickSubmodule("LFO 1");
    EXPECT_EQ(detail.getSelectedGroup(), "SHAPE") << "kept from ENV 1";
    clickGroup("TIMING");
    const auto rateCell = control("lfo1Rate").getBounds();

    // Modes 0 and 1 show lfo1Rate, and mode 2 replaces it with lfo1Division. No messages are
    // pumped between set and the check, so visibility has to be current once the parameter call
    // returns.
    for (const float mode : { 0.0f, 1.0f })
    {
        set("lfo1Mode", mode);
        EXPECT_EQ(visibleIds(), juce::StringArray("lfo1Mode", "lfo1Rate")) << "mode " << mode;
    }
    set("lfo1Mode", 2.0f);
    EXPECT_EQ(visibleIds(), juce::StringArray("lfo1Mode", "lfo1Division"));
    EXPECT_EQ(control("lfo1Division").getBounds(), rateCell) << "the layout closes up";

    // Another LFO's mode leaves LFO 1 alone.
    set("lfo2Mode", 2.0f);
    EXPECT_EQ(visibleIds(), juce::StringArray("lfo1Mode", "lfo1Division"));
}

TEST_F(DetailFixture, NavigationButtonsTakeOneTwoOrThreeColumns)
{
    detail.selectModule(3);
    clickSubmodule("LFO 1");

    // 960x658: twelve submodules fit one column; the three groups left with
    // 38 px share one row.
    detail.setSize(960, 658);
    const auto& subs = detail.getSubmoduleButtons();
    ASSERT_EQ(subs.size(), 12u);
    for (int i = 0; i < 12; ++i)
        EXPECT_EQ(subs[(size_t) i]->getBounds(), Rect(21, 139 + 38 * i, 182, 36)) << "one column " << i;
    // Stacked in one column, three groups would reach 603 + 3 * 38 = 717, below the 658 px
    // surface, hence one row of 59 px buttons with 2 px gaps.
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(detail.getGroupButtons()[(size_t) i]->getBounds(), Rect(21 + 61 * i, 603, 59, 36))
            << "three columns " << i;

    // 960x560: the submodules need two columns, the groups get one.
    detail.setSize(960, 560);
    // One column would end at 139 + 12 * 38 = 595, beyond the height of 560. Two columns need six
    // rows, so button 11 sits at x = 21 + 92 = 113, y = 139 + 5 * 38 = 329.
    for (int i = 0; i < 12; ++i)
        EXPECT_EQ(subs[(size_t) i]->getBounds(), Rect(21 + (i % 2) * 92, 139 + (i / 2) * 38, 90, 36))
            << "two columns " << i;
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(detail.getGroupButtons()[(size_t) i]->getBounds(), Rect(21, 375 + 38 * i, 182, 36))
            << "one column " << i;
}

TEST_F(DetailFixture, ContextRepeatsTheFrontControlsOfTheSubmodule)
{
    // items is the number of name and value pairs expected. Zero goes with a null firstName, so
    // such a case must be finished before firstName is used.
    struct Case
    {
        int module;
        const char* submodule;
        int items;
        const char* firstName;
    };
    const Case cases[] = {
        { 0, "OSC 2", 9, "osc2On" },        { 1, "WF B", 5, "wfBBypass" },       { 2, "FLT A", 6, "fltABypass" },
        { 3, "ENV 1", 4, "ampAttack" },     { 3, "ENV 3", 0, nullptr },          { 3, "LFO 5", 0, nullptr },
        { 4, "DELAY", 6, "fxDelayBypass" }, { 4, "REVERB", 4, "fxReverbBypass" }, { 4, "TUBE", 4, "fxTubeDriveBypass" },
        { 4, "TONE STACK", 0, nullptr },    { 4, "CAB", 0, nullptr },            { 4, "TAPE", 5, "fxTapeBypass" },
        { 5, "OUTPUT", 6, "masterGain" },
    };
    // The two escaped bytes are the UTF-8 form of a middle dot. CharPointer_UTF8 makes JUCE decode
    // them as one character, so the separator is 7 characters long with its spaces.
    const juce::String separator(juce::CharPointer_UTF8("   \xc2\xb7   "));
    for (const auto& c : cases)
    {
        detail.selectModule(c.module);
        clickSubmodule(c.submodule);
        const auto text = detail.buildContextText();
        if (c.items == 0)
        {
            EXPECT_TRUE(text.isEmpty()) << c.submodule;
            continue;
        }
        juce::StringArray items;
        items.addTokens(text, separator, {});
        items.removeEmptyStrings();
        // Splitting on the three-space separator keeps each "NAME value" item whole.
        EXPECT_EQ(text.indexOf(separator) >= 0, c.items > 1) << c.submodule;
        // The expected start is built from the live parameter: its name, cut to 24 characters and
        // upper-cased, a space, then the value text in its original case.
        auto* first = processor->parameters.getParameter(c.firstName);
        EXPECT_TRUE(text.startsWith(first->getName(24).toUpperCase() + " " + first->getCurrentValueAsText()))
            << c.submodule << ": " << text;
        // Items are counted as separators plus one. Each pass resumes after the separator just
        // found, so a text with two of them gives 3 when indexOf returns -1.
        int count = 1, from = 0;
        while ((from = text.indexOf(from, separator)) >= 0)
        {
            ++count;
            from += separator.length();
        }
        EXPECT_EQ(count, c.items) << c.submodule << ": " << text;
    }

    // The values are current at every paint.
    detail.selectModule(3);
    clickSubmodule("ENV 1");
    set("ampSustain", 0.25f);
    auto* sustain = processor->parameters.getParameter("ampSustain");
    EXPECT_TRUE(detail.buildContextText().contains(sustain->getName(24).toUpperCase() + " "
                                                   + sustain->getCurrentValueAsText()));
}

TEST_F(DetailFixture, NavigationButtonsOutliveTheirOwnClickAndPassFocusOn)
{
    osmerin::test::DesktopWindow window(detail, 1600, 1126);

    auto* oldButton = navButton(detail.getSubmoduleButtons(), "OSC 2");
    oldButton->grabKeyboardFocus();
    ASSERT_TRUE(oldButton->hasKeyboardFocus(false));

    // SafePointer turns null when the button is deleted, so the test can watch its lifetime
    // without owning it.
    juce::Component::SafePointer<juce::TextButton> watch(oldButton);
    bool aliveAfterHandler = false;
    const auto handler = oldButton->onClick;
    oldButton->onClick = [&, handler]
    {
        handler();
        // This wrapper is itself stored in the button, so the button has to survive the handler
        // that replaces it. Old buttons are therefore retired first and freed later.
        aliveAfterHandler = watch != nullptr;
    };

    // A real click through the button, delivered by the message loop.
    oldButton->triggerClick();
    ASSERT_TRUE(osmerin::test::pumpUntil([&] { return detail.getSelectedSubmodule() == "OSC 2"; }));
    EXPECT_TRUE(aliveAfterHandler) << "the clicked button was deleted inside its own click handler";

    auto* newButton = navButton(detail.getSubmoduleButtons(), "OSC 2");
    EXPECT_NE(newButton, oldButton);
    EXPECT_TRUE(newButton->hasKeyboardFocus(false)) << "focus moves to the rebuilt button";
    EXPECT_TRUE(osmerin::test::pumpUntil([&] { return watch == nullptr; })) << "retired buttons are freed";

    // A group button keeps its focus across its own rebuild too.
    auto* group = navButton(detail.getGroupButtons(), "CHARACTER");
    group->grabKeyboardFocus();
    // Called directly, with no messages run before the check, so focus has to move within the
    // click itself. The button is looked up again because the rebuild replaced it.
    group->onClick();
    EXPECT_TRUE(navButton(detail.getGroupButtons(), "CHARACTER")->hasKeyboardFocus(false));
    EXPECT_EQ(detail.getSelectedGroup(), "CHARACTER");
}

TEST_F(DetailFixture, RemembersTheFocusedControlWhenLeftAndRestoresItOnce)
{
    osmerin::test::DesktopWindow window(detail, 1600, 1126);
    clickSubmodule("OSC 2");
    clickGroup("CHARACTER");
    auto* drift = control("osc2Drift").widget.get();
    drift->grabKeyboardFocus();
    ASSERT_TRUE(drift->hasKeyboardFocus(true));

    detail.getOpenBackButton().onClick();
    EXPECT_EQ(openedBack, 1);
    EXPECT_EQ(detail.getFocusOwnerId(), "osc2Drift");

    // Elsewhere in the same module, with focus gone, then back.
    clickSubmodule("OSC 1");
    clickGroup("INTERACTION");
    detail.getReturnButton().grabKeyboardFocus();
    // Restoring has to navigate before it focuses: osc2Drift is hidden while INTERACTION of OSC 1
    // is selected, and a hidden component cannot take focus.
    detail.restoreFocusOwner();
    EXPECT_EQ(detail.getSelectedSubmodule(), "OSC 2");
    EXPECT_EQ(detail.getSelectedGroup(), "CHARACTER");
    EXPECT_TRUE(control("osc2Drift").widget->hasKeyboardFocus(true));

    // Used once: a later return shows what the user chose since.
    clickSubmodule("OSC 3");
    detail.restoreFocusOwner();
    EXPECT_EQ(detail.getSelectedSubmodule(), "OSC 3");

    // Leaving while a button (not a control) has focus keeps the old memory.
    control("osc3Tone").widget->grabKeyboardFocus();
    detail.getReturnButton().onClick();
    EXPECT_EQ(returnedToFront, 1);
    EXPECT_EQ(detail.getFocusOwnerId(), "osc3Tone");
    detail.getOpenBackButton().grabKeyboardFocus();
    detail.getOpenBackButton().onClick();
    EXPECT_EQ(detail.getFocusOwnerId(), "osc3Tone");
}

TEST_F(DetailFixture, ARememberedControlNeverOverridesTheModuleAskedFor)
{
    osmerin::test::DesktopWindow window(detail, 1600, 1126);
    clickSubmodule("OSC 2");
    clickGroup("CHARACTER");
    control("osc2Drift").widget->grabKeyboardFocus();
    detail.getReturnButton().onClick();
    ASSERT_EQ(detail.getFocusOwnerId(), "osc2Drift");

    // The front page's FILTERS DETAIL button: select, show, restore.
    detail.selectModule(2);
    // The remembered control belongs to module 0 while module 2 is selected. The request wins, and
    // the memory is dropped instead of being kept for later.
    detail.restoreFocusOwner();
    EXPECT_EQ(detail.getSelectedModule(), 2);
    EXPECT_EQ(detail.getSelectedSubmodule(), "FLT A");
    EXPECT_EQ(detail.getBreadcrumbText(), "FRONT / 03 FILTER / FLT A / TRACKING / FM");

    // Forgotten then: a later OSCILLATORS DETAIL shows that module's first
    // submodule, as any module change does.
    detail.selectModule(0);
    detail.restoreFocusOwner();
    EXPECT_EQ(detail.getSelectedSubmodule(), "OSC 1");
    // Focus is checked as well, since a restore could leave the selection alone and still focus
    // the old control.
    EXPECT_FALSE(control("osc2Drift").widget->hasKeyboardFocus(true));
}
