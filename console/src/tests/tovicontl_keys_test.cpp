// Key reading: hooks, recording and playback of key files.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "console/src/tests/headless_screen.h"
#include "console/src/tovicontl.h"
#include "console/src/tovihelper_i.h"
#include "sdk/oxa/src/winnt_wdm/library/tests/os_layer_fixture.h"
#include "sim/clock.h"

namespace tovicontl_keys_test {

namespace fs = std::filesystem;

// A file that cannot be opened reads as an empty text.
std::string ReadFile(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Counts the process's open descriptors through Linux's /proc. The listing itself holds one open
// while it counts, so compare two results rather than use one alone.
int OpenFileCount() {
  int count = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator("/proc/self/fd")) ++count;
  return count;
}

// Headless console plus a temporary folder for key files. Path gives names to the library and
// Write prepares playback files.
class KeyFileTest : public HeadlessScreenTest {
 protected:
  void SetUp() override {
    HeadlessScreenTest::SetUp();
    folder_ = sim::MakeTempDirectory("torq-key-file-");
  }
  void TearDown() override {
    HeadlessScreenTest::TearDown();
    fs::remove_all(folder_);
  }
  std::string Path(const char* name) const { return (folder_ / name).string(); }
  // The stream closes with the statement, so a playback started next finds the whole text.
  void Write(const char* name, const std::string& text) const { std::ofstream(folder_ / name) << text; }

