/*
 * Checks a ParameterControl against a live processor: which widget it builds for a parameter, how
 * that widget describes itself, how values pass between the two, and where caption and widget sit.
 * The fixture owns a new processor for every test, and make() ties a control to it by parameter
 * id. Tests then change the parameter through set() and read the widget, or operate the widget and
 * read the parameter through value(). No message loop runs in between, so both directions have to
 * take effect before the call returns. The layout tests compare exact pixel positions in the
 * control's own coordinates.
 */
#include "EditorTestSupport.h"

#include <gtest/gtest.h>

using osmerin::production::ControlKind;

namespace
{
struct ControlFixture : ::testing::Test
{
    // The result is held by a local of the test body, so it is destroyed before the fixture's
    // processor it was built on.
    std::unique_ptr<ParameterControl> make(const juce::String& id, ControlKind suggested)
    {
        return std::make_unique<ParameterControl>(*processorPtr, id, "Caption", suggested, juce::Colour(0xff2f526a),
                                                  juce::Colour(0xfffff2d9));
    }

    // Takes the value in the parameter's own units; setValueNotifyingHost expects 0 to 1, hence
    // the conversion. The id must name an existing parameter.
    void set(const juce::String& id, float natural)
    {
        auto* p = processorPtr->parameters.getParameter(id);
        p->setValueNotifyingHost(p->convertTo0to1(natural));
    }

    // Reads back in natural units, so the result compares directly with what set() was given.
    float value(const juce::String& id) { return processorPtr->parameters.getRawParameterValue(id)->load(); }

    // Must stay declared before the reference below, which binds to the object it owns: members
    // are initialised in declaration order.
    std::unique_ptr<OsmerinProcessor> processorPtr = std::make_unique<OsmerinProcessor>();
    OsmerinProcessor& processor = *processorPtr;
};

juce::StringArray itemsOf(const juce::ComboBox& box)
{
    juce::StringArray items;
    for (int i = 0; i < box.getNumItems(); ++i)
        items.add(box.getItemText(i));
    return items;
}
} // namespace

TEST_F(ControlFixture, TheParameterTypeDecidesTheWidget)
{
    struct Case
    {
        const char* id;
        ControlKind suggested, built;
        const char* description;
        // Appended to the parameter's name, so the whole tooltip is compared.
        const char* tooltipTail;
    };
    // In these cases the suggestion decides only between rotary and linear, for continuous
    // parameters: osc1Level and osc1Coarse keep theirs, while osc1PW is offered stepped and still
    // becomes rotary. fxTubeStages and osc1On become buttons although other kinds were suggested.
    const Case cases[] = {
        { "fxTubeStages", ControlKind::stepped, ControlKind::twoState,
          "Two-state control; the current state is written on the button", ": click to switch state" },
        { "osc1Mode", ControlKind::rotary, ControlKind::stepped, "Choice parameter", ": click to choose a value" },
        { "fxTubeType", ControlKind::rotary, ControlKind::stepped,
          "Stepped parameter presented as its discrete choices", ": click to choose a value" },
        { "osc1Level", ControlKind::rotary, ControlKind::rotary, "Continuous parameter with a typed value",
          ": drag to adjust, or double-click the value to type it exactly" },
        { "osc1Coarse", ControlKind::linear, ControlKind::linear, "Continuous parameter with a typed value",
          ": drag to adjust, or double-click the value to type it exactly" },
        { "osc1PW", ControlKind::stepped, ControlKind::rotary, "Continuous parameter with a typed value",
          ": drag to adjust, or double-click the value to type it exactly" },
        { "osc1On", ControlKind::linear, ControlKind::twoState,
          "Two-state control; the current state is written on the button", ": click to switch state" },
    };

    for (const auto& c : cases)
    {
        auto control = make(c.id, c.suggested);
        const auto name = processor.parameters.getParameter(c.id)->getName(128);
        EXPECT_EQ(control->kind, c.built) << c.id;
        // Fatal, because the next line dereferences the pointer; a failure ends the test and the
        // later cases do not run.
        ASSERT_NE(control->widget, nullptr) << c.id;
        auto& widget = *control->widget;
        EXPECT_EQ(control->getTitle(), name) << c.id;
        EXPECT_EQ(widget.getTitle(), name) << c.id;
        EXPECT_EQ(widget.getDescription(), c.description) << c.id;
        // The tooltip interface is not a base of juce::Component, so it takes a cross-cast; on a
        // widget without it the reference cast throws.
        EXPECT_EQ(dynamic_cast<juce::SettableTooltipClient&>(widget).getTooltip(), name + c.tooltipTail) << c.id;
        EXPECT_TRUE(widget.getWantsKeyboardFocus()) << c.id;
        EXPECT_TRUE(widget.isVisible()) << c.id;

        switch (c.built)
        {
            case ControlKind::twoState:
                EXPECT_NE(dynamic_cast<juce::TextButton*>(&widget), nullptr) << c.id;
                EXPECT_TRUE(dynamic_cast<juce::Button&>(widget).getClickingTogglesState()) << c.id;
                break;
            case ControlKind::stepped: EXPECT_NE(dynamic_cast<juce::ComboBox*>(&widget), nullptr) << c.id; break;
            // Both continuous kinds are sliders and differ here only in the expected style.
            case ControlKind::rotary:
            case ControlKind::linear:
            {
                auto* slider = dynamic_cast<juce::Slider*>(&widget);
                ASSERT_NE(slider, nullptr) << c.id;
                EXPECT_EQ(slider->getSliderStyle(), c.built == ControlKind::linear
                                                        ? juce::Slider::LinearHorizontal
                                                        : juce::Slider::RotaryHorizontalVerticalDrag)
                    << c.id;
                EXPECT_EQ(slider->getTextBoxPosition(), juce::Slider::TextBoxBelow) << c.id;
                EXPECT_TRUE(slider->isTextBoxEditable()) << c.id;
                EXPECT_EQ(slider->getTextBoxWidth(), 76) << c.id;
                EXPECT_EQ(slider->getTextBoxHeight(), 28) << c.id;
                EXPECT_FALSE(slider->isScrollWheelEnabled()) << c.id;
                break;
            }
        }
    }
}

