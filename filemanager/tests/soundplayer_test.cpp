// The connect and end sounds through the installed services, with a
// stand-in "aplay" first on PATH that records its arguments and what it is
// fed: which sound plays for which options, quiet runs, callers that never
// wait for the player, bursts, and players that are missing or fail.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/app.h"
#include "core/options.h"
#include "filemanager/managerservices.h"
#include "filemanager/services.h"
#include "filemanager/soundplayer.h"
#include "tests/support/testenv.h"

namespace {

using hrbl::testing::TestPath;

constexpr int kWaitMs = 30000;

std::string ReadText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// Writes one line per start ("start|arg|arg"), keeps what it reads on its
// standard input beside the log, holds while a gate is asked for and not
// yet there, and writes "end".
const char* const kStandIn = R"(#!/bin/sh
{ printf 'start'; for a in "$@"; do printf '|%s' "$a"; done; printf '\n'; } >> "$PLAYER_LOG"
cat > "$PLAYER_LOG.in"
if [ -n "$PLAYER_GATE" ]; then
  i=0
  while [ ! -e "$PLAYER_GATE" ] && [ $i -lt 1200 ]; do sleep 0.05; i=$((i+1)); done
fi
printf 'end\n' >> "$PLAYER_LOG"
)";

class Sounds : public ::testing::Test {
protected:
    void SetUp() override {
        ResetProgramOptions();
        g_bQuietMode = 0;
        InstallFileManager();
        m_oldPath = std::getenv("PATH") ? std::getenv("PATH") : "";
        m_log = TestPath("player.log");
        ::setenv("PLAYER_LOG", m_log.c_str(), 1);
        ::unsetenv("PLAYER_GATE");
        UsePlayer(kStandIn);
    }
    void TearDown() override {
        EXPECT_TRUE(CSoundPlayer::Instance().WaitUntilIdle(kWaitMs));
        ::setenv("PATH", m_oldPath.c_str(), 1);
        ::unsetenv("PLAYER_LOG");
        ::unsetenv("PLAYER_GATE");
        SetFileManagerServices(nullptr);
        g_bQuietMode = 0;
        ResetProgramOptions();
    }

    // A folder of its own holds the player (none when the script is empty)
    // and comes first on PATH.
    void UsePlayer(const std::string& script) {
        const std::string folder = TestPath("bin" + std::to_string(++m_folders), true);
        if (!script.empty()) {
            const std::string player = folder + "/aplay";
            std::ofstream(player) << script;
            ::chmod(player.c_str(), 0755);
        }
        ::setenv("PATH", (folder + ":/usr/bin:/bin").c_str(), 1);
    }
    bool WaitForLine(const std::string& line) {
        for (int i = 0; i < kWaitMs / 20; ++i) {
            for (const std::string& l : Lines(ReadText(m_log)))
                if (l == line)
                    return true;
            ::usleep(20000);
        }
        return false;
    }

    std::string m_oldPath, m_log;
    int m_folders = 0;
};

TEST_F(Sounds, WhichSoundPlaysForWhichOptions) {
    const std::vector<std::uint8_t> connect = BuiltInWave(kConnectSoundResource);
    const std::vector<std::uint8_t> end = BuiltInWave(kEndSoundResource);
    ASSERT_FALSE(connect.empty());
    ASSERT_FALSE(end.empty());
    EXPECT_NE(connect, end);
    EXPECT_TRUE(BuiltInWave(1).empty());

    struct Case {
        const char* what;
        bool endSound;
        int on;
        const char* file;
        int quiet;
        std::vector<std::string> lines;
        const std::vector<std::uint8_t>* fed; // null: nothing on its input
    } cases[] = {
        {"connect, a file", false, 1, "/sounds/ding.wav", 0, {"start|-q|--|/sounds/ding.wav", "end"}, nullptr},
        {"connect, built in", false, 1, "", 0, {"start|-q", "end"}, &connect},
        {"end, built in", true, 1, "", 0, {"start|-q", "end"}, &end},
        {"end, a file named like an option", true, 1, "-D null.wav", 0, {"start|-q|--|-D null.wav", "end"}, nullptr},
        {"connect, option off", false, 0, "/sounds/ding.wav", 0, {}, nullptr},
        {"end, option off", true, 0, "", 0, {}, nullptr},
        {"connect, quiet run", false, 1, "", 1, {}, nullptr},
        {"end, quiet run", true, 1, "/sounds/ding.wav", 1, {}, nullptr},
    };
    for (const Case& c : cases) {
        std::remove(m_log.c_str());
        std::remove((m_log + ".in").c_str());
        g_bQuietMode = c.quiet;
        (c.endSound ? g_optFtpEndSound : g_optFtpConnectSound) = c.on;
        (c.endSound ? g_optFtpEndSoundWave : g_optFtpConnectSoundWave) = c.file;
        if (c.endSound)
            PlayEndSound();
        else
            PlayConnectSound();
        ASSERT_TRUE(CSoundPlayer::Instance().WaitUntilIdle(kWaitMs)) << c.what;
        EXPECT_EQ(Lines(ReadText(m_log)), c.lines) << c.what;
        const std::string fed = ReadText(m_log + ".in");
        if (c.fed) {
            EXPECT_EQ(fed, std::string(c.fed->begin(), c.fed->end())) << c.what;
            EXPECT_EQ(fed.substr(0, 4), "RIFF");
            EXPECT_EQ(fed.substr(8, 8), "WAVEfmt ");
        } else {
            EXPECT_EQ(fed, "") << c.what;
        }
    }
}

