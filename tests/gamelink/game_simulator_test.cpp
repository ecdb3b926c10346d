// The game simulator's own rules and script player, played directly: the integration test
// relies on them to tell what the module did.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "game/archery.h"
#include "game/script.h"
#include "support/test_paths.h"

namespace {

using game::Archery;
using game::Scene;
using game::ScriptPlayer;
using game::Step;
using Messages = std::vector<std::wstring>;

// Plays the messages in turn and gathers everything the game sent back.
Messages Play(Archery& archery, const Messages& messages) {
    Messages replies;
    for (const std::wstring& message : messages) {
        for (const std::wstring& reply : archery.Handle(message).replies)
            replies.push_back(reply);
    }
    return replies;
}

TEST(ArcheryTest, ARoundGoesFromLiftToTargetAndAHitVibrates) {
    Archery archery(3, 0);
    EXPECT_EQ(Play(archery, {L"RequestScene"}), Messages{L"Scene:Ready"});
    EXPECT_EQ(Play(archery, {L"Act:Lift", L"Act:FetchArrow", L"Angle:-900:2000", L"Angle:100:-200",
                             L"Act:Shoot"}),
              (Messages{L"Scene:Lift", L"Scene:Target", L"Vibration", L"Scene:Ready"}));
    EXPECT_EQ(archery.CurrentScene(), Scene::Ready);
    // Scored at the last aim, at the centre: ten points.
    EXPECT_EQ(archery.ScoreLine(), "final score: 10 points, 1 hits in 1 shots");
    EXPECT_FALSE(archery.Over());
}

TEST(ArcheryTest, AShotFarOutOrWithoutAimMissesWithoutVibrating) {
    Archery archery(0, 0);
    EXPECT_EQ(Play(archery, {L"Act:Lift", L"Act:FetchArrow", L"Angle:30500:30500", L"Act:Shoot"}),
              (Messages{L"Scene:Lift", L"Scene:Target", L"Scene:Ready"}));
    EXPECT_EQ(Play(archery, {L"Act:Lift", L"Act:FetchArrow", L"Act:Shoot"}),
              (Messages{L"Scene:Lift", L"Scene:Target", L"Scene:Ready"}));
    EXPECT_EQ(archery.ScoreLine(), "final score: 0 points, 0 hits in 2 shots");
}

TEST(ArcheryTest, CancellingStepsBackAndCommandsOutOfTurnDoNothing) {
    Archery archery(3, 0);
    EXPECT_EQ(Play(archery, {L"Act:Shoot", L"Act:FetchArrow", L"Cancel:DropArrow", L"Angle:1:2"}),
              Messages{});
    EXPECT_EQ(Play(archery, {L"Act:Lift", L"Cancel:Laydown"}),
              (Messages{L"Scene:Lift", L"Scene:Ready"}));
    EXPECT_EQ(Play(archery, {L"Act:Lift", L"Act:FetchArrow", L"Cancel:DropArrow"}),
              (Messages{L"Scene:Lift", L"Scene:Target", L"Scene:Lift"}));
    EXPECT_EQ(archery.CurrentScene(), Scene::Lift);
    EXPECT_EQ(archery.ScoreLine(), "final score: 0 points, 0 hits in 0 shots");
}

// The phone going (DevStat:0) lays a raised bow down; a lowered one, and a menu, stay as they are.
TEST(ArcheryTest, APhoneThatGoesLaysTheBowDownAndTheRoundPlaysOn) {
    Archery archery(1, 0);
    EXPECT_EQ(Play(archery, {L"DevStat:0"}), Messages{});
    EXPECT_EQ(Play(archery, {L"Act:Lift", L"DevStat:0"}),
              (Messages{L"Scene:Lift", L"Scene:Ready"}));
    EXPECT_EQ(Play(archery, {L"Act:Lift", L"Act:FetchArrow", L"Angle:0:0", L"DevStat:0"}),
              (Messages{L"Scene:Lift", L"Scene:Target", L"Scene:Ready"}));
    EXPECT_EQ(archery.CurrentScene(), Scene::Ready);
    // The aim from before the drop counts for nothing: the next arrow is aimed anew.
    EXPECT_EQ(Play(archery, {L"DevStat:1", L"Act:Lift", L"Act:FetchArrow", L"Act:Shoot"}),
              (Messages{L"Scene:Lift", L"Scene:Target", L"Scene:Menu"}));
    EXPECT_TRUE(archery.Over());
    archery.Sent(L"Scene:Menu");
    EXPECT_EQ(Play(archery, {L"DevStat:0"}), Messages{});
    EXPECT_EQ(archery.ScoreLine(), "final score: 0 points, 0 hits in 1 shots");
}

TEST(ArcheryTest, TheLastRoundLeadsToTheShakeRoundWhichEndsTheGame) {
    Archery archery(1, 2);
    EXPECT_EQ(Play(archery, {L"Act:Lift", L"Act:FetchArrow", L"Angle:0:0", L"Act:Shoot"}),
              (Messages{L"Scene:Lift", L"Scene:Target", L"Vibration", L"Scene:Shake"}));
    EXPECT_FALSE(archery.Over());
    EXPECT_EQ(Play(archery, {L"Shake:2"}), Messages{});
    EXPECT_EQ(Play(archery, {L"Shake:3"}), Messages{L"Scene:Menu"});
    EXPECT_TRUE(archery.Over());
    EXPECT_EQ(archery.ScoreLine(), "final score: 15 points, 1 hits in 1 shots, 2 shakes worth 5");
}

TEST(ArcheryTest, ASceneTheGameAnnouncedIsTheSceneItReports) {
    Archery archery(3, 0);
    archery.Sent(L"Scene:UserReady");
    EXPECT_EQ(Play(archery, {L"RequestScene"}), Messages{L"Scene:UserReady"});
    EXPECT_EQ(Play(archery, {L"Act:UserReady"}), Messages{L"Scene:Ready"});
    archery.Sent(L"DeviceStat");
    EXPECT_EQ(archery.CurrentScene(), Scene::Ready);
}

TEST(ArcheryTest, TheLogNeverShowsThePassword) {
    EXPECT_EQ(game::Displayed(L"UserInfo:Zo\u00eb\tpw\t42\t00:11"),
              L"UserInfo:Zo\u00eb\\t***\\t42\\t00:11");
    EXPECT_EQ(game::Displayed(L"UserInfo:\t\t\t"), L"UserInfo:\\t***\\t\\t");
    EXPECT_EQ(game::Displayed(L"Act:Shoot"), L"Act:Shoot");
}

TEST(ScriptPlayerTest, SendsWaitsAndWaitsForWhatItExpects) {
    ScriptPlayer player({{Step::Kind::Send, L"Scene:Lift"},
                         {Step::Kind::Wait, L"", 100},
                         {Step::Kind::Expect, L"Act:Shoot"},
                         {Step::Kind::Send, L"DeviceStat"}});
    Messages outbox;
    EXPECT_EQ(player.Advance(0, {}, outbox), ScriptPlayer::Progress::Waiting);
    EXPECT_EQ(outbox, Messages{L"Scene:Lift"});
    EXPECT_EQ(player.TimeoutMs(40), 60);
    EXPECT_EQ(player.Advance(99, {}, outbox), ScriptPlayer::Progress::Waiting);
    EXPECT_EQ(player.Advance(100, {L"Act:Lift"}, outbox), ScriptPlayer::Progress::Waiting);
    EXPECT_EQ(outbox.size(), 1u);
    EXPECT_EQ(player.Advance(150, {L"Act:Lift", L"Act:Shoot"}, outbox),
              ScriptPlayer::Progress::Done);
    EXPECT_EQ(outbox, (Messages{L"Scene:Lift", L"DeviceStat"}));
    EXPECT_EQ(player.TimeoutMs(150), -1);
}

TEST(ScriptPlayerTest, AnExpectationNotMetInTimeFails) {
    ScriptPlayer player({{Step::Kind::Expect, L"Act:Shoot"}});
    Messages outbox;
    EXPECT_EQ(player.Advance(0, {}, outbox), ScriptPlayer::Progress::Waiting);
    EXPECT_EQ(player.Advance(game::kExpectTimeoutMs, {L"Act:Lift"}, outbox),
              ScriptPlayer::Progress::Failed);
    EXPECT_EQ(player.Current().text, L"Act:Shoot");
}

class ScriptFileTest : public ::testing::Test {
  protected:
    void TearDown() override {
        std::error_code ignored;
        std::filesystem::remove(path, ignored);
    }
    bool Load(const std::string& text) {
        std::ofstream(path) << text;
        return game::LoadScript(path.string(), steps, error);
    }