TEST_F(ControlFixture, TwoStateButtonsWriteTheirState)
{
    auto stages = make("fxTubeStages", ControlKind::stepped);
    auto& stagesButton = dynamic_cast<juce::TextButton&>(*stages->widget);
    EXPECT_EQ(stagesButton.getButtonText(), "OFF");
    set("fxTubeStages", 1.0f);
    EXPECT_EQ(stagesButton.getButtonText(), "ON");
    EXPECT_TRUE(stagesButton.getToggleState());

    // Here toggled on reads BYPASSED; toggled off stores 0 and reads ACTIVE.
    auto bypass = make("fxDelayBypass", ControlKind::twoState);
    auto& bypassButton = dynamic_cast<juce::TextButton&>(*bypass->widget);
    EXPECT_EQ(bypassButton.getButtonText(), "BYPASSED") << "default bypassed";
    // The synchronous notification runs the listeners before the next line reads the parameter.
    bypassButton.setToggleState(false, juce::sendNotificationSync);
    EXPECT_FLOAT_EQ(value("fxDelayBypass"), 0.0f);
    EXPECT_EQ(bypassButton.getButtonText(), "ACTIVE");
}

TEST_F(ControlFixture, SteppedParametersShowTheirLabelsAndMapToTheRange)
{
    auto unison = make("osc2UniCount", ControlKind::rotary);
    auto& box = dynamic_cast<juce::ComboBox&>(*unison->widget);
    EXPECT_EQ(itemsOf(box), juce::StringArray("1", "2", "3", "4", "5", "6", "7", "8"));
    // Item ids start at 1 because JUCE keeps 0 for "nothing selected".
    EXPECT_EQ(box.getItemId(0), 1);
    // The range also starts at 1, so id 3, the third item, stands for the value 3.
    box.setSelectedId(3, juce::sendNotificationSync);
    EXPECT_FLOAT_EQ(value("osc2UniCount"), 3.0f);
    set("osc2UniCount", 7.0f);
    EXPECT_EQ(box.getText(), "7");

    auto formulation = make("fxTapeFormulation", ControlKind::rotary);
    auto& tape = dynamic_cast<juce::ComboBox&>(*formulation->widget);
    // The labels hold a non-ASCII character, and juce::String expects plain ASCII from a bare char
    // pointer.
    EXPECT_EQ(itemsOf(tape), juce::StringArray(juce::String(juce::CharPointer_UTF8("A \xc2\xb7 Studer")),
                                                juce::String(juce::CharPointer_UTF8("B \xc2\xb7 RE-201")),
                                                juce::String(juce::CharPointer_UTF8("C \xc2\xb7 GP9"))));
    // Unlike the unison count, this value equals the item's index: 1 selects the second item.
    EXPECT_EQ(tape.getText(), itemsOf(tape)[1]) << "default formulation 1";

    auto mode = make("osc1Mode", ControlKind::stepped);
    EXPECT_EQ(itemsOf(dynamic_cast<juce::ComboBox&>(*mode->widget)), juce::StringArray("Sub", "Add", "Wt"));
}

