/*
 * Tests the front surface on its own, outside the editor: where its six panels and detail buttons
 * land, which controls a mode parameter shows, and how the visible ones pack into a grid. The
 * fixture builds a processor with a surface on top, and a test sizes the surface before it reads
 * bounds. Parameter changes go in through the processor and are read back from the surface at
 * once, with no messages pumped, so the surface has to react inside the notification.
 */
#include "EditorTestSupport.h"

#include <gtest/gtest.h>

using Rect = juce::Rectangle<int>;
using namespace osmerin::production;

namespace
{
struct FrontFixture : ::testing::Test
{
    FrontFixture()
        : front(*processor, [this](int panel) { openedPanels.push_back(panel); })
    {
    }

    // Takes the value in the parameter's own units and converts it, because the host call expects
    // 0 to 1.
    void set(const juce::String& id, float natural)
    {
        auto* p = processor->parameters.getParameter(id);
        p->setValueNotifyingHost(p->convertTo0to1(natural));
    }

    ParameterControl& control(const juce::String& id)
    {
        auto* c = osmerin::test::findControl(front, id);
        EXPECT_NE(c, nullptr) << id;
        return *c;
    }

    // Keeps the order of getCells(), so an index into the result is the control's rank in the
    // grid.
    std::vector<ParameterControl*> visibleInPanel(int panel)
    {
        std::vector<ParameterControl*> visible;
        for (const auto& cell : front.getCells())
            if (cell.panel == panel && cell.control->isVisible())
                visible.push_back(cell.control.get());
        return visible;
    }

    // Every visible control of the panel sits in the grid cell of its rank.
    void expectPacked(int panel, int columns)
    {
        const auto visible = visibleInPanel(panel);
        const int n = static_cast<int>(visible.size());
        // Rounds up: 19 controls in 3 columns give (19 + 2) / 3 = 7 rows. At least one control
        // must be visible, because rows is a divisor below.
        const int rows = (n + columns - 1) / columns;
        const int gap = front.getWidth() < 1280 ? 4 : 6;
        const auto& body = front.getPanelAreas(panel).body;
        // Integer division leaves spare pixels unused at the right and bottom: 412 px in 3 columns
        // give (412 - 12) / 3 = 133, which covers 411.
        const int cw = (body.getWidth() - (columns - 1) * gap) / columns;
        const int ch = (body.getHeight() - (rows - 1) * gap) / rows;
        for (int k = 0; k < n; ++k)
            EXPECT_EQ(visible[(size_t) k]->getBounds(),
                      Rect(body.getX() + (k % columns) * (cw + gap), body.getY() + (k / columns) * (ch + gap), cw, ch))
                << "panel " << panel << " rank " << k << " " << visible[(size_t) k]->parameterId;
    }

    // Declaration order matters: the surface is built from the processor and its callback writes
    // to openedPanels, so both are created before it and destroyed after it.
    std::unique_ptr<OsmerinProcessor> processor = std::make_unique<OsmerinProcessor>();
    std::vector<int> openedPanels;
    FrontSurface front;
};

struct PanelCase
{
    int width, height;
    // From 1280 wide the panels stand in one row, 8 px apart. At 1279 and 960 they form two rows
    // of three, with 5 px between columns and 8 px between rows.
    Rect panels[6];
    // In the one-row cases the widths fit the header width less 44, held between 56 and 112: a 137
    // px panel has a 121 px header and a 77 px button.
    Rect detailButtons[6];
};

// The page sizes under the editor's header at 1600x1200, 1280x960,
// 1279x959 and 960x720.
const PanelCase kPanelCases[] = {
    { 1600, 1126,
      { { 16, 16, 428, 1094 }, { 452, 16, 199, 1094 }, { 659, 16, 275, 1094 }, { 942, 16, 183, 1094 },
        { 1133, 16, 306, 1094 }, { 1447, 16, 137, 1094 } },
      { { 324, 26, 112, 34 }, { 531, 26, 112, 34 }, { 814, 26, 112, 34 }, { 1005, 26, 112, 34 },
        { 1319, 26, 112, 34 }, { 1499, 26, 77, 34 } } },
    { 1280, 886,
      { { 16, 16, 338, 854 }, { 362, 16, 157, 854 }, { 527, 16, 217, 854 }, { 752, 16, 145, 854 },
        { 905, 16, 242, 854 }, { 1155, 16, 109, 854 } },
      { { 234, 26, 112, 34 }, { 414, 26, 97, 34 }, { 624, 26, 112, 34 }, { 804, 26, 85, 34 },
        { 1027, 26, 112, 34 }, { 1200, 26, 56, 34 } } },
    { 1279, 897,
      { { 10, 10, 575, 434 }, { 590, 10, 275, 434 }, { 870, 10, 399, 434 }, { 10, 452, 275, 434 },
        { 290, 452, 624, 434 }, { 919, 452, 350, 434 } },
      { { 484, 16, 96, 32 }, { 764, 16, 96, 32 }, { 1168, 16, 96, 32 }, { 184, 458, 96, 32 },
        { 813, 458, 96, 32 }, { 1168, 458, 96, 32 } } },
    { 960, 658,
      { { 10, 10, 428, 315 }, { 443, 10, 205, 315 }, { 653, 10, 297, 315 }, { 10, 333, 205, 315 },
        { 220, 333, 465, 315 }, { 690, 333, 260, 315 } },
      { { 337, 16, 96, 32 }, { 547, 16, 96, 32 }, { 849, 16, 96, 32 }, { 114, 339, 96, 32 },
        { 584, 339, 96, 32 }, { 849, 339, 96, 32 } } },
};
} // namespace

