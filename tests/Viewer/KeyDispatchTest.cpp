/*
 * Sends keys to a viewer without a window and checks how they are dispatched to bindings, to an
 * open prompt or to the application. While no prompt is open, the first row of `callBacks` whose
 * key and modifiers match acts, and `keyboardFunc` sees the key as well; while one is open, keys
 * edit its text until Enter passes the text to the binding or Ctrl-C drops it. `Probe` records
 * what arrives on these paths. A screenshot request is kept in `snapshotName` for later idle
 * calls.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "Korrin/Visualization.h"
#include "Korrin/Visualization3D.h"

namespace {

// A visualization that records what reaches it. Driven without a window: `handleKey` with explicit
// modifier bits, `handleIdle` only while no screenshot would be taken.
struct Probe : public Korrin::Viewable<Probe> {
  std::vector<unsigned char> keys;  // what keyboardFunc saw
  std::vector<std::string> texts;   // what the prompt bindings received ("(null)" for none)
  int idles = 0;

  // Rows are appended after the built-in ones and searched in order, so their order here matters.
  // A row given a prompt text opens a prompt first; the others call their function at once, with a
  // null text.
  Probe() {
    callBacks.push_back(KeyboardCallBack(this, 'n', "set number", "Number", Record));
    callBacks.push_back(KeyboardCallBack(this, 'g', "go", Record));
    callBacks.push_back(KeyboardCallBack(this, 'g', "go again", Record));  // never reached: first row wins
    callBacks.push_back(KeyboardCallBack(this, 'k', "with ctrl", RecordCtrl, /*ctrl=*/true));
    callBacks.push_back(KeyboardCallBack(this, 'k', "with alt", RecordAlt, /*ctrl=*/false, /*alt=*/true));
  }
  void keyboardFunc(unsigned char key, int, int) override { keys.push_back(key); }
  void idle() override { ++idles; }

  // Null is recorded as a word of its own, to tell a binding without a prompt from an empty
  // answer.
  static void Record(Probe* p, const char* text) { p->texts.push_back(text ? text : "(null)"); }
  static void RecordCtrl(Probe* p, const char*) { p->texts.push_back("ctrl"); }
  static void RecordAlt(Probe* p, const char*) { p->texts.push_back("alt"); }

  void press(unsigned char key, int modifiers = 0) { handleKey(key, 0, 0, modifiers); }
  void type(const std::string& text) {
    for (char c : text) press(static_cast<unsigned char>(c));
  }
};

struct Probe3D : public Korrin::Viewable3D<Probe3D> {
  void draw() override {}
};

TEST(KeyBindings, BuiltInRowsComeFirstAndTheHelpListsThoseWithDescriptions) {
  Probe probe;
  std::string keys;
  for (const auto& binding : probe.callBacks) keys += binding.key;
  // The literal is split because a hex escape takes in all hex digits that follow: "\x03F" would
  // be one character.
  EXPECT_EQ(keys, std::string("\x1b\x03"
                              "FHIi"
                              "nggkk"));
  std::vector<std::string> labels;
  // Rows with an empty description are skipped: 11 rows give 9 labels, without Escape and Ctrl-C.
  for (std::size_t i = 0; i < probe.callBacks.size(); ++i)
    if (probe.callBacks[i].description[0]) labels.push_back(probe.keyCallBackLabel(i));
  EXPECT_EQ(labels, (std::vector<std::string>{"'F': toggle fps", "'H': toggle help", "'I': toggle info",
                                              "'i': save frame buffer", "'n': set number", "'g': go", "'g': go again",
                                              "'k'+[CTRL]: with ctrl", "'k'+[ALT]: with alt"}));
  EXPECT_STREQ(probe.callBacks[5].prompt, "Ouput image");

  Probe3D probe3D;
  ASSERT_EQ(probe3D.callBacks.size(), 7u);
  EXPECT_EQ(probe3D.keyCallBackLabel(6), "'C': toggle camera");
}