TEST_F(ControlFixture, CaptionAndWidgetSplitTheControl)
{
    struct Case
    {
        const char* id;
        ControlKind suggested;
        int width, height;
        float fontSize;
        int captionHeight;
        juce::Rectangle<int> widget;
    };
    // The caption keeps two lines while at least 34 px remain below it. At 15 px two lines take
    // 38, so height 72 leaves 34 and passes, but 71 leaves 33 and the caption drops to one line of
    // 23. The widget is inset 2 px at the sides and centred in the rest: for osc1On, 161 - 40
    // leaves 121, and a 44 px button starts at 40 + 38 = 78.
    const Case cases[] = {
        { "osc1Level", ControlKind::rotary, 133, 161, 16.0f, 40, { 2, 46, 129, 108 } },
        { "osc1On", ControlKind::linear, 133, 161, 16.0f, 40, { 2, 78, 129, 44 } },
        // Too low for its widget: 32 px, reaching past the bottom edge.
        { "osc1Level", ControlKind::rotary, 100, 50, 15.0f, 23, { 2, 21, 96, 32 } },
        { "osc1Coarse", ControlKind::linear, 100, 72, 15.0f, 38, { 2, 39, 96, 32 } },
        { "osc1Coarse", ControlKind::linear, 100, 71, 15.0f, 23, { 2, 24, 96, 46 } },
        { "osc1Coarse", ControlKind::linear, 100, 74, 16.0f, 40, { 2, 41, 96, 32 } },
        { "osc1Coarse", ControlKind::linear, 100, 73, 16.0f, 24, { 2, 25, 96, 47 } },
        { "osc1Mode", ControlKind::linear, 100, 100, 15.0f, 38, { 2, 47, 96, 44 } },
        // Never a caption taller than the control.
        { "osc1Mode", ControlKind::linear, 100, 10, 15.0f, 10, { 2, -5, 96, 32 } },
    };
    for (const auto& c : cases)
    {
        auto control = make(c.id, c.suggested);
        // Set before setSize(), whose resize does the layout; the other way round the caption
        // would be measured with the old font size.
        control->labelFontSize = c.fontSize;
        control->setSize(c.width, c.height);
        const auto name = juce::String(c.id) + " " + juce::String(c.width) + "x" + juce::String(c.height);
        EXPECT_EQ(control->labelArea, juce::Rectangle<int>(0, 0, c.width, c.captionHeight)) << name;
        EXPECT_EQ(control->widget->getBounds(), c.widget) << name;
    }
}

TEST_F(ControlFixture, ANewFontSizeLaysTheControlOutAtUnchangedBounds)
{
    // 100x73 holds two caption lines at 15 px but only one at 16 px.
    auto control = make("osc1Coarse", ControlKind::linear);
    control->setLabelFontSize(15.0f);
    control->setSize(100, 73);
    ASSERT_EQ(control->labelArea.getHeight(), 38);

    // Starts from 15 px, so both passes are real changes: 73 - 40 leaves 33, too little for two
    // lines, and 73 - 38 leaves 35, enough again.
    for (const auto& [size, captionHeight] : { std::pair { 16.0f, 24 }, std::pair { 15.0f, 38 } })
    {
        control->setLabelFontSize(size);
        EXPECT_FLOAT_EQ(control->labelFontSize, size);
        // With equal bounds JUCE sends no resize, so setLabelFontSize() has to start the layout
        // itself.
        EXPECT_EQ(control->getBounds(), juce::Rectangle<int>(0, 0, 100, 73)) << size;
        EXPECT_EQ(control->labelArea, juce::Rectangle<int>(0, 0, 100, captionHeight)) << size;
        EXPECT_EQ(control->widget->getY(), captionHeight + 1) << size;
    }
}

TEST_F(ControlFixture, AMissingParameterLeavesOnlyTheCaption)
{
    auto control = make("noSuchParameter", ControlKind::rotary);
    EXPECT_EQ(control->parameter, nullptr);
    EXPECT_EQ(control->widget, nullptr);
    EXPECT_EQ(control->getNumChildComponents(), 0);
    EXPECT_TRUE(control->getTitle().isEmpty());
    control->setSize(100, 80);
    // Called directly to show that it copes with having neither parameter nor widget.
    control->refreshStateText();
    EXPECT_EQ(control->labelArea, juce::Rectangle<int>(0, 0, 100, 38));
    EXPECT_TRUE(osmerin::test::snapshot(*control).isValid());
}
