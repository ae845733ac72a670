/*
 * Gives the editor tests a running JUCE GUI and the means to use it. A global test environment
 * starts JUCE before the first test; helpers then pump messages, show components, search component
 * trees, count repaints and take pictures. The tests run on the thread that also dispatches
 * messages, so timers and window events are handled while a test pumps. Showing a component relies
 * on that pumping to wait for mapping and focus.
 */
#include "EditorTestSupport.h"

#include "X11Helpers.h"

#include <gtest/gtest.h>

#include <cstdlib>

// JUCE 7 builds without modal loops, so runDispatchLoopUntil does not exist;
// this is the step it would repeat (defined in JUCE's Linux event loop).
namespace juce
{
bool dispatchNextMessageOnSystemQueue(bool returnIfNoPendingMessages);
}

namespace osmerin::test
{
namespace
{
class JuceGuiEnvironment : public ::testing::Environment
{
public:
    void SetUp() override
    {
        // A failed ASSERT returns from SetUp, so JUCE is not started without a display.
        ASSERT_NE(std::getenv("DISPLAY"), nullptr)
            << "the editor tests need an X display; scripts/test.sh runs them under Xvfb";
        x11::ignoreProtocolErrors();
        gui = std::make_unique<juce::ScopedJuceInitialiser_GUI>();
    }