  fs::path folder_;
};

// Each line is one decimal number: the code, plus 256 for a character. Enter is 256 + 13 = 269, a
// is 256 + 97 = 353, and Up, no character, is plain 72.
TEST_F(KeyFileTest, RecordingWritesFlagAndCodePerLine) {
  ASSERT_TRUE(console().QueueKeys({"Enter", "a", "Up"}));
  ASSERT_EQ(ToviStartKeyRecording(Path("keys.txt").c_str()), OXA_SUCCESS);
  EXPECT_TRUE(_ToviIsKeyRecording());
  TOVI_KEY key = {};
  for (int i = 0; i < 3; ++i) ASSERT_EQ(ToviGetKey(&key), OXA_SUCCESS);
  EXPECT_EQ(key.Code, 72);
  EXPECT_EQ(key.IsCharacter, 0);
  // Stopping closes the file; read it after this, so that nothing is still held in a buffer.
  ASSERT_EQ(ToviStopKeyRecording(), OXA_SUCCESS);
  EXPECT_FALSE(_ToviIsKeyRecording());
  EXPECT_EQ(ReadFile(folder_ / "keys.txt"), "269\n353\n72\n");
}

// F1 is the key that stops a recording. The reader still receives it as code 59, but neither it
// nor the b that follows is written, which leaves the single line for a.
TEST_F(KeyFileTest, F1EndsTheRecordingUnrecorded) {
  ASSERT_TRUE(console().QueueKeys({"a", "F1", "b"}));
  ASSERT_EQ(ToviStartKeyRecording(Path("keys.txt").c_str()), OXA_SUCCESS);
  TOVI_KEY key = {};
  ASSERT_EQ(ToviGetKey(&key), OXA_SUCCESS);
  ASSERT_EQ(ToviGetKey(&key), OXA_SUCCESS);
  EXPECT_EQ(key.Code, 59);
  EXPECT_EQ(key.IsCharacter, 0);
  EXPECT_FALSE(_ToviIsKeyRecording());
  ASSERT_EQ(ToviGetKey(&key), OXA_SUCCESS);
  EXPECT_EQ(key.Code, 'b');
  EXPECT_EQ(ReadFile(folder_ / "keys.txt"), "353\n");
}

TEST_F(KeyFileTest, PlaybackEndsWithNoKeyThenTheKeyboardIsRead) {
  Write("keys.txt", "269\n353\n72\n");
  // Queued before playback starts: the z has to stay untouched until the file is used up.
  ASSERT_TRUE(console().QueueKey("z"));
  ASSERT_EQ(ToviStartKeyPlayback(Path("keys.txt").c_str()), OXA_SUCCESS);
  const TOVI_KEY expected[] = {{13, 1}, {'a', 1}, {72, 0}};
  for (const TOVI_KEY& want : expected) {
    TOVI_KEY key = {};
    ASSERT_EQ(ToviGetKey(&key), OXA_SUCCESS);
    EXPECT_EQ(key.Code, want.Code);
    EXPECT_EQ(key.IsCharacter, want.IsCharacter);
  }
  // Filled with nines so that the zeros below prove that a read without a key clears the
  // structure.
  TOVI_KEY key = {9, 9};
  // The read that finds the end of the file reports no key and ends playback; the one after it
  // goes to the keyboard. A caller sees one empty result between the two sources.
  EXPECT_EQ(ToviGetKey(&key), TOVI_STATUS_NO_KEYSTROKE);
  EXPECT_EQ(key.Code, 0);
  EXPECT_EQ(key.IsCharacter, 0);
  EXPECT_FALSE(_ToviIsKeyPlayback());
  EXPECT_EQ(console().Keys.size(), 1u);  // the keyboard was not read meanwhile
  ASSERT_EQ(ToviGetKey(&key), OXA_SUCCESS);
  EXPECT_EQ(key.Code, 'z');
}

// One key file is open at a time. The descriptor count stays one above the start through record,
// record, playback, so each start closes what the previous one opened.
TEST_F(KeyFileTest, AStartClosesTheKeyFileStillOpen) {
  const int before = OpenFileCount();
  ASSERT_EQ(ToviStartKeyRecording(Path("first.txt").c_str()), OXA_SUCCESS);
  ASSERT_EQ(OpenFileCount(), before + 1);
  ASSERT_EQ(ToviStartKeyRecording(Path("second.txt").c_str()), OXA_SUCCESS);
  EXPECT_EQ(OpenFileCount(), before + 1);
  Write("play.txt", "353\n");
  ASSERT_EQ(ToviStartKeyPlayback(Path("play.txt").c_str()), OXA_SUCCESS);
  EXPECT_EQ(OpenFileCount(), before + 1);
  EXPECT_TRUE(_ToviIsKeyPlayback());
  EXPECT_FALSE(_ToviIsKeyRecording());
  // The stop call serves playback as well: it closes the file being played and brings the count
  // back to the start.
  ASSERT_EQ(ToviStopKeyRecording(), OXA_SUCCESS);
  EXPECT_EQ(OpenFileCount(), before);
}

// A null name, a missing file and a missing folder get the same status, and a refused start leaves
// neither mode switched on.
TEST_F(KeyFileTest, StartsThatCannotOpenAreRefused) {
  EXPECT_EQ(ToviStartKeyRecording(nullptr), OXA_INVALID_PARAMETER);
  EXPECT_EQ(ToviStartKeyPlayback(nullptr), OXA_INVALID_PARAMETER);
  EXPECT_EQ(ToviStartKeyPlayback(Path("missing.txt").c_str()), OXA_INVALID_PARAMETER);
  EXPECT_EQ(ToviStartKeyRecording(Path("no/such/folder.txt").c_str()), OXA_INVALID_PARAMETER);
  EXPECT_FALSE(_ToviIsKeyPlayback());
  EXPECT_FALSE(_ToviIsKeyRecording());
}

// The reader that does not wait clears the structure when there is no key, accepts null, and takes
// part in recording in one respect: F1 still ends it, although the keys it reads are not written.
TEST_F(KeyFileTest, NoWaitReadsNeitherRecordsNorWaits) {
  TOVI_KEY key = {5, 5};
  EXPECT_EQ(ToviGetKeyNoWait(&key), TOVI_STATUS_NO_KEYSTROKE);
  EXPECT_EQ(key.Code, 0);
  EXPECT_EQ(key.IsCharacter, 0);
  EXPECT_EQ(ToviGetKeyNoWait(nullptr), TOVI_STATUS_NO_KEYSTROKE);

  ASSERT_EQ(ToviStartKeyRecording(Path("keys.txt").c_str()), OXA_SUCCESS);
  ASSERT_TRUE(console().QueueKey("q"));
  ASSERT_EQ(ToviGetKeyNoWait(&key), OXA_SUCCESS);
  EXPECT_EQ(key.Code, 'q');
  ASSERT_TRUE(console().QueueKey("F1"));
  ASSERT_EQ(ToviGetKeyNoWait(&key), OXA_SUCCESS);
  EXPECT_EQ(key.Code, 59);
  EXPECT_FALSE(_ToviIsKeyRecording());
  // Neither q nor F1 reached the file: what the waiting reader would have recorded as 256 + 113 is
  // absent.
  EXPECT_EQ(ReadFile(folder_ / "keys.txt"), "");

  // During playback the file's key replaces the keyboard's.
  Write("play.txt", "80\n");
  ASSERT_EQ(ToviStartKeyPlayback(Path("play.txt").c_str()), OXA_SUCCESS);
  ASSERT_TRUE(console().QueueKey("w"));
  ASSERT_EQ(ToviGetKeyNoWait(&key), OXA_SUCCESS);
  EXPECT_EQ(key.Code, 80);
  EXPECT_EQ(key.IsCharacter, 0);
}

// Hooks are process-wide: every test removes what it added.
int g_hookCalls = 0;
std::uint64_t g_hookArgument = 0;
// Counts its calls and keeps the argument, so a test can check both how often it ran and what was
// passed.
void CountingHook(std::uint64_t argument) {
  ++g_hookCalls;
  g_hookArgument = argument;
}
// Leaves the counter alone and adds 1000, so that a test can tell from the argument which of the
// two hooks ran.
void OtherHook(std::uint64_t argument) { g_hookArgument = argument + 1000; }

class KeyHookTest : public HeadlessScreenTest {
 protected:
  void SetUp() override {
    HeadlessScreenTest::SetUp();
    g_hookCalls = 0;
    g_hookArgument = 0;
  }
  void TearDown() override {
    // Sweeps all usable codes instead of tracking what a test added. Codes without a hook are
    // refused, which is expected here, so the result is dropped.
    for (int key = 1; key < 256; ++key) (void)ToviRemoveKeyHook(static_cast<std::uint8_t>(key));
    HeadlessScreenTest::TearDown();
  }
};

TEST_F(KeyHookTest, HookedKeyCallsItsHookAndNeverReachesTheReader) {
  ASSERT_EQ(ToviAddKeyHook(63, CountingHook, 7), OXA_SUCCESS);  // F5
  ASSERT_TRUE(console().QueueKeys({"F5", "F5", "x"}));
  TOVI_KEY key = {};
  // One call works through three keys: both F5 presses run the hook and are swallowed, and x is
  // the first key to be returned.
  ASSERT_EQ(ToviGetKey(&key), OXA_SUCCESS);
  EXPECT_EQ(key.Code, 'x');
  EXPECT_EQ(g_hookCalls, 2);
  EXPECT_EQ(g_hookArgument, 7u);

  // An ordinary character with the same code as a hooked key is not hooked.
  ASSERT_TRUE(console().QueueKey("?"));  // 63
  ASSERT_EQ(ToviGetKey(&key), OXA_SUCCESS);
  EXPECT_EQ(key.Code, '?');
  EXPECT_EQ(g_hookCalls, 2);

  // Without waiting the hook runs and the key is returned too.
  ASSERT_TRUE(console().QueueKey("F5"));
  ASSERT_EQ(ToviGetKeyNoWait(&key), OXA_SUCCESS);
  EXPECT_EQ(key.Code, 63);
  EXPECT_EQ(key.IsCharacter, 0);
  EXPECT_EQ(g_hookCalls, 3);
}

TEST_F(KeyHookTest, SameKeyReplacesItsSlotAndTheTableHoldsTwentyFive) {
  ASSERT_EQ(ToviAddKeyHook(63, CountingHook, 1), OXA_SUCCESS);
  ASSERT_EQ(ToviAddKeyHook(63, OtherHook, 2), OXA_SUCCESS);
  ASSERT_TRUE(console().QueueKeys({"F5", "x"}));
  // Null is allowed: the key is read, its hooks run, and the result is thrown away.
  ASSERT_EQ(ToviGetKey(nullptr), OXA_SUCCESS);
  EXPECT_EQ(g_hookCalls, 0);
  // 2 + 1000: the second callback ran with its own argument, and the first no longer runs.
  EXPECT_EQ(g_hookArgument, 1002u);

  // Codes 100 to 123 are 24 keys and 63 is already held, which makes 25; the next new key, 124, is
  // refused until a slot is freed.
  for (std::uint8_t key = 100; key < 124; ++key) ASSERT_EQ(ToviAddKeyHook(key, CountingHook, key), OXA_SUCCESS) << int(key);
  EXPECT_EQ(ToviAddKeyHook(124, CountingHook, 0), TOVI_STATUS_OUT_OF_RANGE);
  EXPECT_EQ(ToviAddKeyHook(110, OtherHook, 0), OXA_SUCCESS);  // held keys still take new callbacks
  ASSERT_EQ(ToviRemoveKeyHook(100), OXA_SUCCESS);
  EXPECT_EQ(ToviRemoveKeyHook(100), TOVI_STATUS_OUT_OF_RANGE);
  EXPECT_EQ(ToviAddKeyHook(124, CountingHook, 0), OXA_SUCCESS);

  // A slot freed before the key's own is not taken: the key is never held
  // twice, so one removal frees it.
  for (int key = 1; key < 256; ++key) (void)ToviRemoveKeyHook(static_cast<std::uint8_t>(key));
  // Key 90 takes a slot before 63 and is then removed, which leaves a gap ahead of the entry for
  // 63. Adding 63 again has to find that entry and not settle in the gap, or the removal below
  // would leave a second hook behind.
  ASSERT_EQ(ToviAddKeyHook(90, CountingHook, 0), OXA_SUCCESS);
  ASSERT_EQ(ToviAddKeyHook(63, CountingHook, 3), OXA_SUCCESS);
  ASSERT_EQ(ToviRemoveKeyHook(90), OXA_SUCCESS);
  ASSERT_EQ(ToviAddKeyHook(63, OtherHook, 4), OXA_SUCCESS);
  ASSERT_EQ(ToviRemoveKeyHook(63), OXA_SUCCESS);
  ASSERT_TRUE(console().QueueKey("F5"));
  TOVI_KEY key = {};
  ASSERT_EQ(ToviGetKey(&key), OXA_SUCCESS);
  // F5 is returned like any other key, which shows that no hook for it is left.
  EXPECT_EQ(key.Code, 63);
  EXPECT_EQ(ToviAddKeyHook(0, CountingHook, 0), OXA_INVALID_PARAMETER);
}

// Playback pauses 200 ms per key on the machine's virtual clock.
class KeyPlaybackClockTest : public OsLayerTest {
 protected:
  // The simulated machine has to be booted before the OS layer starts on it; the console is
  // switched last. The base console fixture is not used, as this test needs the virtual clock.
  void SetUp() override {
    OsLayerTest::SetUp();
    Boot();
    ASSERT_EQ(OxaInitializeOsLayer(nullptr), 0u);
    console_ = &host::UseHeadlessConsole();
  }
  void TearDown() override {
    // Closes a playback file that a failed test left open, then undoes SetUp in reverse order.
    ToviStopKeyRecording();
    host::UseTerminalConsole();
    (void)OxaExitOsLayer();
    OsLayerTest::TearDown();
  }
  host::HeadlessConsole* console_ = nullptr;
};

TEST_F(KeyPlaybackClockTest, EachPlayedKeyWaitsTwoHundredMilliseconds) {
  std::ofstream(folder_ / "keys.txt") << "269\n353\n72\n";
  ASSERT_EQ(ToviStartKeyPlayback((folder_ / "keys.txt").c_str()), OXA_SUCCESS);
  for (int i = 0; i < 3; ++i) {
    const std::uint64_t before = sim::now_ns();
    ASSERT_EQ(ToviGetKey(nullptr), OXA_SUCCESS);
    // The virtual clock moves only by what the code waits, so the time can be compared exactly:
    // 200 ms are 200,000,000 ns.
    EXPECT_EQ(sim::now_ns() - before, 200'000'000u) << i;
  }
  const std::uint64_t before = sim::now_ns();
  EXPECT_EQ(ToviGetKey(nullptr), TOVI_STATUS_NO_KEYSTROKE);
  // Finding the end of the file costs no pause.
  EXPECT_EQ(sim::now_ns(), before);
}

}  // namespace tovicontl_keys_test