TEST(KeyBindings, InitialStateMatchesAFreshWindow) {
  Probe probe;
  EXPECT_EQ(probe.screenWidth, 512);
  EXPECT_EQ(probe.screenHeight, 512);
  EXPECT_TRUE(probe.showFPS && probe.showHelp && probe.showInfo);
  EXPECT_EQ(probe.promptCallBack, nullptr);
  EXPECT_STREQ(probe.promptString, "");
  EXPECT_EQ(probe.snapshotName, nullptr);
  EXPECT_TRUE(probe.info.empty());
  EXPECT_EQ(probe.font, GLUT_BITMAP_HELVETICA_12);
  EXPECT_EQ(probe.promptFont, GLUT_BITMAP_TIMES_ROMAN_24);
  EXPECT_EQ(Probe::Fonts().size(), 7u);
  EXPECT_EQ(Probe::Fonts()[6].fontName, "Times-Roman 24");
}

TEST(KeyBindings, FirstMatchingRowActsAndEveryKeyReachesKeyboardFunc) {
  Probe probe;
  probe.press('F');
  EXPECT_FALSE(probe.showFPS);
  probe.press('H');
  probe.press('I');
  EXPECT_FALSE(probe.showHelp || probe.showInfo);
  probe.press('F');
  EXPECT_TRUE(probe.showFPS);
  probe.press('g');
  probe.press('#');  // no row
  EXPECT_EQ(probe.texts, std::vector<std::string>{"(null)"}) << "only the first 'g' row";
  EXPECT_EQ(probe.keys, (std::vector<unsigned char>{'F', 'H', 'I', 'F', 'g', '#'}));
}

TEST(KeyBindings, ModifiersMustMatchExactly) {
  Probe probe;
  probe.press('F', GLUT_ACTIVE_CTRL);
  probe.press('F', GLUT_ACTIVE_ALT);
  EXPECT_TRUE(probe.showFPS) << "built-in rows need both modifiers released";
  probe.press('F', GLUT_ACTIVE_SHIFT);
  EXPECT_FALSE(probe.showFPS) << "shift is not compared";
  probe.press('k');
  probe.press('k', GLUT_ACTIVE_CTRL);
  probe.press('k', GLUT_ACTIVE_ALT);
  // Each 'k' row needs the other modifier released, so both together match neither; the key still
  // goes to `keyboardFunc`, the seventh one recorded.
  probe.press('k', GLUT_ACTIVE_CTRL | GLUT_ACTIVE_ALT);
  EXPECT_EQ(probe.texts, (std::vector<std::string>{"ctrl", "alt"}));
  EXPECT_EQ(probe.keys.size(), 7u);
}

TEST(Prompt, OpensWithItsLabelAndTypedKeysDoNotReachKeyboardFunc) {
  Probe probe;
  probe.press('n');
  EXPECT_NE(probe.promptCallBack, nullptr);
  EXPECT_STREQ(probe.promptString, "Number: ");
  // "Number" and ": " make 8 characters; the answer handed over starts after them.
  EXPECT_EQ(probe.promptLength, 8);
  probe.type("42 x");
  probe.press(8);  // Backspace
  EXPECT_STREQ(probe.promptString, "Number: 42 ");
  probe.press('F');  // typed, not the binding
  EXPECT_TRUE(probe.showFPS);
  probe.press(13);
  EXPECT_EQ(probe.texts, std::vector<std::string>{"42 F"});
  EXPECT_EQ(probe.promptCallBack, nullptr);
  EXPECT_STREQ(probe.promptString, "");
  EXPECT_EQ(probe.promptLength, 0);
  EXPECT_EQ(probe.keys, std::vector<unsigned char>{'n'}) << "only the key that opened the prompt";
}

TEST(Prompt, EditingKeysAtTheEdges) {
  Probe probe;
  probe.press('n');
  for (int i = 0; i < 5; ++i) probe.press(8);
  EXPECT_STREQ(probe.promptString, "Number: ") << "Backspace never eats the label";
  probe.press(27);  // ESC does nothing while a prompt is open (the process goes on)
  probe.press(9);   // nor does any other non-printable key
  probe.press(200);
  EXPECT_STREQ(probe.promptString, "Number: ");
  EXPECT_NE(probe.promptCallBack, nullptr);
  probe.press(13);  // Enter with nothing typed passes ""
  EXPECT_EQ(probe.texts, std::vector<std::string>{""});

  probe.press('n');
  probe.type("7");
  probe.press(3);  // Ctrl-C closes without calling
  EXPECT_EQ(probe.promptCallBack, nullptr);
  EXPECT_STREQ(probe.promptString, "");
  EXPECT_EQ(probe.texts.size(), 1u);
}