TEST(BuiltInSounds, TheRealPlayerTakesThemOnItsInput) {
    if (hrbl::testing::RunCommand("command -v aplay >/dev/null") != 0)
        GTEST_SKIP() << "no aplay (alsa-utils) here";
    for (int resource : {kConnectSoundResource, kEndSoundResource}) {
        const std::vector<std::uint8_t> wave = BuiltInWave(resource);
        const std::string path = TestPath("builtin.wav");
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(wave.data()),
                                                    static_cast<std::streamsize>(wave.size()));
        // The null device reads and checks the whole stream without a sound card.
        EXPECT_EQ(hrbl::testing::RunCommand("aplay -q -D null < " + hrbl::testing::Quote(path)), 0) << resource;
        // A stream cut in its header is refused: the check above means something.
        EXPECT_NE(hrbl::testing::RunCommand("head -c 20 " + hrbl::testing::Quote(path) +
                                            " | aplay -q -D null 2>/dev/null"),
                  0);
    }
}

TEST_F(Sounds, CallersNeverWaitForThePlayer) {
    const std::string gate = TestPath("gate");
    ::setenv("PLAYER_GATE", gate.c_str(), 1);
    g_optFtpConnectSound = 1;
    g_optFtpConnectSoundWave = "/sounds/one.wav";
    PlayConnectSound();
    ASSERT_TRUE(WaitForLine("start|-q|--|/sounds/one.wav"));
    // The player is held, yet every further call returns; a burst keeps
    // only what can follow soon.
    for (int i = 0; i < 5; ++i)
        PlayConnectSound();
    EXPECT_EQ(Lines(ReadText(m_log)), std::vector<std::string>{"start|-q|--|/sounds/one.wav"});
    std::ofstream(gate).put('x');
    ASSERT_TRUE(CSoundPlayer::Instance().WaitUntilIdle(kWaitMs));
    const std::vector<std::string> lines = Lines(ReadText(m_log));
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "start|-q|--|/sounds/one.wav"), 3);
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "end"), 3);
}

TEST_F(Sounds, MissingOrFailingPlayersAreSilent) {
    g_optFtpConnectSound = 1;
    g_optFtpEndSound = 1;
    UsePlayer(""); // no player anywhere on PATH
    PlayConnectSound();
    PlayEndSound();
    EXPECT_TRUE(CSoundPlayer::Instance().WaitUntilIdle(kWaitMs));

    // A player that ends at once without reading what it is fed.
    UsePlayer("#!/bin/sh\nexit 1\n");
    for (int i = 0; i < 3; ++i) {
        PlayEndSound();
        EXPECT_TRUE(CSoundPlayer::Instance().WaitUntilIdle(kWaitMs));
    }
    // Still here, and the player works again once there is one.
    UsePlayer(kStandIn);
    PlayEndSound();
    EXPECT_TRUE(CSoundPlayer::Instance().WaitUntilIdle(kWaitMs));
    EXPECT_EQ(Lines(ReadText(m_log)), (std::vector<std::string>{"start|-q", "end"}));
}

} // namespace
