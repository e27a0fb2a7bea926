/*
 * Pins the exact bytes a log event turns into, from glyph, message and sorted fields to quoting
 * and colour, and how the process ends. The fixture installs an in-memory writer as the console,
 * so its tests log through the global functions and then compare whole lines. Console, level and
 * exit hook are process-wide, which is why they are set anew around each fixture test. Tests that
 * really exit run in a child process through EXPECT_EXIT, so what they change does not reach the
 * parent.
 */
#include "logger/logger.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>

namespace logger {
namespace {

// Keeps each written line as one element, newline included. The line arrives as a view, so it is
// copied into a string of its own before Write returns. The lock covers Write; tests read `lines`
// without it, after logging from the same thread.
class Capture final : public Writer {
 public:
  void Write(std::string_view line) override {
    std::lock_guard<std::mutex> lock(mu);
    lines.emplace_back(line);
  }
  std::mutex mu;
  std::vector<std::string> lines;
};

class LoggerTest : public ::testing::Test {
 protected:
  // A fresh Capture starts each test without lines of the one before, and kTrace lets the named
  // levels through.
  void SetUp() override {
    capture = std::make_shared<Capture>();
    InstallConsole(capture, colors::Profile::kNoColor);
    SetGlobalLevel(Level::kTrace);
  }
  // The hook must go before the next test: one of them refers to a local variable of its test
  // body, which no longer exists by then.
  void TearDown() override {
    SetExitHookForTesting(nullptr);
    SetGlobalLevel(Level::kTrace);
  }
  std::shared_ptr<Capture> capture;
};

TEST_F(LoggerTest, GlyphsMessageAndFieldOrder) {
  // The fields are added out of order on purpose: the error comes out first, the others follow
  // sorted by name.
  Warn().Str("vault-name", "my vault").Str("b", "x").Err(multierr::New("bad thing")).Msg("could not read");
  ASSERT_EQ(capture->lines.size(), 1u);
  EXPECT_EQ(capture->lines[0], "! could not read error=\"bad thing\" b=x vault-name=\"my vault\"\n");

  Info().Msg("hello");
  Debug().Int("n", -3).Msg("d");
  Trace().Msg("t");
  Error().Msg("e");
  Log().Msg("nolevel");
  ASSERT_EQ(capture->lines.size(), 6u);
  // These three bytes are the UTF-8 form of the arrow U+2192, the glyph for info.
  EXPECT_EQ(capture->lines[1], "\xe2\x86\x92 hello\n");
  EXPECT_EQ(capture->lines[2], "DBG d n=-3\n");
  EXPECT_EQ(capture->lines[3], "TRC t\n");
  EXPECT_EQ(capture->lines[4], "x e\n");
  EXPECT_EQ(capture->lines[5], "??? nolevel\n");
}

TEST_F(LoggerTest, LevelFilterAndFatalEndsProcessEvenWhenFiltered) {
  SetGlobalLevel(Level::kDisabled);
  int code = -1;
  // Throwing brings control back to the test from a call that would otherwise end the process;
  // EXPECT_THROW below catches the int.
  SetExitHookForTesting([&code](int c) {
    code = c;
    throw c;
  });
  Warn().Msg("hidden");
  EXPECT_TRUE(capture->lines.empty());
  // The level filter drops the line but not the exit: the hook still runs, with code 1.
  EXPECT_THROW(Fatal().Msg("gone"), int);
  EXPECT_EQ(code, 1);
  EXPECT_TRUE(capture->lines.empty());
}

TEST_F(LoggerTest, QuotesTextThatIsNotPlainAscii) {
  // An empty value is written bare as a=, without quotes, while a quote, a newline or an invalid
  // byte gets the whole value quoted and escaped.
  Info().Str("a", "").Str("b", "q\"uote").Str("c", "line\nbreak").Str("d", "\xff").Msg("m");
  ASSERT_EQ(capture->lines.size(), 1u);
  EXPECT_EQ(capture->lines[0], "\xe2\x86\x92 m a= b=\"q\\\"uote\" c=\"line\\nbreak\" d=\"\\xff\"\n");
}

TEST_F(LoggerTest, FieldValueForms) {
  struct Case {
    std::string value;
    std::string shown;
  };
  const Case cases[] = {
      {"plain-ascii_1.2:3/x", "plain-ascii_1.2:3/x"},
      {"with space", "\"with space\""},
      {"back\\slash", "\"back\\\\slash\""},
      {"tab\there", "\"tab\\there\""},
      {"esc\x1b[31m", "\"esc\\x1b[31m\""},
      {"del\x7f", "\"del\\x7f\""},
      {"caf\xc3\xa9", "\"caf\xc3\xa9\""},             // printable UTF-8 stays
      {"c1\xc2\x9b", "\"c1\\u009b\""},                // C1 control (CSI)
      {"ls\xe2\x80\xa8", "\"ls\\u2028\""},            // line separator
      {"cut\xe2\x82", "\"cut\\xe2\\x82\""},           // truncated sequence
      {"over\xc0\xaf", "\"over\\xc0\\xaf\""},         // overlong form
      {"sur\xed\xa0\x80", "\"sur\\xed\\xa0\\x80\""},  // encoded surrogate
  };
  for (const auto& c : cases) {
    // The Capture is shared by all rows, so without this lines[0] would stay the first row's line.
    capture->lines.clear();
    Info().Str("v", c.value).Msg("m");
    ASSERT_EQ(capture->lines.size(), 1u);
    EXPECT_EQ(capture->lines[0], "\xe2\x86\x92 m v=" + c.shown + "\n") << c.value;
  }
}

TEST_F(LoggerTest, NumbersBoolsJsonAndRepeatedNames) {
  // The unsigned number is the largest of 64 bits and would print as -1 if it went through a
  // signed type. JSON is written as given, without added quotes, and a repeated name keeps its
  // last value.
  Info()
      .Uint("u", 18446744073709551615u)
      .Float("f", 1.5)
      .Bool("b", true)
      .Json("j", R"({"k":[1,2]})")
      .Str("dup", "first")
      .Str("dup", "second")
      .Msg("m");
  ASSERT_EQ(capture->lines.size(), 1u);
  EXPECT_EQ(capture->lines[0], "\xe2\x86\x92 m b=true dup=second f=1.5 j={\"k\":[1,2]} u=18446744073709551615\n");
}

TEST_F(LoggerTest, PartsAreSkippedWhenEmpty) {
  Log().Str("k", "v").Send();
  // With neither message nor fields the line ends right after the glyph, without a trailing space.
  Info().Send();
  Warn().Err(multierr::New("e")).Send();
  // A default-constructed error means no error, so the field is left out instead of being shown
  // empty.
  Warn().Err(multierr::Error()).Msg("no error field");
  ASSERT_EQ(capture->lines.size(), 4u);
  EXPECT_EQ(capture->lines[0], "??? k=v\n");
  EXPECT_EQ(capture->lines[1], "\xe2\x86\x92\n");
  EXPECT_EQ(capture->lines[2], "! error=e\n");
  EXPECT_EQ(capture->lines[3], "! no error field\n");
}

TEST_F(LoggerTest, CallerIsRelativeToTheWorkingDirectory) {
  char cwd[4096];
  ASSERT_NE(::getcwd(cwd, sizeof cwd), nullptr);
  // The working directory and the slash after it are cut off; a path outside it, as in the next
  // call, loses just its leading slash.
  Info().Caller(std::string(cwd) + "/src/a.cc:12").Msg("m");
  Info().Caller("/elsewhere/b.cc:3").Msg("m");
  ASSERT_EQ(capture->lines.size(), 2u);
  EXPECT_EQ(capture->lines[0], "\xe2\x86\x92 src/a.cc:12 m\n");
  EXPECT_EQ(capture->lines[1], "\xe2\x86\x92 elsewhere/b.cc:3 m\n");
}

TEST_F(LoggerTest, EveryLevelGlyph) {
  for (auto p : {colors::Profile::kNoColor, colors::Profile::kAnsi256}) {
    InstallConsole(capture, p);
    capture->lines.clear();
    SetExitHookForTesting([](int c) { throw c; });
    for (int l = -1; l <= 9; ++l) {
      // If a level ends the process, the hook's int lands here and the loop goes on with the next
      // number.
      try {
        WithLevel(static_cast<Level>(l)).Msg("m");
      } catch (int) {
      }
    }
    SetExitHookForTesting(nullptr);
    bool colour = p != colors::Profile::kNoColor;
    // 38;5;N selects foreground colour N of the 256-colour palette, and 0m resets it.
    auto c = [colour](int code, const char* g) {
      return colour ? fmt::format("\x1b[38;5;{}m{}\x1b[0m", code, g) : std::string(g);
    };
    // Level 6 (no level) shows "???", level 7 (disabled) writes nothing, and
    // numbers without a name show "???" uncoloured.
    std::vector<std::string> want = {c(140, "TRC"), c(75, "DBG"),  c(78, "\xe2\x86\x92"), c(75, "!"),
                                     c(210, "x"),   c(210, "FTL"), c(210, "PNC"),         "???",
                                     "???",         "???"};
    // Eleven levels give ten lines, because level 7 writes none: level 6 is at index 7 and level 8
    // at index 8. The sizes must match before the loop indexes both vectors.
    ASSERT_EQ(capture->lines.size(), want.size());
    for (size_t i = 0; i < want.size(); ++i) EXPECT_EQ(capture->lines[i], want[i] + " m\n") << i;
  }
}

TEST_F(LoggerTest, ErrorFieldColouredRed) {
  InstallConsole(capture, colors::Profile::kAnsi256);
  Error().Str("vault-name", "a b").Err(multierr::New("bad")).Msg("m");
  ASSERT_EQ(capture->lines.size(), 1u);
  // An error field has its name and its value coloured, each with its own reset; for other fields
  // the colour stops after the equals sign.
  EXPECT_EQ(capture->lines[0],
            "\x1b[38;5;210mx\x1b[0m m \x1b[38;5;210merror=\x1b[0m\x1b[38;5;210mbad\x1b[0m "
            "\x1b[38;5;75mvault-name=\x1b[0m\"a b\"\n");
}

TEST_F(LoggerTest, SixteenColoursWhenForcedOnAPipe) {
  // Sets CLICOLOR_FORCE alone and answers with an empty text for other names, so the real
  // environment of the test run has no influence.
  auto env = [](std::string_view n) { return n == "CLICOLOR_FORCE" ? std::string("1") : std::string(); };
  InstallConsole(capture, colors::DetectProfile(env, false));
  Warn().Msgf("Failed parsing log level: {}", "verbose");
  ASSERT_EQ(capture->lines.size(), 1u);
  // A 16-colour foreground sequence (30-37 or 90-97) around the glyph.
  EXPECT_THAT(capture->lines[0],
              ::testing::MatchesRegex("\x1b\\[(3[0-7]|9[0-7])m!\x1b\\[0m Failed parsing log level: verbose\n"));
}

TEST_F(LoggerTest, FilteredEventsAreNotFormatted) {
  SetGlobalLevel(Level::kWarn);
  // An event below the level can still be used like any other; its calls simply leave no line.
  Event e = Info();
  EXPECT_FALSE(e.Enabled());
  e.Str("k", "v").Msg("m");
  Warn().Msg("shown");
  // -5 has no name and lies below kTrace, which is -1, so levels compare as numbers and trace
  // passes.
  SetGlobalLevel(static_cast<Level>(-5));
  Trace().Msg("also shown");
  ASSERT_EQ(capture->lines.size(), 2u);
  EXPECT_EQ(capture->lines[0], "! shown\n");
}

TEST(LoggerExit, FatalWritesItsLineAndEndsWithOne) {
  // EXPECT_EXIT matches what the child writes to standard error, hence the writer on descriptor 2.
  EXPECT_EXIT(
      {
        InstallConsole(std::make_shared<BufferedWriter>(2), colors::Profile::kNoColor);
        SetGlobalLevel(Level::kTrace);
        Fatal().Str("k", "v").Msg("could not go on");
      },
      ::testing::ExitedWithCode(1), "FTL could not go on k=v\n");
}

TEST(LoggerExit, FatalEndsTheProcessEvenWhenDisabledAndFlushesHeldLines) {
  // The paused writer still holds the warning when Fatal ends the process, so the line appears
  // only if the exit path flushes it. The anchors also rule out any output from Fatal itself.
  EXPECT_EXIT(
      {
        auto w = std::make_shared<BufferedWriter>(2);
        InstallConsole(w, colors::Profile::kNoColor);
        SetGlobalLevel(Level::kTrace);
        w->Pause();
        Warn().Msg("held back");
        SetGlobalLevel(Level::kDisabled);
        Fatal().Msg("not shown");
      },
      ::testing::ExitedWithCode(1), "^! held back\n$");
}

// A host that went away leaves standard output as a full pipe nobody reads:
// a thread writing to it blocks holding the stream's lock, and a flush of
// the stream would wait for ever. The process still ends, with its code.
TEST(LoggerExit, EndsWhileStandardOutputIsAFullPipe) {
  // The order matters. Non-blocking mode lets the loop fill the pipe and stop; blocking mode is
  // then restored so that the next write hangs instead of failing. The short text stays in the
  // stream's buffer, and the pause gives the thread time to block. Code 4 shows that the exit
  // waited for neither; 90 means the setup failed.
  EXPECT_EXIT(
      {
        int fds[2];
        if (::pipe(fds) != 0 || ::dup2(fds[1], 1) < 0) std::_Exit(90);
        ::fcntl(1, F_SETFL, O_NONBLOCK);
        std::string block(4096, 'x');
        while (::write(1, block.data(), block.size()) > 0) {
        }
        ::fcntl(1, F_SETFL, 0);
        std::fputs("held in the stream's buffer", stdout);
        std::thread([] {
          // 65536 bytes are more than the stream usually buffers, so fwrite has to turn to the
          // full pipe.
          std::string more(1 << 16, 'y');
          std::fwrite(more.data(), 1, more.size(), stdout);
        }).detach();
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        ExitProcess(4);
      },
      ::testing::ExitedWithCode(4), "");
}

// What was registered goes on the way out, from whichever thread takes it:
// the file first, then the directory that held it; a path that is already
// gone does not stop the rest.
TEST(LoggerExit, RemovesTheRegisteredPathsOnTheWayOut) {
  std::string tmpl = ::testing::TempDir() + "/logger-exit-XXXXXX";
  // mkdtemp replaces the X characters in place, so the name is copied into `dir` only after this
  // call.
  ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
  const std::string dir = tmpl;
  const std::string file = dir + "/plugin.sock";
  // The directory is registered before the file in it, yet a directory that is not empty cannot be
  // removed with rmdir, so the exit cannot simply follow the order of registration. The join never
  // returns, because the thread ends the whole process.
  EXPECT_EXIT(
      {
        std::FILE* f = std::fopen(file.c_str(), "w");
        if (f == nullptr) std::_Exit(90);
        std::fclose(f);
        RemoveOnExit(dir);
        RemoveOnExit(dir + "/never-made");
        RemoveOnExit(file);
        std::thread([] { ExitProcess(3); }).join();
      },
      ::testing::ExitedWithCode(3), "");
  // The child shares the file system with this process, though not its memory, so its removals can
  // be checked here.
  EXPECT_NE(::access(file.c_str(), F_OK), 0);
  EXPECT_NE(::access(dir.c_str(), F_OK), 0);
  ::unlink(file.c_str());
  ::rmdir(dir.c_str());
}

TEST(BufferedWriterTest, PauseHoldsWritesUntilResume) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  BufferedWriter w(fds[1]);
  // Reads what is in the pipe without waiting: in non-blocking mode read fails once the pipe is
  // empty, so an empty result means that nothing was written.
  auto drain = [&fds] {
    std::string got;
    char buf[256];
    ::fcntl(fds[0], F_SETFL, O_NONBLOCK);
    ssize_t n;
    while ((n = ::read(fds[0], buf, sizeof buf)) > 0) got.append(buf, static_cast<size_t>(n));
    return got;
  };
  w.Write("a\n");
  EXPECT_EQ(drain(), "a\n");
  w.Pause();
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i)
    threads.emplace_back([&w] {
      for (int k = 0; k < 100; ++k) w.Write("xy");
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(drain(), "");
  // Resume writes 8 * 100 * 2 = 1600 bytes while nobody reads; that fits a pipe's usual buffer, so
  // it does not block.
  w.Resume();
  std::string want;
  // All writes carry the same text, so the order of the threads does not matter, but a lost or
  // torn write would show.
  for (int i = 0; i < 800; ++i) want += "xy";
  EXPECT_EQ(drain(), want);
  w.Resume();  // not paused: nothing happens
  w.Write("b");
  EXPECT_EQ(drain(), "b");
  ::close(fds[0]);
  ::close(fds[1]);
}

TEST_F(LoggerTest, ColouredGlyphAndFields) {
  InstallConsole(capture, colors::Profile::kAnsi256);
  Warn().Str("k", "v").Msg("m");
  ASSERT_EQ(capture->lines.size(), 1u);
  EXPECT_EQ(capture->lines[0], "\x1b[38;5;75m!\x1b[0m m \x1b[38;5;75mk=\x1b[0mv\n");
}

TEST_F(LoggerTest, FuncDurInTheFutureIsZero) {
  // A start time one hour ahead would give a negative duration, which is shown as 0.
  FuncDur(std::chrono::steady_clock::now() + std::chrono::hours(1), "f");
  ASSERT_EQ(capture->lines.size(), 1u);
  EXPECT_EQ(capture->lines[0], "TRC logger.FuncDur> func=f took=0\n");
}

// Names are matched in either case, and numbers must fit a signed 8-bit integer: 127 passes
// without having a name, 128 fails. An empty text is a level of its own, not a failure.
TEST(ParseLevel, NamesAndNumbers) {
  EXPECT_EQ(ParseLevel("DEBUG"), Level::kDebug);
  EXPECT_EQ(ParseLevel(""), Level::kNoLevel);
  EXPECT_EQ(ParseLevel("disabled"), Level::kDisabled);
  EXPECT_EQ(ParseLevel("-1"), Level::kTrace);
  EXPECT_EQ(ParseLevel("127"), static_cast<Level>(127));
  EXPECT_FALSE(ParseLevel("128"));
  EXPECT_FALSE(ParseLevel("verbose"));
}

}  // namespace
}  // namespace logger