    // Shuts JUCE down after the last test, without leaving it to static destruction.
    void TearDown() override { gui.reset(); }

private:
    std::unique_ptr<juce::ScopedJuceInitialiser_GUI> gui;
};

// Runs during static initialisation, so the environment is registered before the tests start.
// GoogleTest takes ownership of the object, so nothing here deletes it.
[[maybe_unused]] auto* const environment = ::testing::AddGlobalTestEnvironment(new JuceGuiEnvironment);
} // namespace

// The queue is emptied at least once, even for 0 ms. The deadline is checked between passes, and
// the 1 ms sleep avoids a busy loop while timers come due.
void pumpMessages(int milliseconds)
{
    const auto end = juce::Time::getMillisecondCounterHiRes() + milliseconds;
    do
    {
        while (juce::dispatchNextMessageOnSystemQueue(true))
        {
        }
        juce::Thread::sleep(1);
    } while (juce::Time::getMillisecondCounterHiRes() < end);
}

// The condition is tested before the clock, so one that already holds succeeds without pumping,
// even with a timeout of 0. Pumping in 5 ms slices keeps the retests frequent.
bool pumpUntil(const std::function<bool()>& condition, int timeoutMilliseconds)
{
    const auto end = juce::Time::getMillisecondCounterHiRes() + timeoutMilliseconds;
    while (! condition())
    {
        if (juce::Time::getMillisecondCounterHiRes() >= end)
            return false;
        pumpMessages(5);
    }
    return true;
}

namespace
{
void showOnDesktop(juce::Component& component)
{
    // Without a title bar JUCE would strip decorations through window-manager
    // atoms that a bare X server may only half know.
    component.addToDesktop(juce::ComponentPeer::windowHasTitleBar | juce::ComponentPeer::windowAppearsOnTaskbar);
    component.setVisible(true);
    component.toFront(true);
    // The window must be mapped before it can take the keyboard focus.
    pumpUntil([&] { return component.getPeer() != nullptr && component.isShowing(); });
    pumpMessages(50);
    component.grabKeyboardFocus();
    // The result is ignored, so a test that depends on focus has to check it itself.
    pumpUntil([&] { return component.getPeer()->isFocused(); }, 1000);
}
} // namespace

EditorHarness::EditorHarness(bool onDesktop, int width, int height)
    : processor(std::make_unique<CountingProcessor>())
{
    editor.reset(dynamic_cast<OsmerinEditor*>(processor->createEditor()));
    if (width != 1600 || height != 1200)
        editor->setSize(width, height);
    if (onDesktop)
        showOnDesktop(*editor);
}

EditorHarness::~EditorHarness()
{
    if (editor != nullptr && editor->isOnDesktop())
        editor->removeFromDesktop();
    // The editor refers to its processor, so it has to be destroyed first.
    editor.reset();
    processor.reset();
}

void EditorHarness::setSize(int width, int height)
{
    editor->setSize(width, height);
}

void EditorHarness::setParameter(const juce::String& id, float naturalValue)
{
    auto* parameter = processor->parameters.getParameter(id);
    if (parameter == nullptr)
    {
        ADD_FAILURE() << "no parameter " << id;
        return;
    }
    parameter->setValueNotifyingHost(parameter->convertTo0to1(naturalValue));
}

float EditorHarness::value(const juce::String& id) const
{
    // The raw value is in the parameter's own units, not 0..1; -12345 marks an unknown id.
    auto* raw = processor->parameters.getRawParameterValue(id);
    return raw != nullptr ? raw->load() : -12345.0f;
}

DesktopWindow::DesktopWindow(juce::Component& c, int width, int height) : content(c)
{
    content.setSize(width, height);
    showOnDesktop(content);
}

// The component is only borrowed, so it has to outlive this object.
DesktopWindow::~DesktopWindow()
{
    content.removeFromDesktop();
}

// A parent is visited before its children, and the root itself is not visited. The visitor must
// not add or remove children, because the loop walks the live child list.
void forEachDescendant(juce::Component& root, const std::function<void(juce::Component&)>& visit)
{
    for (auto* child : root.getChildren())
    {
        visit(*child);
        forEachDescendant(*child, visit);
    }
}

std::vector<ParameterControl*> findControls(juce::Component& root)
{
    std::vector<ParameterControl*> found;
    forEachDescendant(root,
                      [&](juce::Component& c)
                      {
                          if (auto* control = dynamic_cast<ParameterControl*>(&c))
                              found.push_back(control);
                      });
    return found;
}

ParameterControl* findControl(juce::Component& root, const juce::String& parameterId)
{
    for (auto* control : findControls(root))
        if (control->parameterId == parameterId)
            return control;
    return nullptr;
}

RepaintCounter& countRepaints(juce::Component& target)
{
    auto* counter = new RepaintCounter();
    target.setCachedComponentImage(counter);
    // Drops anything counted while the counter was being installed.
    counter->reset();
    return *counter;
}

bool RepaintCounter::invalidateAll()
{
    ++count;
    all = true;
    // Returning true lets the repaint continue to the parents as usual.
    return true;
}

bool RepaintCounter::invalidate(const juce::Rectangle<int>& area)
{
    ++count;
    areas.add(area);
    return true;
}

bool RepaintCounter::covered(juce::Rectangle<int> area) const
{
    return all || areas.intersects(area);
}

void RepaintCounter::reset()
{
    count = 0;
    all = false;
    areas.clear();
}

void turnWheel(juce::Component& component, float deltaY)
{
    const auto centre = component.getLocalBounds().getCentre().toFloat();
    const auto now = juce::Time::getCurrentTime();
    // The event is built by hand, with the pointer at the centre, and handed straight to the
    // component, bypassing JUCE's hit testing and message queue.
    const juce::MouseEvent event(juce::Desktop::getInstance().getMainMouseSource(), centre, {}, 0.0f, 0.0f,
                                 0.0f, 0.0f, 0.0f, &component, &component, now, centre, now, 0, false);
    juce::MouseWheelDetails wheel;
    wheel.deltaX = 0.0f;
    wheel.deltaY = deltaY;
    wheel.isReversed = false;
    wheel.isSmooth = false;
    wheel.isInertial = false;
    component.mouseWheelMove(event, wheel);
}

juce::Image snapshot(juce::Component& component)
{
    return component.createComponentSnapshot(component.getLocalBounds(), true, 1.0f);
}

juce::File artifactFolder()
{
    // The test binary lives in <build>/tests/.
    auto folder = juce::File::getSpecialLocation(juce::File::currentExecutableFile)
                      .getParentDirectory()
                      .getParentDirectory()
                      .getChildFile("test-artifacts")
                      .getChildFile("editor");
    folder.createDirectory();
    return folder;
}

} // namespace osmerin::test
