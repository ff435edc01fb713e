// Control points on a menu's item buttons: the rows and columns the layout
// gives, the reading-order ring of Left and Right, the column rings of Up and
// Down, gaps, pairs that name missing items, full columns, and hand links.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "console/src/tests/headless_screen.h"
#include "console/src/tovicontl.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxadebug.h"

namespace tovicontl_points_test {

class ControlPointTest : public HeadlessScreenTest {
 protected:
  void SetUp() override {
    HeadlessScreenTest::SetUp();
    ASSERT_EQ(ToviInitializeMenu(&menu_), OXA_SUCCESS);
    menu_.Top = 2;
    menu_.Left = 5;
  }
  void TearDown() override {
    (void)ToviFreeMenuItems(&menu_);
    HeadlessScreenTest::TearDown();
  }
  void AddItems(int count) {
    for (int i = 0; i < count; ++i) {
      const std::string text = "Point " + std::to_string(i);
      ASSERT_EQ(ToviAddMenuItem(&menu_, text.c_str(), FALSE, '\0', nullptr), OXA_SUCCESS);
    }
  }
  TOVI_CONTROL* Button(int index) { return ToviGetMenuItem(&menu_, static_cast<std::uint32_t>(index))->Control; }
  // Index of the item whose button the link points at (-1: none of them).
  int IndexOf(const TOVI_CONTROL* control) {
    for (std::uint32_t i = 0; i < ToviGetMenuItemCount(&menu_); ++i) {
      if (ToviGetMenuItem(&menu_, i)->Control == control) return static_cast<int>(i);
    }
    return -1;
  }
  // Every link cleared, so that the layout's own links are the ones seen.
  void ClearLinks() {
    for (std::uint32_t i = 0; i < ToviGetMenuItemCount(&menu_); ++i) {
      TOVI_CONTROL* c = ToviGetMenuItem(&menu_, i)->Control;
      c->Left = c->Right = c->Up = c->Down = nullptr;
      c->Row = c->Column = 0;
    }
  }
  // The items visited walking a link from an item, as many steps as asked.
  std::vector<int> Walk(int from, TOVI_CONTROL* TOVI_CONTROL::*link, int steps) {
    std::vector<int> seen;
    TOVI_CONTROL* c = Button(from);
    for (int i = 0; i < steps && c != nullptr; ++i) {
      c = c->*link;
      seen.push_back(IndexOf(c));
    }
    return seen;
  }

