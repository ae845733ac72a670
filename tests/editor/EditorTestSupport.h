#pragma once

#include "editor/OsmerinEditor.h"
#include "processor/PluginProcessor.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>
#include <vector>

namespace osmerin::test
{

// Runs the message loop of this (the message) thread for a while, so timers,
// async updates and window-system events are delivered.
void pumpMessages(int milliseconds);

// Pumps until the condition holds or the time is up; returns the condition.
bool pumpUntil(const std::function<bool()>& condition, int timeoutMilliseconds = 2000);

// A processor that counts the program changes asked of it.
class CountingProcessor : public OsmerinProcessor
{
public:
    void setCurrentProgram(int index) override
    {
        ++programChangeCalls;
        lastProgramRequested = index;
        OsmerinProcessor::setCurrentProgram(index);
    }

    int programChangeCalls = 0;
    int lastProgramRequested = -1;
};

// A processor with its editor, optionally shown on the desktop where focus,
// showing state and timers are real.
struct EditorHarness
{
    explicit EditorHarness(bool onDesktop = false, int width = 1600, int height = 1200);
    ~EditorHarness();

    void setSize(int width, int height);
    void setParameter(const juce::String& id, float naturalValue);
    float value(const juce::String& id) const;

    std::unique_ptr<CountingProcessor> processor;
    std::unique_ptr<OsmerinEditor> editor;
};

// Any surface alone on the desktop at a given size, for focus tests.
struct DesktopWindow
{
    DesktopWindow(juce::Component& content, int width, int height);
    ~DesktopWindow();
    juce::Component& content;
};

// Every descendant of a component, depth first.
void forEachDescendant(juce::Component& root, const std::function<void(juce::Component&)>& visit);

// The ParameterControls under a component.
std::vector<ParameterControl*> findControls(juce::Component& root);
ParameterControl* findControl(juce::Component& root, const juce::String& parameterId);

// Counts the repaint requests that reach a component: its cached image is
// told about every invalidated area.  The component owns the counter, and
// draws nothing while it has one.
class RepaintCounter : public juce::CachedComponentImage
{
public:
    void paint(juce::Graphics&) override {}
    bool invalidateAll() override;
    bool invalidate(const juce::Rectangle<int>&) override;
    void releaseResources() override {}

    // Whether any repaint since the last reset covered part of the area.
    bool covered(juce::Rectangle<int> area) const;
    void reset();

    int count = 0;
    bool all = false;
    juce::RectangleList<int> areas;
};

RepaintCounter& countRepaints(juce::Component& target);

// Turns the mouse wheel over a component by one notch.
void turnWheel(juce::Component& component, float deltaY = 0.5f);

// A bitmap of a component drawn with all its children.
juce::Image snapshot(juce::Component& component);

// The folder in the build tree where the editor tests leave their pictures.
juce::File artifactFolder();

} // namespace osmerin::test
