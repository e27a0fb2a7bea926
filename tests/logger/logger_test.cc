#include "logger/logger.h"

#include <gtest/gtest.h>

#include <map>
#include <mutex>

namespace logger {
namespace {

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
  void SetUp() override {
    capture = std::make_shared<Capture>();
    InstallConsole(capture, colors::Profile::kNoColor);
    SetGlobalLevel(Level::kTrace);
  }
  void TearDown() override {
    SetExitHookForTesting(nullptr);
    SetGlobalLevel(Level::kTrace);
  }
  std::shared_ptr<Capture> capture;
};

TEST_F(LoggerTest, GlyphsMessageAndFieldOrder) {
  Warn().Str("vault-name", "my vault").Str("b", "x").Err(multierr::New("bad thing")).Msg("could not read");
  ASSERT_EQ(capture->lines.size(), 1u);
  EXPECT_EQ(capture->lines[0], "! could not read error=\"bad thing\" b=x vault-name=\"my vault\"\n");

  Info().Msg("hello");
  Debug().Int("n", -3).Msg("d");
  Trace().Msg("t");
  Error().Msg("e");
  Log().Msg("nolevel");
  ASSERT_EQ(capture->lines.size(), 6u);
  EXPECT_EQ(capture->lines[1], "\xe2\x86\x92 hello\n");
  EXPECT_EQ(capture->lines[2], "DBG d n=-3\n");
  EXPECT_EQ(capture->lines[3], "TRC t\n");
  EXPECT_EQ(capture->lines[4], "x e\n");
  EXPECT_EQ(capture->lines[5], "??? nolevel\n");
}

TEST_F(LoggerTest, LevelFilterAndFatalEndsProcessEvenWhenFiltered) {
  SetGlobalLevel(Level::kDisabled);
  int code = -1;
  SetExitHookForTesting([&code](int c) { code = c; throw c; });
  Warn().Msg("hidden");
  EXPECT_TRUE(capture->lines.empty());
  EXPECT_THROW(Fatal().Msg("gone"), int);
  EXPECT_EQ(code, 1);
  EXPECT_TRUE(capture->lines.empty());
}

TEST_F(LoggerTest, QuotesTextThatIsNotPlainAscii) {
  Info().Str("a", "").Str("b", "q\"uote").Str("c", "line\nbreak").Str("d", "\xff").Msg("m");
  ASSERT_EQ(capture->lines.size(), 1u);
  EXPECT_EQ(capture->lines[0], "\xe2\x86\x92 m a=\"\" b=\"q\\\"uote\" c=\"line\\nbreak\" d=\"\\xff\"\n");
}

TEST_F(LoggerTest, ColouredGlyphAndFields) {
  InstallConsole(capture, colors::Profile::kAnsi256);
  Warn().Str("k", "v").Msg("m");
  ASSERT_EQ(capture->lines.size(), 1u);
  EXPECT_EQ(capture->lines[0], "\x1b[38;5;75m!\x1b[0m m \x1b[38;5;75mk=\x1b[0mv\n");
}

TEST_F(LoggerTest, FuncDurInTheFutureIsZero) {
  FuncDur(std::chrono::steady_clock::now() + std::chrono::hours(1), "f");
  ASSERT_EQ(capture->lines.size(), 1u);
  EXPECT_EQ(capture->lines[0], "TRC logger.FuncDur> func=f took=0\n");
}

TEST(ParseLevel, NamesAndNumbers) {
  EXPECT_EQ(ParseLevel("DEBUG"), Level::kDebug);
  EXPECT_EQ(ParseLevel(""), Level::kNoLevel);
  EXPECT_EQ(ParseLevel("disabled"), Level::kDisabled);
  EXPECT_EQ(ParseLevel("-1"), Level::kTrace);
  EXPECT_EQ(ParseLevel("127"), static_cast<Level>(127));
  EXPECT_FALSE(ParseLevel("128"));
  EXPECT_FALSE(ParseLevel("verbose"));
}

TEST(ColorProfile, Environment) {
  auto env = [](std::map<std::string, std::string> vars) {
    return [vars](std::string_view n) {
      auto it = vars.find(std::string(n));
      return it == vars.end() ? std::string() : it->second;
    };
  };
  using colors::Profile;
  EXPECT_EQ(colors::DetectProfile(env({{"TERM", "xterm-256color"}}), true), Profile::kAnsi256);
  EXPECT_EQ(colors::DetectProfile(env({{"TERM", "xterm-256color"}, {"NO_COLOR", "1"}}), true), Profile::kNoColor);
  EXPECT_EQ(colors::DetectProfile(env({{"TERM", "xterm-256color"}}), false), Profile::kNoColor);
  EXPECT_EQ(colors::DetectProfile(env({{"CLICOLOR_FORCE", "1"}}), false), Profile::kAnsi16);
  EXPECT_EQ(colors::DetectProfile(env({{"TERM", "xterm"}, {"CI", "1"}}), true), Profile::kNoColor);
  EXPECT_EQ(colors::DetectProfile(env({{"TERM", "xterm"}, {"CLICOLOR", "0"}}), true), Profile::kNoColor);
}

}  // namespace
}  // namespace logger
