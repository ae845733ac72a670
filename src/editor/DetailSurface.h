#pragma once

#include "editor/LayoutTables.h"
#include "editor/ParameterControl.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <functional>
#include <memory>
#include <vector>

class OsmerinProcessor;

// Page 1: the per-module workspace.  A module, submodule and group navigator
// selects one group of kDetail controls at a time; a read-only box repeats
// the front-page values of the same submodule.
class DetailSurface : public juce::Component
{
public:
    struct Entry
    {
        std::unique_ptr<ParameterControl> control;
        int module = 0;
        juce::String submodule;
        juce::String group;
        osmerin::production::ControlKind kind = osmerin::production::ControlKind::rotary;
        juce::String conditionParam;
        juce::RangedAudioParameter* condition = nullptr; // found once, from conditionParam
        int conditionValue = -1;
        bool showWhenEqual = true;
    };

    DetailSurface(OsmerinProcessor& processor, std::function<void()> onReturnToFront,
                  std::function<void()> onOpenBack);
    ~DetailSurface() override;

    void selectModule(int module);
    juce::StringArray submodulesFor(int module) const;
    juce::StringArray groupsFor(const juce::String& submodule) const;
    void rebuildNavigation();
    void applyVisibility() const;
    void restoreFocusOwner();

    void paint(juce::Graphics& g) override;
    void resized() override;

    // Read by the editor's tests and by nothing else.
    int getSelectedModule() const { return selectedModule; }
    const juce::String& getSelectedSubmodule() const { return selectedSubmodule; }
    const juce::String& getSelectedGroup() const { return selectedGroup; }
    const juce::String& getFocusOwnerId() const { return focusOwnerId; }
    const std::vector<Entry>& getEntries() const { return entries; }
    juce::TextButton* getModuleButton(int module) const { return moduleButtons[(size_t) module].get(); }
    const std::vector<std::unique_ptr<juce::TextButton>>& getSubmoduleButtons() const { return submoduleButtons; }
    const std::vector<std::unique_ptr<juce::TextButton>>& getGroupButtons() const { return groupButtons; }
    juce::TextButton& getReturnButton() const { return *returnButton; }
    juce::TextButton& getOpenBackButton() const { return *openBackButton; }
    juce::Rectangle<int> getNavigationArea() const { return navigationArea; }
    juce::Rectangle<int> getContentArea() const { return contentArea; }
    juce::Rectangle<int> getContentTitleArea() const { return contentTitleArea; }
    juce::Rectangle<int> getContextArea() const { return contextArea; }
    juce::Rectangle<int> getBreadcrumbArea() const { return breadcrumbArea; }
    juce::Rectangle<int> getNavigationTitleArea() const { return navigationTitleArea; }
    juce::String buildContextText() const;
    juce::String getBreadcrumbText() const;

private:
    bool isCompact() const { return getWidth() < 1280; }
    void clickSubmodule(const juce::String& name);
    void clickGroup(const juce::String& name);
    void leavePage(const std::function<void()>& callback);
    void collectContextParameters();
    static juce::Rectangle<int> layoutButtonGrid(int preferredRowHeight,
                                                 const std::vector<std::unique_ptr<juce::TextButton>>& buttons,
                                                 juce::Rectangle<int> area);

    OsmerinProcessor& processor;
    std::function<void()> onReturnToFront, onOpenBack;
    std::vector<Entry> entries;
    std::array<std::unique_ptr<juce::TextButton>, osmerin::production::kNumModules> moduleButtons;
    std::vector<std::unique_ptr<juce::TextButton>> submoduleButtons, groupButtons;
    std::unique_ptr<juce::TextButton> returnButton, openBackButton;
    std::vector<std::unique_ptr<juce::ParameterAttachment>> conditionWatchers;
    // The front controls the context box repeats, collected when the selection
    // changes; the box reads their values at every paint.
    std::vector<juce::RangedAudioParameter*> contextParameters;
    int selectedModule = 0;
    juce::String selectedSubmodule, selectedGroup;
    juce::String focusOwnerId;
    juce::Rectangle<int> navigationArea, contentArea, contentTitleArea, contextArea, breadcrumbArea,
        navigationTitleArea;

    // Navigation buttons replaced while one of them may still be inside its
    // own click handler; they are deleted from the message loop afterwards.
    std::vector<std::unique_ptr<juce::TextButton>> retiredButtons;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(DetailSurface)
};
