#include "EditorTestSupport.h"
#include "X11Helpers.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

extern char** environ;

namespace
{
// The app as a child process with its own HOME, so no real settings are
// touched; its output goes to a log file in that HOME.
class AppProcess
{
public:
    AppProcess(const juce::String& path, const juce::File& home)
    {
        std::vector<std::string> env;
        for (char** e = environ; *e != nullptr; ++e)
        {
            const std::string entry(*e);
            for (const char* name : { "HOME=", "XDG_CONFIG_HOME=", "XDG_DOCUMENTS_DIR=" })
                if (entry.rfind(name, 0) == 0)
                    goto skip;
            env.push_back(entry);
        skip:;
        }
        env.push_back("HOME=" + home.getFullPathName().toStdString());
        env.push_back("XDG_CONFIG_HOME=" + home.getChildFile(".config").getFullPathName().toStdString());

        std::vector<char*> envp;
        for (auto& e : env)
            envp.push_back(e.data());
        envp.push_back(nullptr);

        std::string program = path.toStdString();
        char* argv[] = { program.data(), nullptr };

        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        const auto log = home.getChildFile("app.log").getFullPathName().toStdString();
        posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
        if (posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, envp.data()) != 0)
            pid = -1;
        posix_spawn_file_actions_destroy(&actions);
    }

    ~AppProcess()
    {
        if (pid > 0 && ! exited)
        {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
    }

    // True when the process ended within the time; status is waitpid's.
    bool waitForExit(int milliseconds, int& status)
    {
        const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) milliseconds;
        while (juce::Time::getMillisecondCounter() < end)
        {
            if (waitpid(pid, &status, WNOHANG) == pid)
            {
                exited = true;
                return true;
            }
            juce::Thread::sleep(20);
        }
        return false;
    }

    pid_t pid = -1;
    bool exited = false;
};
} // namespace

TEST(StandaloneApp, OpensItsWindowAndQuitsWithItsStateSaved)
{
#ifndef OSMERIN_STANDALONE_APP
    GTEST_SKIP() << "the standalone app is not built (OSMERIN_BUILD_APP=OFF)";
#else
    const juce::File app(OSMERIN_STANDALONE_APP);
    ASSERT_TRUE(app.existsAsFile()) << app.getFullPathName();

    const auto home = osmerin::test::createUniqueTempFolder("osmerin-app-home");
    ASSERT_TRUE(home.isDirectory());
    struct Cleanup
    {
        juce::File folder;
        ~Cleanup() { folder.deleteRecursively(); }
    } cleanup { home };

    osmerin::test::x11::createWindowManagerAtoms();
    AppProcess process(app.getFullPathName(), home);
    ASSERT_GT(process.pid, 0);

    osmerin::test::x11::WindowInfo window;
    const auto shown = osmerin::test::pumpUntil(
        [&]
        {
            window = osmerin::test::x11::findWindow("Osmerin", process.pid);
            return window.id != 0 && window.viewable;
        },
        20000);
    ASSERT_TRUE(shown) << home.getChildFile("app.log").loadFileAsString();

    // JUCE's own window frame around the 1600x1200 editor: a 4 px border
    // and a 26 px title bar.
    EXPECT_EQ(window.width, 1600 + 2 * 4);
    EXPECT_EQ(window.height, 1200 + 26 + 2 * 4);

    // The editor has drawn its header: the window background at the top of
    // the content, and the rule under the header.
    const int contentX = 4, contentY = 4 + 26;
    unsigned int rgb = 0;
    EXPECT_TRUE(osmerin::test::pumpUntil(
        [&]
        {
            return osmerin::test::x11::readPixel(window.id, contentX + 860, contentY + 4, rgb) && rgb == 0x131211u;
        },
        5000))
        << std::hex << rgb;
    EXPECT_TRUE(osmerin::test::x11::readPixel(window.id, contentX + 860, contentY + 73, rgb));
    EXPECT_EQ(rgb, 0x4b4841u) << std::hex << rgb;

    // A close request that arrives while the app is still settling after
    // start-up can go unanswered, so it is repeated, as a user would click
    // again.
    int status = -1;
    bool quit = false;
    for (int attempt = 0; attempt < 15 && ! quit; ++attempt)
    {
        const auto current = osmerin::test::x11::findWindow("Osmerin", process.pid);
        if (current.id != 0)
            osmerin::test::x11::requestClose(current.id);
        quit = process.waitForExit(1000, status);
    }
    ASSERT_TRUE(quit) << "the app did not quit after its window was closed; its window is "
                      << (osmerin::test::x11::findWindow("Osmerin", process.pid).id != 0 ? "still there" : "gone")
                      << "\n"
                      << home.getChildFile("app.log").loadFileAsString();
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);

    // The host saved the processor's state into its settings file.
    const auto settings = home.getChildFile(".config").getChildFile("Osmerin.settings");
    ASSERT_TRUE(settings.existsAsFile());
    const auto xml = juce::XmlDocument::parse(settings);
    ASSERT_NE(xml, nullptr);
    juce::String filterState;
    for (auto* value : xml->getChildWithTagNameIterator("VALUE"))
        if (value->getStringAttribute("name") == "filterState")
            filterState = value->getStringAttribute("val");
    ASSERT_TRUE(filterState.isNotEmpty()) << "the host wrote no processor state";
    juce::MemoryBlock block;
    ASSERT_TRUE(block.fromBase64Encoding(filterState));

    const auto state = juce::AudioProcessor::getXmlFromBinary(block.getData(), (int) block.getSize());
    ASSERT_NE(state, nullptr);
    EXPECT_EQ(state->getTagName(), "PARAMETERS");
    EXPECT_TRUE(state->hasAttribute("osmerinStateVersion"));
    EXPECT_NE(state->getChildByName("PARAM"), nullptr);
#endif
}
