/*
 * Builds a captioned control for one parameter and keeps the two in step. The constructor looks
 * the parameter up, picks a button, a combo box or a slider for it, and ties them with a JUCE
 * attachment, which carries changes both ways. resized divides the height between caption and
 * widget and stores the caption strip that paint then draws. An unknown parameter id leaves a
 * control with a caption and no widget, so later methods check for null.
 */
#include "editor/ParameterControl.h"

#include "editor/OsmerinLookAndFeel.h"
#include "processor/PluginProcessor.h"

using osmerin::production::ControlKind;

namespace
{
// The greatest height a widget of each kind is given; resized centres it in any space left over.
int widgetHeightFor(ControlKind kind)
{
    switch (kind)
    {
        case ControlKind::rotary: return 108;
        case ControlKind::linear: return 72;
        case ControlKind::stepped:
        case ControlKind::twoState: return 44;
    }
    // Reached just for a value outside the enumerators, which an enum can still hold.
    return 44;
}

void describe(juce::Component& widget, const juce::String& title, const juce::String& description,
              const juce::String& tooltip)
{
    widget.setTitle(title);
    widget.setDescription(description);
    // Component has no tooltip setter of its own; the buttons, boxes and sliders made here inherit
    // it from this second base class.
    if (auto* client = dynamic_cast<juce::SettableTooltipClient*>(&widget))
        client->setTooltip(tooltip);
    widget.setWantsKeyboardFocus(true);
}
} // namespace

ParameterControl::ParameterControl(OsmerinProcessor& owner, const juce::String& id,
                                   const juce::String& caption, ControlKind suggestedKind,
                                   juce::Colour backgroundColour, juce::Colour inkColour)
    : processor(owner),
      parameterId(id),
      label(caption),
      background(backgroundColour),
      ink(inkColour),
      kind(suggestedKind)
{
    parameter = processor.parameters.getParameter(parameterId);
    if (parameter == nullptr)
        return;

    // Null means the parameter has no table of steps. The result is used further down, after the
    // bool and choice types have been ruled out.
    steppedChoice = osmerin::production::findSteppedChoice(parameterId.toRawUTF8());

    const juce::String name = parameter->getName(128);
    setTitle(name);
    // Groups the widget under this control for screen readers. It does not confine the Tab key,
    // which would take keyboardFocusContainer.
    setFocusContainerType(juce::Component::FocusContainerType::focusContainer);

    // contrasting moves a colour away from its own brightness, so the field stands out on light
    // and dark backgrounds alike.
    const auto field = background.contrasting(0.18f);
    const auto fieldText = field.contrasting(0.78f);
    const auto edge = ink.withAlpha(static_cast<juce::uint8>(0x73));

    auto& tree = processor.parameters;

    if (dynamic_cast<juce::AudioParameterBool*>(parameter) != nullptr)
    {
        kind = ControlKind::twoState;
        auto button = std::make_unique<juce::TextButton>();
        // The attachment passes on the button's toggle state, so without this a click would leave
        // the parameter unchanged.
        button->setClickingTogglesState(true);
        describe(*button, name, "Two-state control; the current state is written on the button",
                 name + ": click to switch state");
        button->setColour(juce::TextButton::buttonColourId, field);
        // Both states share their colours; the text from refreshStateText is what tells them
        // apart.
        button->setColour(juce::TextButton::buttonOnColourId, field);
        button->setColour(juce::TextButton::textColourOffId, fieldText);
        button->setColour(juce::TextButton::textColourOnId, fieldText);
        addAndMakeVisible(*button);
        buttonAttachment = std::make_unique<juce::AudioProcessorValueTreeState::ButtonAttachment>(
            tree, parameter->paramID, *button);
        widget = std::move(button);
        // The button attachment updates the toggle state but not the text, so a second attachment
        // rewrites it on each parameter change. It sends no initial value by itself, hence the
        // direct call below.
        stateWatcher = std::make_unique<juce::ParameterAttachment>(
            *parameter, [this](float) { refreshStateText(); }, nullptr);
        refreshStateText();
        return;
    }

    const auto makeBox = [&](const juce::String& description)
    {
        auto box = std::make_unique<juce::ComboBox>();
        describe(*box, name, description, name + ": click to choose a value");
        box->setScrollWheelEnabled(false);
        box->setColour(juce::ComboBox::backgroundColourId, field);
        box->setColour(juce::ComboBox::textColourId, fieldText);
        box->setColour(juce::ComboBox::outlineColourId, edge);
        box->setColour(juce::ComboBox::arrowColourId, fieldText);
        return box;
    };

    if (auto* choice = dynamic_cast<juce::AudioParameterChoice*>(parameter))
    {
        kind = ControlKind::stepped;
        auto box = makeBox("Choice parameter");
        // Item ids start at 1 because a combo box uses 0 for no selection. The items must be in
        // place before the attachment is made, as it turns the value into an index by their
        // number.
        box->addItemList(choice->choices, 1);
        addAndMakeVisible(*box);
        comboBoxAttachment = std::make_unique<juce::AudioProcessorValueTreeState::ComboBoxAttachment>(
            tree, parameter->paramID, *box);
        widget = std::move(box);
        return;
    }

    if (steppedChoice != nullptr)
    {
        kind = ControlKind::stepped;
        auto box = makeBox("Stepped parameter presented as its discrete choices");
        // The attachment spreads the items evenly over the normalised range: with five items, 0.5
        // selects index 2. The labels must therefore follow the order of the parameter's steps.
        for (int k = 0; k < steppedChoice->count; ++k)
            box->addItem(juce::String(juce::CharPointer_UTF8(steppedChoice->labels[k])), k + 1);
        addAndMakeVisible(*box);
        comboBoxAttachment = std::make_unique<juce::AudioProcessorValueTreeState::ComboBoxAttachment>(
            tree, parameterId, *box);
        widget = std::move(box);
        return;
    }

    // Any other suggestion becomes rotary. kind has to match the widget really made, since resized
    // takes the height from it.
    if (kind != ControlKind::linear)
        kind = ControlKind::rotary;
    auto slider = std::make_unique<juce::Slider>(kind == ControlKind::linear
                                                     ? juce::Slider::LinearHorizontal
                                                     : juce::Slider::RotaryHorizontalVerticalDrag,
                                                 juce::Slider::TextBoxBelow);
    slider->setTextBoxStyle(juce::Slider::TextBoxBelow, false, 76, 28);
    slider->setScrollWheelEnabled(false);
    describe(*slider, name, "Continuous parameter with a typed value",
             name + ": drag to adjust, or double-click the value to type it exactly");
    slider->setColour(juce::Slider::textBoxTextColourId, fieldText);
    slider->setColour(juce::Slider::textBoxBackgroundColourId, field);
    slider->setColour(juce::Slider::textBoxOutlineColourId, edge);
    slider->setColour(juce::Slider::rotarySliderOutlineColourId, edge);
    // The editor's look-and-feel draws the linear fill and thumb in this colour as well.
    slider->setColour(juce::Slider::rotarySliderFillColourId, ink);
    slider->setColour(juce::Slider::thumbColourId, ink);
    slider->setColour(juce::Slider::trackColourId, edge);
    addAndMakeVisible(*slider);
    sliderAttachment = std::make_unique<juce::AudioProcessorValueTreeState::SliderAttachment>(
        tree, parameterId, *slider);
    widget = std::move(slider);
}

