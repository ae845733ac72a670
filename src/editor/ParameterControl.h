#pragma once

#include "editor/LayoutTables.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

class OsmerinProcessor;

// The one widget type of the front and detail pages: a caption over one
// framework widget bound to one parameter.  The parameter's type decides the
// widget before the suggested kind does.
class ParameterControl : public juce::Component
{
public:
    ParameterControl(OsmerinProcessor& processor, const juce::String& parameterId,
                     const juce::String& caption, osmerin::production::ControlKind suggestedKind,
                     juce::Colour background, juce::Colour ink);
    ~ParameterControl() override;

    // Rewrites a two-state button's text from the parameter's current value.
    void refreshStateText();

    // The caption strip's height follows the font size, so a new size lays
    // the control out again even when its bounds stay the same.
    void setLabelFontSize(float size);

    void paint(juce::Graphics& g) override;
    void resized() override;

    OsmerinProcessor& processor;
    const juce::String parameterId;
    const juce::String label;
    const juce::Colour background;
    const juce::Colour ink;
    osmerin::production::ControlKind kind;
    const osmerin::production::SteppedChoice* steppedChoice = nullptr;
    juce::RangedAudioParameter* parameter = nullptr;
    std::unique_ptr<juce::Component> widget;
    juce::Rectangle<int> labelArea;
    float labelFontSize = 15.0f; // the owning page sets it when it lays the control out

private:
    std::unique_ptr<juce::AudioProcessorValueTreeState::SliderAttachment> sliderAttachment;
    std::unique_ptr<juce::AudioProcessorValueTreeState::ComboBoxAttachment> comboBoxAttachment;
    std::unique_ptr<juce::AudioProcessorValueTreeState::ButtonAttachment> buttonAttachment;
    std::unique_ptr<juce::ParameterAttachment> stateWatcher;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(ParameterControl)
};
