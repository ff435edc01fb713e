// Controls: their initial values, default drawing and the focus loop.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "console/src/tests/headless_screen.h"
#include "console/src/tovicontl.h"

namespace tovicontl_control_test {

// What the handlers of a dialog saw.
std::vector<std::string> g_events;

// Each handler logs its own word and the control's text at the moment of the call, so an event
// shows which control was reached and what it then held.
void OnEnter(TOVI_CONTROL* c) { g_events.push_back("enter:" + std::string(c->Text)); }
void OnEscape(TOVI_CONTROL* c) { g_events.push_back("escape:" + std::string(c->Text)); }
// The key code is logged as a decimal number; the tests below see 8 for F2, 11 for F5, 17 for
// Home, 19 for Page Down and 20 for Page Up.
void OnKey(TOVI_CONTROL* c, std::uint8_t code) {
  g_events.push_back("key:" + std::string(c->Text) + ":" + std::to_string(code));
}
// A leave handler that refuses to let the focus go.
void KeepFocus(TOVI_CONTROL* c) {
  // Setting Focused back to TRUE is how a leave handler tells the loop that the focus stays. The
  // loop then neither moves on nor calls the enter, escape or function-key handler.
  c->Focused = TRUE;
  g_events.push_back("kept:" + std::string(c->Text));
}

// Fixture for the control tests. The handlers are plain function pointers without a context
// argument, so they report through the global g_events, which SetUp empties to keep one test's
// events out of the next.
class ControlTest : public HeadlessScreenTest {
 protected:
  void SetUp() override {
    HeadlessScreenTest::SetUp();
    g_events.clear();
  }
  // Builds a text field in the scheme's colours with logging enter and function-key handlers.
  // OnEscape keeps its default, which the loop treats as no handler; tests that need one set it
  // themselves.
  TOVI_CONTROL Field(const char* text, int row) {
    TOVI_CONTROL c;
    EXPECT_EQ(ToviInitializeControl(&c, TOVI_CONTROL_TEXT, TRUE), OXA_SUCCESS);
    std::snprintf(c.Text, sizeof(c.Text), "%s", text);
    c.Row = static_cast<std::uint8_t>(row);
    c.Column = 5;
    c.OnEnter = OnEnter;
    c.OnFunctionKey = OnKey;
    return c;
  }
  // Buttons share row 10 and differ only in column. Their text is logged padded with blanks to ten
  // characters, so "two" comes back followed by seven blanks.
  TOVI_CONTROL Button(const char* text, int column) {
    TOVI_CONTROL c;
    EXPECT_EQ(ToviInitializeControl(&c, TOVI_CONTROL_BUTTON, TRUE), OXA_SUCCESS);
    std::snprintf(c.Text, sizeof(c.Text), "%s", text);
    c.Row = 10;
    c.Column = static_cast<std::uint8_t>(column);
    c.OnEnter = OnEnter;
    c.OnFunctionKey = OnKey;
    return c;
  }
};

// The same control is initialized again for each type, so every call also has to replace the
// values the previous type left behind.
TEST_F(ControlTest, InitialValuesByType) {
  TOVI_CONTROL c;
  EXPECT_EQ(ToviInitializeControl(&c, 12, TRUE), OXA_INVALID_PARAMETER);
  EXPECT_EQ(ToviInitializeControl(nullptr, 0, TRUE), OXA_INVALID_PARAMETER);

  // 14 on 4 differs from the scheme's 15 on 1, so the colour checks below can tell which of the
  // two sources a control was given.
  ToviSetForegroundColor(14);
  ToviSetBackgroundColor(4);
  ASSERT_EQ(ToviInitializeControl(&c, 3, FALSE), OXA_SUCCESS);
  EXPECT_EQ(c.Width, 10);
  EXPECT_EQ(c.Height, 1);
  EXPECT_EQ(c.TextColor, 14);  // the current colours without the scheme
  EXPECT_EQ(c.Background, 4);
  EXPECT_EQ(c.FocusTextColor, 0);
  EXPECT_EQ(c.FocusBackground, 7);
  // A fresh control is its own neighbour, while its page link starts out empty.
  EXPECT_EQ(c.Left, &c);
  EXPECT_EQ(c.Down, &c);
  EXPECT_EQ(c.PageLink, nullptr);
  EXPECT_EQ(c.Run, ToviRunControls);
  EXPECT_EQ(c.Draw, _ToviDrawTextField);
  EXPECT_EQ(c.Leave, _ToviLeaveTextField);
  EXPECT_EQ(c.OnEscape, _ToviDoNothing);
  EXPECT_EQ(c.Visible, TRUE);
  EXPECT_STREQ(c.Text, "");

  ASSERT_EQ(ToviInitializeControl(&c, TOVI_CONTROL_BUTTON, TRUE), OXA_SUCCESS);
  EXPECT_EQ(c.TextColor, 15);
  EXPECT_EQ(c.Background, 1);
  EXPECT_EQ(c.Draw, _ToviDrawButton);
  EXPECT_EQ(c.Leave, _ToviLeaveButton);

  ASSERT_EQ(ToviInitializeControl(&c, TOVI_CONTROL_GAUGE, FALSE), OXA_SUCCESS);
  EXPECT_EQ(c.Width, 78);
  EXPECT_EQ(c.Height, 3);
  EXPECT_EQ(c.TextColor, 15);  // a gauge always takes the scheme
  EXPECT_EQ(c.Draw, _ToviDrawFramedField);
  EXPECT_EQ(c.OnEnter, _ToviDrawFramedField);
  EXPECT_EQ(c.Run, _ToviDoNothing);
  // The window shadow adds one row to a gauge's initial height, 3 to 4, so it must be switched on
  // before the control is initialized.
  ASSERT_EQ(ToviSetWindowShadow(ToviGetColorScheme(), TRUE), OXA_SUCCESS);
  ASSERT_EQ(ToviInitializeControl(&c, TOVI_CONTROL_GAUGE, FALSE), OXA_SUCCESS);
  EXPECT_EQ(c.Height, 4);

  ASSERT_EQ(ToviInitializeControl(&c, TOVI_CONTROL_BUSY, FALSE), OXA_SUCCESS);
  EXPECT_EQ(c.Width, 1);
  EXPECT_STREQ(c.Text, "-");
  EXPECT_EQ(c.FocusTextColor, 14);  // current colours without the scheme
  EXPECT_EQ(c.FocusBackground, 4);
  EXPECT_EQ(c.OnEnter, _ToviRedrawControl);
  ASSERT_EQ(ToviInitializeControl(&c, TOVI_CONTROL_BUSY, TRUE), OXA_SUCCESS);
  EXPECT_EQ(c.FocusTextColor, 15);  // the frame colours
  EXPECT_EQ(c.FocusBackground, 1);
}

TEST_F(ControlTest, SelfLinkedFieldEndsOnEnterAndTabThroughItsEnterHandler) {
  for (const char* key : {"Enter", "Tab"}) {
    g_events.clear();
    TOVI_CONTROL field = Field("f", 3);
    ASSERT_TRUE(console().QueueKeys({"x", key}));
    ToviRunControls(&field);
    // The typed "x" replaces the old text "f" instead of being added to it, and the handler
    // already sees the new text.
    EXPECT_EQ(g_events, std::vector<std::string>{"enter:x"}) << key;
    EXPECT_EQ(field.Changed, TRUE);
    EXPECT_EQ(field.Focused, FALSE);
  }
}

TEST_F(ControlTest, FieldWithoutLinksReadsEnterAgain) {
  TOVI_CONTROL field = Field("f", 3);
  // With no control to the right or below, Enter neither moves the focus nor ends the field. Both
  // Enters are consumed without an event, and only Escape, which has a handler here, ends the
  // loop.
  field.Right = field.Down = nullptr;
  field.OnEscape = OnEscape;
  ASSERT_TRUE(console().QueueKeys({"Enter", "Enter", "Escape"}));
  ToviRunControls(&field);
  EXPECT_EQ(g_events, std::vector<std::string>{"escape:f"});
  EXPECT_TRUE(console().Keys.empty());
}

TEST_F(ControlTest, TwoButtonsRightThenEnterCallsTheSecondOnce) {
  TOVI_CONTROL first = Button("one", 10);
  TOVI_CONTROL second = Button("two", 20);
  first.Right = &second;
  second.Left = &first;
  ASSERT_TRUE(console().QueueKeys({"Right", "Enter"}));
  ToviRunControls(&first);
  // Right only moves the focus and logs nothing; the single event comes from Enter on the second
  // button.
  EXPECT_EQ(g_events, std::vector<std::string>{"enter:two       "});
  // Both are drawn in their normal colours again.
  EXPECT_EQ(first.Focused, FALSE);
  EXPECT_EQ(second.Focused, FALSE);
  EXPECT_EQ(second.TextColor, 15);
  // The attribute byte holds the background in its high half and the text colour in its low half:
  // 1 and 15 give 0x1F.
  EXPECT_EQ(console().CellAt(10, 20).Attributes, 0x1F);
}

TEST_F(ControlTest, KeptFocusStopsMovesAndEndsWithoutTheEnterHandler) {
  TOVI_CONTROL top = Field("top", 3);
  TOVI_CONTROL below = Field("below", 4);
  top.Down = &below;
  top.Leave = KeepFocus;
  top.OnEscape = OnEscape;
  ASSERT_TRUE(console().QueueKeys({"Down", "Escape"}));
  ToviRunControls(&top);
  // Down asks the leave handler first and stays on top, so Escape is read there as well. It asks
  // again, and the loop ends with neither "escape:top" nor any event from the field below.
  EXPECT_EQ(g_events, (std::vector<std::string>{"kept:top", "kept:top"}));

  // Kept on a function key: the loop ends without the function-key handler.
  g_events.clear();
  top = Field("top", 3);
  top.Leave = KeepFocus;
  // Without an escape handler a text field would read F5 again and never reach the leave handler.
  top.OnEscape = OnEscape;
  ASSERT_TRUE(console().QueueKey("F5"));
  ToviRunControls(&top);
  EXPECT_EQ(g_events, std::vector<std::string>{"kept:top"});

  g_events.clear();
  TOVI_CONTROL alone = Field("alone", 5);
  alone.Leave = KeepFocus;
  ASSERT_TRUE(console().QueueKey("Enter"));
  ToviRunControls(&alone);
  EXPECT_EQ(g_events, std::vector<std::string>{"kept:alone"});
}

TEST_F(ControlTest, FunctionKeysEndAFieldOnlyWithAnEscapeHandler) {
  TOVI_CONTROL field = Field("f", 3);
  ASSERT_TRUE(console().QueueKeys({"F5", "Home"}));
  ToviRunControls(&field);
  EXPECT_EQ(g_events, std::vector<std::string>{"key:f:17"});  // F5 was read again

  g_events.clear();
  field = Field("f", 3);
  field.OnEscape = OnEscape;
  ASSERT_TRUE(console().QueueKey("F5"));
  ToviRunControls(&field);
  // The escape handler only has to be present for F5 to end the field; the event itself goes to
  // the function-key handler.
  EXPECT_EQ(g_events, std::vector<std::string>{"key:f:11"});
}

TEST_F(ControlTest, PageKeysReachTheNextAndThePreviousOfTheRing) {
  TOVI_CONTROL a = Field("a", 3);
  TOVI_CONTROL b = Field("b", 4);
  TOVI_CONTROL c = Field("c", 5);
  // PageLink points forward only, so Page Up has to follow the ring round to the control whose
  // link leads back to the start: from a that is c, from b it is a.
  a.PageLink = &b;
  b.PageLink = &c;
  c.PageLink = &a;
  ASSERT_TRUE(console().QueueKey("PageDown"));
  ToviRunControls(&a);
  ASSERT_TRUE(console().QueueKey("PageUp"));
  ToviRunControls(&a);
  ASSERT_TRUE(console().QueueKey("PageUp"));
  ToviRunControls(&b);
  EXPECT_EQ(g_events, (std::vector<std::string>{"key:b:19", "key:c:20", "key:a:20"}));

  // A button hands Page Down to its page link and F2 to itself.
  g_events.clear();
  TOVI_CONTROL button = Button("k", 10);
  // The button links into the ring but no member links back to it, which is enough for Page Down.
  button.PageLink = &b;
  ASSERT_TRUE(console().QueueKey("PageDown"));
  ToviRunControls(&button);
  ASSERT_TRUE(console().QueueKey("F2"));
  ToviRunControls(&button);
  EXPECT_EQ(g_events, (std::vector<std::string>{"key:b:19", "key:k         :8"}));
}

TEST_F(ControlTest, EscapeOnAButtonWithoutHandlerIsReadAgain) {
  TOVI_CONTROL button = Button("k", 10);
  ASSERT_TRUE(console().QueueKeys({"Escape", "Enter"}));
  ToviRunControls(&button);
  // Escape left no event and did not end the loop, so the Enter queued behind it was still read.
  EXPECT_EQ(g_events, std::vector<std::string>{"enter:k         "});
  g_events.clear();
  button.OnEscape = OnEscape;
  ASSERT_TRUE(console().QueueKeys({"Escape"}));
  ToviRunControls(&button);
  EXPECT_EQ(g_events, std::vector<std::string>{"escape:k         "});
}

TEST_F(ControlTest, BusyIndicatorTurnsAndDotsGrow) {
  TOVI_CONTROL busy;
  ASSERT_EQ(ToviInitializeControl(&busy, TOVI_CONTROL_BUSY, TRUE), OXA_SUCCESS);
  busy.Row = 2;
  busy.Column = 3;
  std::string seen;
  for (int i = 0; i < 5; ++i) {
    busy.Draw(&busy);
    seen += static_cast<char>(Char(2, 3));
  }
  // The text starts as "-" and each draw shows the next shape, so the first one seen is the
  // backslash. After four draws the cycle starts over.
  EXPECT_EQ(seen, "\\|/-\\");

  // A width above one turns the spinning character into growing dots. Value is set back to 0 so
  // that the first draw shows one dot; the fourth shows none and the fifth one again.
  busy.Width = 3;
  busy.Value = 0;
  std::vector<std::string> rows;
  for (int i = 0; i < 5; ++i) {
    busy.Draw(&busy);
    rows.push_back(Text(2, 3, 3));
  }
  EXPECT_EQ(rows, (std::vector<std::string>{".  ", ".. ", "...", "   ", ".  "}));
}

TEST_F(ControlTest, GaugeFillsItsBarInFocusColoursUpToThePercentage) {
  struct Case {
    int value;
    int filled;  // cells of the 18-cell bar in focus colours
  };
  // The frame takes two of the 20 columns and leaves 18 for the bar, so 50 percent fills 18 * 50 /
  // 100 = 9 cells.
  for (const Case& c : {Case{0, 0}, Case{50, 9}, Case{100, 18}}) {
    TOVI_CONTROL gauge;
    ASSERT_EQ(ToviInitializeControl(&gauge, TOVI_CONTROL_GAUGE, TRUE), OXA_SUCCESS);
    gauge.Row = 5;
    gauge.Column = 10;
    gauge.Width = 20;
    gauge.Value = c.value;
    gauge.Draw(&gauge);
    EXPECT_EQ(Char(5, 10), 0xC9u);
    // The bottom right corner is at row 5 + 3 - 1 = 7 and column 10 + 20 - 1 = 29.
    EXPECT_EQ(Char(7, 29), 0xBCu);
    const std::string number = std::to_string(c.value);
    // The number is centred with integer division: "50" starts at column 11 + 18 / 2 = 20, "100"
    // at 11 + 17 / 2 = 19.
    EXPECT_EQ(Text(6, 11 + (20 - static_cast<int>(number.size())) / 2, static_cast<int>(number.size())), number);
    for (int i = 0; i < 18; ++i) {
      EXPECT_EQ(Background(6, 11 + i), i < c.filled ? 7u : 1u) << c.value << " cell " << i;
    }
  }
}

TEST_F(ControlTest, ShadowedGaugeIsOneColumnNarrower) {
  ASSERT_EQ(ToviSetWindowShadow(ToviGetColorScheme(), TRUE), OXA_SUCCESS);
  TOVI_CONTROL gauge;
  ASSERT_EQ(ToviInitializeControl(&gauge, TOVI_CONTROL_GAUGE, TRUE), OXA_SUCCESS);
  ASSERT_EQ(gauge.Height, 4);
  gauge.Row = 5;
  gauge.Column = 10;
  gauge.Width = 20;
  gauge.Value = 100;
  gauge.Draw(&gauge);
  // Frame rows 5-7, columns 10-28 with the shadow beside; the bar is 17 cells from column 11.
  EXPECT_EQ(Char(5, 28), 0xBBu);
  // The shadow's column is taken out of the gauge's width of 20, so the frame is 19 wide and even
  // a full bar ends at column 27.
  for (int column = 11; column <= 27; ++column) EXPECT_EQ(Background(6, column), 7u) << column;
  EXPECT_EQ(Char(6, 28), 0xBAu);
  EXPECT_EQ(Background(6, 29), 0u);  // the shadow
}

TEST_F(ControlTest, TextFieldInputTakesTheKindOfItsType) {
  struct Case {
    std::int32_t type;
    std::vector<std::string> keys;
    std::string text;
  };
  // In the first case "g" is refused, leaving "a1"; Left puts the cursor on the "1" and "F"
  // overwrites it, giving "aF". In the "%" case the second Left stays at the start, so "z"
  // replaces the only character.
  const Case cases[] = {
      {1, {"a", "g", "1", "Left", "F", "Enter"}, "aF"},   // hex, arrows move
      {3, {"a", "g", "1", "Left"}, "a1"},                 // hex, Left ends
      {5, {"1", "x", "2", "Enter"}, "12"},                // decimal
      {10, {"1", "2", "0", "Enter"}, "10"},               // binary
      {4, {"%", "Left", "Left", "z", "Enter"}, "z"},      // any character, arrows move
      {2, {"A", "Backspace", "B", "Enter"}, "AB"},        // Backspace refused
  };
  for (const Case& c : cases) {
    TOVI_CONTROL field;
    ASSERT_EQ(ToviInitializeControl(&field, c.type, TRUE), OXA_SUCCESS);
    field.Row = 3;
    field.Column = 2;
    ASSERT_TRUE(console().QueueKeys(c.keys));
    (void)ToviEditTextField(&field);
    EXPECT_EQ(std::string(field.Text), c.text) << c.type;
    // Editing is called directly here, outside the focus loop, so no leave handler runs and the
    // field still has the focus afterwards.
    EXPECT_EQ(field.Focused, TRUE);
    // An empty queue shows that refused keys were consumed and that the edit did not end before
    // the last key.
    EXPECT_TRUE(console().Keys.empty()) << c.type;
  }
  // A null control is answered with no navigation, and no key has to be queued for it.
  EXPECT_EQ(ToviEditTextField(nullptr), TOVI_NAV_NONE);
  EXPECT_EQ(ToviWaitButtonKey(nullptr), TOVI_NAV_NONE);
}

}  // namespace tovicontl_control_test