ParameterControl::~ParameterControl()
{
    // The attachments refer to the widget and unregister from it as they go, so they must be
    // destroyed while it still exists.
    stateWatcher.reset();
    sliderAttachment.reset();
    comboBoxAttachment.reset();
    buttonAttachment.reset();
}

void ParameterControl::refreshStateText()
{
    auto* button = dynamic_cast<juce::TextButton*>(widget.get());
    if (button == nullptr || parameter == nullptr)
        return;

    const bool bypassPair = parameterId.containsIgnoreCase("Bypass");
    // A two-state value is 0 or 1. At 1, an id containing "Bypass" in any letter case reads
    // BYPASSED and other ids read ON.
    const bool on = parameter->getValue() >= 0.5f;
    const char* text = bypassPair ? (on ? "BYPASSED" : "ACTIVE") : (on ? "ON" : "OFF");
    button->setButtonText(text);
}

void ParameterControl::setLabelFontSize(float size)
{
    if (size != labelFontSize)
    {
        labelFontSize = size;
        resized();
    }
    repaint();
}

void ParameterControl::resized()
{
    const int w = getWidth();
    const int h = getHeight();
    const int f = juce::roundToInt(labelFontSize);

    // Two caption lines are used if 34 pixels remain: the smallest widget, 32, and 2 of margin. At
    // a font size of 15 two lines take 38, so a height of 72 gets them and 71 falls back to one
    // line of 23.
    const int twoLines = 2 * f + 8;
    const int captionHeight = juce::jmin(h, h - twoLines >= 34 ? twoLines : f + 8);
    labelArea = { 0, 0, w, captionHeight };

    if (widget == nullptr)
        return;

    // For a height of 100 at font size 15, a is 60; a combo box takes 44 of it and starts at 38 +
    // 1 + 8 = 47.
    const int a = juce::jmax(0, h - captionHeight - 2);
    const int widgetHeight = juce::jmax(32, juce::jmin(a, widgetHeightFor(kind)));
    widget->setBounds(2, captionHeight + 1 + (a - widgetHeight) / 2, juce::jmax(0, w - 4),
                      widgetHeight);
}

void ParameterControl::paint(juce::Graphics& g)
{
    const int f = juce::roundToInt(labelFontSize);
    // Recovers the line count from the strip's height, so this formula must stay the same as
    // twoLines in resized.
    const int lines = labelArea.getHeight() >= 2 * f + 8 ? 2 : 1;
    g.setColour(ink);
    g.setFont(OsmerinLookAndFeel::labelFont(labelFontSize, true));
    g.drawFittedText(label, labelArea.getX() + 3, labelArea.getY() + 1,
                     juce::jmax(0, labelArea.getWidth() - 6),
                     juce::jmax(0, labelArea.getHeight() - 2), juce::Justification::centredLeft,
                     lines, 0.5f);
}