    // One file per test: ctest runs the cases of this suite side by side.
    std::filesystem::path path{testing_support::BinPath(
        L"script-file-test-" +
        std::filesystem::path(::testing::UnitTest::GetInstance()->current_test_info()->name())
            .wstring() +
        L".txt")};
    std::vector<Step> steps;
    std::string error;
};

TEST_F(ScriptFileTest, ReadsItsThreeKindsOfStepAndSkipsComments) {
    ASSERT_TRUE(Load("# a round\r\nsend UserInfo:a\\tb\n\nwait 250\nexpect Act:Shoot\n")) << error;
    ASSERT_EQ(steps.size(), 3u);
    EXPECT_EQ(steps[0].kind, Step::Kind::Send);
    EXPECT_EQ(steps[0].text, L"UserInfo:a\tb");
    EXPECT_EQ(steps[1].kind, Step::Kind::Wait);
    EXPECT_EQ(steps[1].ms, 250);
    EXPECT_EQ(steps[2].kind, Step::Kind::Expect);
    EXPECT_EQ(steps[2].text, L"Act:Shoot");
}

TEST_F(ScriptFileTest, NamesTheLineItCannotRead) {
    for (const char* bad : {"send Esc\nwait soon\n", "send Esc\njump 3\n", "send Esc\nsend\n"}) {
        error.clear();
        EXPECT_FALSE(Load(bad)) << bad;
        EXPECT_NE(error.find(":2:"), std::string::npos) << error;
    }
}

}  // namespace