TEST_F(FrontFixture, PanelsAndDetailButtonsAtTheEditorSizes)
{
    for (const auto& c : kPanelCases)
    {
        front.setSize(c.width, c.height);
        for (int p = 0; p < 6; ++p)
        {
            const auto name = juce::String(c.width) + "x" + juce::String(c.height) + " panel " + juce::String(p);
            EXPECT_EQ(front.getPanelAreas(p).bounds, c.panels[p]) << name;
            EXPECT_EQ(front.getDetailButton(p)->getBounds(), c.detailButtons[p]) << name;
        }
    }

    // Inside a full-layout panel: header, number, title and body.
    front.setSize(1600, 1126);
    // The header sits 8 px inside the panel. The number area is what the button leaves, 412 - 112
    // - 6 = 294, and the body starts 6 px under the header, at 24 + 74 + 6 = 104.
    const auto& a = front.getPanelAreas(0);
    EXPECT_EQ(a.header, Rect(24, 24, 412, 74));
    EXPECT_EQ(a.numberArea, Rect(24, 24, 294, 38));
    EXPECT_EQ(a.titleArea, Rect(24, 68, 412, 30));
    EXPECT_EQ(a.body, Rect(24, 104, 412, 998));
}

TEST_F(FrontFixture, AHeaderNarrowerThanTheButtonLetsItOverhang)
{
    front.setSize(1600, 1126);
    // Lays out one panel directly, narrower than in the page sizes above. The header gets 60 - 16
    // = 44 px and the 56 px button is centred on it, so it starts at 108 - 6 = 102.
    front.layoutPanel(5, { 100, 0, 60, 300 });
    const auto& a = front.getPanelAreas(5);
    EXPECT_EQ(a.header, Rect(108, 8, 44, 74));
    EXPECT_EQ(front.getDetailButton(5)->getBounds(), Rect(102, 10, 56, 34));
    EXPECT_EQ(a.numberArea.getWidth(), 0);
}

TEST_F(FrontFixture, OscillatorModeSwitchesItsControlsAndReflowsTheGrid)
{
    front.setSize(1600, 1126);
    EXPECT_TRUE(control("osc1Shape").isVisible());
    EXPECT_FALSE(control("osc1Table").isVisible());
    EXPECT_FALSE(control("osc1Center").isVisible());

    set("osc1Mode", 2.0f);
    EXPECT_FALSE(control("osc1Shape").isVisible());
    EXPECT_TRUE(control("osc1Table").isVisible());
    EXPECT_TRUE(control("osc1Position").isVisible());
    EXPECT_FALSE(control("osc1Center").isVisible());
    // Mode 2 swaps one control for two, so the panel goes from 18 to 19 controls and the grid from
    // six rows to seven.
    ASSERT_EQ(visibleInPanel(0).size(), 19u);
    EXPECT_EQ(visibleInPanel(0)[5]->parameterId, "osc1Table");
    expectPacked(0, 3);

    set("osc1Mode", 1.0f);
    EXPECT_TRUE(control("osc1Center").isVisible());
    EXPECT_FALSE(control("osc1Table").isVisible());
    EXPECT_FALSE(control("osc1Position").isVisible());
    ASSERT_EQ(visibleInPanel(0).size(), 18u);
    EXPECT_EQ(visibleInPanel(0)[5]->parameterId, "osc1Center");
    expectPacked(0, 3);

    // Compact: seven columns.
    front.setSize(960, 658);
    expectPacked(0, 7);
}

