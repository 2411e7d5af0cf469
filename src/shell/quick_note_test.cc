/*
 * Drives run_writer against the fake toolkit, with page_script playing the part of the loaded
 * page. A script has to get its windows destroyed, directly or through the bridge, or the event
 * loop would not end. The last test needs no toolkit and checks the X11 choice as a table of
 * environment values.
 */
#include "shell/quick_note.h"

#include <gtest/gtest.h>

#include <chrono>

#include "shell/fake_toolkit.h"

namespace mosslet {
namespace {

using Clock = std::chrono::steady_clock;

TEST(QuickNoteTest, WindowShowsTheWritePageWithTheBridge) {
  FakeWindowToolkit toolkit;
  // Destroying the only window lets run_writer return without using the bridge.
  toolkit.page_script = [](FakeWindowToolkit& tk) { tk.destroy_window(tk.windows().at(0)); };
  EXPECT_EQ(run_writer(toolkit, "http://127.0.0.1:8124/write"), 0);

  const auto created = toolkit.created();
  ASSERT_EQ(created.size(), 1u);
  const auto& window = created.begin()->second;
  EXPECT_EQ(window.desc.title, "Mosslet.md");
  EXPECT_EQ(window.desc.url, "http://127.0.0.1:8124/write");
  EXPECT_EQ(window.desc.width, 520);
  EXPECT_EQ(window.desc.height, 680);
  EXPECT_TRUE(window.desc.resizable);
  EXPECT_TRUE(window.desc.always_on_top);
  EXPECT_EQ(window.bridge.name, "mossletBridge");
  // Exactly one method, so the page is offered nothing beyond close().
  ASSERT_EQ(window.bridge.methods.size(), 1u);
  EXPECT_EQ(window.bridge.methods.count("close"), 1u);
}

TEST(QuickNoteTest, CloseReturnsAtOnceAndEndsTheLoopAfterAShortWait) {
  FakeWindowToolkit toolkit;
  bool open_after_call = false;
  Clock::time_point called;
  toolkit.page_script = [&](FakeWindowToolkit& tk) {
    called = Clock::now();
    tk.call_bridge(tk.windows().at(0), "close");
    // Still one window right after the call shows that close() did not destroy it on the caller's
    // own stack.
    open_after_call = tk.windows().size() == 1;
  };
  EXPECT_EQ(run_writer(toolkit, "http://127.0.0.1:8124/write"), 0);
  // Measured from just before the call until run_writer has returned, so the span includes the
  // closer thread's whole 100 ms sleep.
  EXPECT_GE(Clock::now() - called, std::chrono::milliseconds(100));
  EXPECT_TRUE(open_after_call);
  EXPECT_TRUE(toolkit.windows().empty());
}

TEST(QuickNoteTest, CloseDestroysEveryWindowOfTheProcess) {
  FakeWindowToolkit toolkit;
  toolkit.page_script = [](FakeWindowToolkit& tk) {
    // The second window gets an empty bridge, so it can only go away through the first window's
    // close(). The fake's created() still counts both after they are destroyed.
    tk.create_window(writer_window_spec("http://127.0.0.1:8124/write"), ScriptBridge{});
    tk.call_bridge(tk.windows().at(0), "close");
  };
  EXPECT_EQ(run_writer(toolkit, "http://127.0.0.1:8124/write"), 0);
  EXPECT_TRUE(toolkit.windows().empty());
  EXPECT_EQ(toolkit.created().size(), 2u);
}

// Two calls start two closer threads with nearly equal waits. Whichever comes later finds no
// windows or ids already gone, and destroy_window ignores the latter.
TEST(QuickNoteTest, CloseTwiceLeavesNoWindowAndNoError) {
  FakeWindowToolkit toolkit;
  toolkit.page_script = [](FakeWindowToolkit& tk) {
    const WindowId window = tk.windows().at(0);
    tk.call_bridge(window, "close");
    tk.call_bridge(window, "close");
  };
  EXPECT_EQ(run_writer(toolkit, "http://127.0.0.1:8124/write"), 0);
  EXPECT_TRUE(toolkit.windows().empty());
}

TEST(QuickNoteTest, WindowUsesX11OnlyUnderWaylandWithAnXDisplay) {
  struct Case {
    const char* wayland;
    const char* display;
    const char* backend;
    bool x11;
  };
  // Empty strings stand beside null ones because both must count as unset: an empty backend still
  // allows X11, while an empty display rules it out.
  const Case cases[] = {
      {"wayland-0", ":0", nullptr, true},
      {"wayland-0", ":0", "", true},
      {"wayland-0", nullptr, nullptr, false},  // no X display to go to
      {"wayland-0", "", nullptr, false},
      {nullptr, ":0", nullptr, false},         // an X session already
      {"", ":0", nullptr, false},
      {"wayland-0", ":0", "wayland", false},   // the user's choice
      {"wayland-0", ":0", "x11", false},
  };
  for (const Case& c : cases) {
    // Null pointers are replaced before the text is built, since a std::string must not be
    // constructed from null.
    SCOPED_TRACE(std::string(c.wayland ? c.wayland : "(unset)") + " " + (c.display ? c.display : "(unset)") +
                 " " + (c.backend ? c.backend : "(unset)"));
    EXPECT_EQ(writer_needs_x11(c.wayland, c.display, c.backend), c.x11);
  }
}

}  // namespace
}  // namespace mosslet