  TOVI_MENU menu_ = {};
};

TEST_F(ControlPointTest, TwoColumnsArePlacedAndLinkedAsAGrid) {
  AddItems(5);
  ClearLinks();
  const TOVI_CONTROL_POINT points[] = {{0, 1}, {1, 1}, {2, 1}, {3, 2}, {4, 2}, {255, 0}};
  ToviLayoutControlPoints(&menu_, 30, points);
  const struct {
    int item, row, column;
  } places[] = {{0, 3, 6}, {1, 4, 6}, {2, 5, 6}, {3, 3, 36}, {4, 4, 36}};
  for (const auto& p : places) {
    SCOPED_TRACE(p.item);
    EXPECT_EQ(Button(p.item)->Row, p.row);
    EXPECT_EQ(Button(p.item)->Column, p.column);
  }
  // Right walks the rows in reading order and wraps; Left walks it back.
  EXPECT_EQ(Walk(0, &TOVI_CONTROL::Right, 5), (std::vector<int>{3, 1, 4, 2, 0}));
  EXPECT_EQ(Walk(0, &TOVI_CONTROL::Left, 5), (std::vector<int>{2, 4, 1, 3, 0}));
  // Down and Up cycle inside each column.
  EXPECT_EQ(Walk(0, &TOVI_CONTROL::Down, 3), (std::vector<int>{1, 2, 0}));
  EXPECT_EQ(Walk(2, &TOVI_CONTROL::Up, 3), (std::vector<int>{1, 0, 2}));
  EXPECT_EQ(Walk(4, &TOVI_CONTROL::Down, 2), (std::vector<int>{3, 4}));
  EXPECT_EQ(Walk(3, &TOVI_CONTROL::Up, 2), (std::vector<int>{4, 3}));
}

TEST_F(ControlPointTest, AGapLeavesARowFreeAndIsNoStopOfAnyRing) {
  AddItems(3);
  ClearLinks();
  const TOVI_CONTROL_POINT points[] = {{0, 1}, {254, 1}, {1, 1}, {2, 2}, {255, 0}};
  ToviLayoutControlPoints(&menu_, 20, points);
  EXPECT_EQ(Button(0)->Row, 3);
  EXPECT_EQ(Button(1)->Row, 5);
  EXPECT_EQ(Button(2)->Row, 3);
  EXPECT_EQ(Button(2)->Column, 26);
  EXPECT_EQ(Walk(0, &TOVI_CONTROL::Down, 2), (std::vector<int>{1, 0}));
  // Reading order: row 0 holds 0 and 2, row 1 only the gap, row 2 item 1.
  EXPECT_EQ(Walk(0, &TOVI_CONTROL::Right, 3), (std::vector<int>{2, 1, 0}));
}

TEST_F(ControlPointTest, AMissingItemIsLoggedAndTakesNoRow) {
  const std::filesystem::path log =
      std::filesystem::temp_directory_path() / ("tovi_points_" + std::to_string(::getpid()) + ".log");
  ASSERT_EQ(OxaOpenDebugLogFile(log.c_str()), OXA_SUCCESS);
  OxaSetDebugPrintMask(0x800000);
  AddItems(2);
  ClearLinks();
  const TOVI_CONTROL_POINT points[] = {{0, 1}, {9, 1}, {1, 1}, {255, 0}};
  ToviLayoutControlPoints(&menu_, 30, points);
  OxaCloseDebugLogFile();
  _OxaResetDebugState();
  std::ifstream in(log);
  std::stringstream text;
  text << in.rdbuf();
  std::filesystem::remove(log);
  EXPECT_NE(text.str().find("Error: Invalid reference to one of the control points!"), std::string::npos);
  EXPECT_EQ(Button(0)->Row, 3);
  EXPECT_EQ(Button(1)->Row, 4);
  EXPECT_EQ(Walk(0, &TOVI_CONTROL::Right, 2), (std::vector<int>{1, 0}));
  EXPECT_EQ(Walk(1, &TOVI_CONTROL::Down, 2), (std::vector<int>{0, 1}));
}

TEST_F(ControlPointTest, AColumnTakesNineteenEntriesAndDropsTheRest) {
  AddItems(21);
  ClearLinks();
  std::vector<TOVI_CONTROL_POINT> points;
  for (std::uint8_t i = 0; i < 20; ++i) points.push_back({i, 1});
  points.push_back({20, 2});
  points.push_back({255, 0});
  ToviLayoutControlPoints(&menu_, 30, points.data());
  EXPECT_EQ(Button(18)->Row, 3 + 18);
  EXPECT_EQ(Button(18)->Down, Button(0));
  EXPECT_EQ(Button(0)->Up, Button(18));
  // The twentieth pair of column 1 is dropped: item 19 is nowhere.
  EXPECT_EQ(Button(19)->Row, 0);
  EXPECT_EQ(Button(19)->Left, nullptr);
  EXPECT_EQ(Button(19)->Down, nullptr);
  EXPECT_EQ(Button(20)->Column, 36);
  EXPECT_EQ(Button(18)->Right, Button(0));  // the last of the ring wraps to the first
}

TEST_F(ControlPointTest, ListsWithoutColumnsChangeNothing) {
  AddItems(2);
  ClearLinks();
  const TOVI_CONTROL_POINT empty[] = {{255, 0}};
  const TOVI_CONTROL_POINT columnZero[] = {{0, 0}, {1, 0}, {255, 0}};
  for (const TOVI_CONTROL_POINT* list : {empty, columnZero}) {
    ToviLayoutControlPoints(&menu_, 30, list);
    for (int i = 0; i < 2; ++i) {
      EXPECT_EQ(Button(i)->Row, 0);
      EXPECT_EQ(Button(i)->Right, nullptr);
      EXPECT_EQ(Button(i)->Down, nullptr);
    }
  }
}

TEST(ControlLinks, LinkByDirection) {
  TOVI_CONTROL a = {};
  TOVI_CONTROL b = {};
  EXPECT_EQ(ToviLinkControls(&a, &b, TRUE), OXA_SUCCESS);
  EXPECT_EQ(a.Down, &b);
  EXPECT_EQ(b.Up, &a);
  EXPECT_EQ(a.Right, nullptr);
  EXPECT_EQ(b.Left, nullptr);
  EXPECT_EQ(ToviLinkControls(&b, &a, FALSE), OXA_SUCCESS);
  EXPECT_EQ(b.Right, &a);
  EXPECT_EQ(a.Left, &b);
  EXPECT_EQ(a.Down, &b);  // the vertical links stay
  EXPECT_EQ(ToviLinkControls(nullptr, &b, TRUE), OXA_INVALID_PARAMETER);
  EXPECT_EQ(ToviLinkControls(&a, nullptr, FALSE), OXA_INVALID_PARAMETER);
}

}  // namespace tovicontl_points_test
