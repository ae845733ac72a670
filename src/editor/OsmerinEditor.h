#pragma once

#include "editor/BackSurface.h"
#include "editor/DetailSurface.h"
#include "editor/FrontSurface.h"
#include "editor/OsmerinLookAndFeel.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

class OsmerinProcessor;

// The plug-in window: a header with the title, the factory program and
// voice-ceiling selectors and the page caption, over the front, detail and
// back pages, of which one is visible at a time.
class OsmerinEditor : public juce::AudioProcessorEditor, public juce::Timer
{
public:
    explicit OsmerinEditor(OsmerinProcessor& processor);
    ~OsmerinEditor() override;

    void paint(juce::Graphics& g) override;
    void resized() override;
    // Keeps the program selector in step with program changes from elsewhere.
    void timerCallback() override;
    // Tab from the header walks on into the visible page.
    std::unique_ptr<juce::ComponentTraverser> createKeyboardFocusTraverser() override;

    // Read by the editor's tests.
    int getPage() const { return page; }
    juce::String getPageName() const;
    juce::ComboBox& getProgramBox() { return programBox; }
    juce::ComboBox& getVoicesBox() { return voicesBox; }
    juce::Label& getVoicesLabel() { return voicesLabel; }
    FrontSurface& getFrontSurface() { return *frontSurface; }
    DetailSurface& getDetailSurface() { return *detailSurface; }
    BackSurface& getBackSurface() { return *backSurface; }
    juce::Rectangle<int> getHeaderArea() const { return headerArea; }
    juce::Rectangle<int> getTitleArea() const;
    juce::Rectangle<int> getCaptionArea() const;

private:
    bool isCompact() const { return getWidth() < 1280; }
    void showPage(int newPage);

    OsmerinProcessor& processor;
    OsmerinLookAndFeel lookAndFeel;
    juce::ComboBox programBox;
    juce::ComboBox voicesBox;
    juce::Label voicesLabel;
    std::unique_ptr<juce::AudioProcessorValueTreeState::ComboBoxAttachment> voicesAttachment;
    std::unique_ptr<FrontSurface> frontSurface;
    std::unique_ptr<DetailSurface> detailSurface;
    std::unique_ptr<BackSurface> backSurface;
    int page = 0;
    juce::Rectangle<int> headerArea;
    juce::TooltipWindow tooltipWindow;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(OsmerinEditor)
};