TEST(Prompt, FullPromptIgnoresFurtherCharactersAndTextsWithPercentStayLiteral) {
  Probe probe;
  probe.press('n');
  probe.type(std::string(1100, '%'));
  EXPECT_EQ(std::strlen(probe.promptString), 1023u);
  // The array holds 1023 characters and a terminator: 8 of label and 1015 typed. Backspace frees
  // one place, which the first '%' of the next text takes; "s%n" is dropped.
  probe.press(8);
  probe.type("%s%n");
  EXPECT_EQ(std::strlen(probe.promptString), 1023u);
  probe.press(13);
  ASSERT_EQ(probe.texts.size(), 1u);
  // 1014 + 1 percent signs; used as a format string they would not come back unchanged.
  EXPECT_EQ(probe.texts[0], std::string(1023 - 8 - 1, '%') + "%");
}

TEST(Prompt, LongBindingTextsAreCutToTheirArrays) {
  Probe probe;
  const std::string huge(3000, 'x');
  probe.callBacks.push_back(Probe::KeyboardCallBack(&probe, 'L', huge.c_str(), huge.c_str(), Probe::Record));
  EXPECT_EQ(std::strlen(probe.callBacks.back().prompt), 1023u);
  EXPECT_EQ(std::strlen(probe.callBacks.back().description), 1023u);
  // The label alone fills the array, so typed characters are dropped and Enter passes an empty
  // text.
  probe.press('L');
  EXPECT_EQ(std::strlen(probe.promptString), 1023u);
  probe.type("abc");  // no room left
  probe.press(13);
  EXPECT_EQ(probe.texts, std::vector<std::string>{""});
}

TEST(Screenshot, RequestWaitsOneIdleCallAndASecondRequestReplacesTheFirst) {
  Probe probe;
  probe.press('i');
  probe.type("first.png");
  probe.press(13);
  ASSERT_NE(probe.snapshotName, nullptr);
  EXPECT_STREQ(probe.snapshotName, "first.png");
  EXPECT_TRUE(probe.flushImage);
  probe.press('i');
  probe.type("second.png");
  probe.press(13);
  EXPECT_STREQ(probe.snapshotName, "second.png");
  // One call only: it clears `flushImage` and keeps the name. A second would take the screenshot,
  // which needs a window.
  probe.handleIdle();
  EXPECT_FALSE(probe.flushImage);
  EXPECT_EQ(probe.idles, 0) << "the application's idle is skipped on the flushing call";
  EXPECT_STREQ(probe.snapshotName, "second.png") << "still pending: taken on the next idle call";

  Probe empty;  // Enter with no name: a pending request for "" (which names no writer)
  empty.press('i');
  empty.press(13);
  ASSERT_NE(empty.snapshotName, nullptr);
  EXPECT_STREQ(empty.snapshotName, "");
  Probe::SaveFrameBufferCallBack(&empty, nullptr);
  EXPECT_STREQ(empty.snapshotName, "") << "a null text changes nothing";

  // Without a request each idle call reaches the application.
  Probe idle;
  idle.handleIdle();
  idle.handleIdle();
  EXPECT_EQ(idle.idles, 2);
}

TEST(KeyBindingsDeathTest, EscapeRunsTheQuitFunctionAndCtrlCDoesNot) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Escape ends the process, so the key is pressed in a child; the text on stderr shows that
  // `quitFunction` ran before the exit.
  EXPECT_EXIT(
      {
        Probe probe;
        probe.quitFunction = [] { std::fprintf(stderr, "quitting\n"); };
        probe.press(27);
      },
      ::testing::ExitedWithCode(0), "quitting");
  // Ctrl-C closes an open prompt and otherwise ends the process. The pattern is anchored at both
  // ends, so stderr must hold this line alone: "quitting" would mean the quit function ran, "still
  // running" that the second Ctrl-C did not end it.
  EXPECT_EXIT(
      {
        Probe probe;
        probe.quitFunction = [] { std::fprintf(stderr, "quitting\n"); };
        probe.press('n');
        probe.press(3);  // closes the prompt
        std::fprintf(stderr, "prompt closed\n");
        probe.press(3);  // ends the process
        std::fprintf(stderr, "still running\n");
      },
      ::testing::ExitedWithCode(0), "^prompt closed\n$");
}

}  // namespace
