// The console library opened full-screen on a fresh headless console, and
// helpers that read its cells back.
#pragma once
#include <gtest/gtest.h>

#include <string>

#include "console/src/tovicontl.h"
#include "console/src/tovigraphlib.h"
#include "console/src/windows/toviwindows_i.h"
#include "host/console.h"

class HeadlessScreenTest : public testing::Test {
 protected:
  void SetUp() override {
    console_ = &host::UseHeadlessConsole();
    ASSERT_EQ(ToviInitializeLibraryEx(FALSE, TRUE), OXA_SUCCESS);
  }

  void TearDown() override {
    ToviStopKeyRecording();
    ToviUninitializeLibrary(FALSE);
    _ToviSetCurrentColorScheme(nullptr);
    host::UseTerminalConsole();
  }

  host::HeadlessConsole& console() { return *console_; }
  // Character of a cell as a byte (frame characters are above 0x7F).
  unsigned Char(int row, int column) const {
    return static_cast<unsigned char>(console_->CellAt(row, column).Character);
  }
  unsigned Background(int row, int column) const { return console_->CellAt(row, column).Attributes >> 4; }
  unsigned TextColor(int row, int column) const { return console_->CellAt(row, column).Attributes & 0x0F; }
  // Characters of a row from a column on.
  std::string Text(int row, int column, int length) const {
    return console_->RowText(row).substr(static_cast<std::size_t>(column), static_cast<std::size_t>(length));
  }

  host::HeadlessConsole* console_ = nullptr;
};