TEST_F(FrontFixture, DelayModeChoosesBetweenTimeAndDivision)
{
    front.setSize(1600, 1126);
    EXPECT_TRUE(control("fxDelayTimeMs").isVisible());
    EXPECT_FALSE(control("fxDelayDivision").isVisible());
    set("fxDelayMode", 1.0f);
    EXPECT_FALSE(control("fxDelayTimeMs").isVisible());
    EXPECT_TRUE(control("fxDelayDivision").isVisible());
    EXPECT_EQ(visibleInPanel(4).size(), 18u);
    expectPacked(4, 2);
}

TEST_F(FrontFixture, OscillatorGridHasSixRowsFullAndThreeCompact)
{
    struct Case
    {
        int width, height, columns;
        float captionSize;
        // The last of 18 controls has rank 17: 17 / 3 = 5 and 17 % 3 = 2 in three columns, 17 / 7
        // = 2 and 17 % 7 = 3 in seven.
        int lastRow, lastColumn;
    };
    for (const auto c : { Case { 1600, 1126, 3, 16.0f, 5, 2 }, Case { 960, 658, 7, 15.0f, 2, 3 } })
    {
        front.setSize(c.width, c.height);
        const auto visible = visibleInPanel(0);
        ASSERT_EQ(visible.size(), 18u) << c.width;
        expectPacked(0, c.columns);
        const auto& body = front.getPanelAreas(0).body;
        const auto& last = *visible.back();
        EXPECT_EQ(last.parameterId, "osc3Shape");
        EXPECT_EQ((last.getX() - body.getX()) / last.getWidth(), c.lastColumn) << c.width;
        EXPECT_EQ((last.getY() - body.getY()) / last.getHeight(), c.lastRow) << c.width;
        for (auto* control : visible)
            EXPECT_FLOAT_EQ(control->labelFontSize, c.captionSize) << c.width << " " << control->parameterId;
    }
}

TEST_F(FrontFixture, ControlsFollowTheTableWithPanelColours)
{
    const auto& cells = front.getCells();
    // Must end the test on a mismatch, since the loop indexes the cells by table row.
    ASSERT_EQ(cells.size(), 81u);
    for (int i = 0; i < kNumFrontControls; ++i)
    {
        const auto& row = kFront[i];
        const auto& control = *cells[(size_t) i].control;
        EXPECT_EQ(control.parameterId, row.id) << i;
        EXPECT_EQ(control.label, row.label) << i;
        EXPECT_EQ(control.background, kPanels[row.panel].accent) << row.id;
        EXPECT_EQ(control.ink, kPanels[row.panel].ink) << row.id;
    }
    EXPECT_EQ(front.getTitle(), "Osmerin Front");
    EXPECT_EQ(front.getDetailButton(1)->getButtonText(),
              juce::String(juce::CharPointer_UTF8("DETAIL \xe2\x86\x92")));
    EXPECT_EQ(front.getDetailButton(1)->getTitle(), "WAVEFOLDERS detail");
}

TEST_F(FrontFixture, DetailButtonClickAsksForItsPanelOnce)
{
    front.setSize(1600, 1126);
    front.getDetailButton(3)->triggerClick();
    // triggerClick() only posts the click, so messages have to run before the callback can fire.
    osmerin::test::pumpUntil([&] { return ! openedPanels.empty(); }, 1000);
    // Keeps pumping after the first callback, so that a second one would still reach the vector.
    osmerin::test::pumpMessages(10);
    EXPECT_EQ(openedPanels, std::vector<int>({ 3 }));
}
