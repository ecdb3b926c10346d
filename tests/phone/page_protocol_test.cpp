#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <string_view>

#include "phone/page/page_protocol.h"
#include "phone/trust/pairing.h"

namespace {

using namespace std::string_view_literals;
using bowpad::phone::Accel;
using bowpad::phone::Alive;
using bowpad::phone::Key;
using bowpad::phone::Malformed;
using bowpad::phone::PageMessage;
using bowpad::phone::ParsePageMessage;
using bowpad::phone::PhoneTouch;
using bowpad::phone::Ping;

TEST(PageProtocolTest, MotionBecomesGInTheSameAxes) {
    PageMessage message = ParsePageMessage(R"({"motion":[-9.80665,4.903325,19.6133]})");
    ASSERT_TRUE(std::holds_alternative<Accel>(message));
    const Accel& a = std::get<Accel>(message);
    EXPECT_DOUBLE_EQ(a.x, -1.0);
    EXPECT_DOUBLE_EQ(a.y, 0.5);
    EXPECT_DOUBLE_EQ(a.z, 2.0);
    // To a ten-thousandth of a g: 1 m/s² is 0.10197 g.
    EXPECT_EQ(std::get<Accel>(ParsePageMessage(R"({"motion":[1,-1,0]})")).x, 0.102);
    EXPECT_EQ(std::get<Accel>(ParsePageMessage(R"({"motion":[1,-1,0]})")).y, -0.102);
}

struct MotionCase {
    const char* name;
    const char* text;
    Accel expected;
};

class MotionTextTest : public testing::TestWithParam<MotionCase> {};

// Every way JSON may write the page's motion reads to the same values.
TEST_P(MotionTextTest, ReadsToTheSameValues) {
    PageMessage message = ParsePageMessage(GetParam().text);
    ASSERT_TRUE(std::holds_alternative<Accel>(message)) << GetParam().text;
    const Accel& a = std::get<Accel>(message);
    EXPECT_EQ(a.x, GetParam().expected.x);
    EXPECT_EQ(a.y, GetParam().expected.y);
    EXPECT_EQ(a.z, GetParam().expected.z);
    EXPECT_EQ(std::signbit(a.x), std::signbit(GetParam().expected.x));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MotionTextTest,
    testing::Values(
        MotionCase{"Spaced", " {\t\"motion\" :\n[ 9.80665 , 0 , -9.80665 ]\r} ", {1, 0, -1}},
        MotionCase{"Exponents", R"({"motion":[9.80665e0,980.665E-2,0.0980665e+2]})", {1, 1, 1}},
        MotionCase{"IntegerMinusZeroIsZero", R"({"motion":[-0,0,0]})", {0, 0, 0}},
        MotionCase{"FractionMinusZeroStaysNegative", R"({"motion":[-0.0,0,0]})", {-0.0, 0, 0}},
        MotionCase{"Underflow", R"({"motion":[1e-400,0,0]})", {0, 0, 0}},
        MotionCase{
            "LongFraction", R"({"motion":[9.806650000000000000000000000001,0,0]})", {1, 0, 0}},
        MotionCase{
            "LargestReadings", R"({"motion":[-490.3325,490.3325,4.903325e2]})", {-50, 50, 50}},
        MotionCase{"EscapedName", R"({"mo\u0074ion":[9.80665,0,0]})", {1, 0, 0}}),
    [](const testing::TestParamInfo<MotionCase>& info) { return info.param.name; });

TEST(PageProtocolTest, ATouchKeepsItsFieldsAndRoundsFractionalPixels) {
    PageMessage message =
        ParsePageMessage(R"({"touch":{"phase":3,"count":2,"time":12.25,"x":120.6,"y":0}})");
    ASSERT_TRUE(std::holds_alternative<PhoneTouch>(message));
    const PhoneTouch& touch = std::get<PhoneTouch>(message);
    EXPECT_EQ(touch.phase, 3);
    EXPECT_EQ(touch.count, 2);
    EXPECT_DOUBLE_EQ(touch.time, 12.25);
    EXPECT_EQ(touch.x, 121);
    EXPECT_EQ(touch.y, 0);
}

TEST(PageProtocolTest, AliveIsAMessageOfItsOwn) {
    EXPECT_TRUE(std::holds_alternative<Alive>(ParsePageMessage(R"({"alive":1})")));
}

TEST(PageProtocolTest, AKeyAndAPingKeepTheirValues) {
    PageMessage key = ParsePageMessage(R"({"key":[0,1]})");
    ASSERT_TRUE(std::holds_alternative<Key>(key));
    EXPECT_EQ(std::get<Key>(key).code, 0);
    EXPECT_EQ(std::get<Key>(key).state, 1);
    EXPECT_EQ(std::get<Key>(ParsePageMessage(R"({"key":[65535,0]})")).code, 65535);

    PageMessage ping = ParsePageMessage(R"({"ping":17})");
    ASSERT_TRUE(std::holds_alternative<Ping>(ping));
    EXPECT_EQ(bowpad::phone::PongMessage(std::get<Ping>(ping)), R"({"pong":17.0})");
}

// The reader of the motion message alone and the full parser refuse such a reading alike (the
// fuzzer holds them to the same answer for every text).
TEST(PageProtocolTest, BothReadersRefuseMotionBeyondTheRange) {
    for (std::string_view text : {R"({"motion":[1e308,0,0]})", R"({"motion":[0,-491,0]})"}) {
        std::optional<PageMessage> quick = bowpad::phone::ReadMotionMessage(text);
        PageMessage full = bowpad::phone::ParseWithDocument(text);
        ASSERT_TRUE(quick.has_value()) << text;
        ASSERT_TRUE(std::holds_alternative<Malformed>(*quick)) << text;
        ASSERT_TRUE(std::holds_alternative<Malformed>(full)) << text;
        EXPECT_EQ(std::get<Malformed>(*quick).why, "motion beyond 50 g");
        EXPECT_EQ(std::get<Malformed>(full).why, "motion beyond 50 g");
    }
}

TEST(PageProtocolTest, SceneMessagesCarryTheName) {
    EXPECT_EQ(bowpad::phone::SceneMessage("Target"), R"({"scene":"Target"})");
}

// A shake the module reported reaches the page as {"shake":N}.
TEST(PageProtocolTest, ShakeMessagesCarryTheLevel) {
    EXPECT_EQ(bowpad::phone::ShakeMessage(3), R"({"shake":3})");
    EXPECT_EQ(bowpad::phone::ShakeMessage(12), R"({"shake":12})");
}

TEST(PageProtocolTest, GameMessagesSayWhetherTheGameIsThereOrClosedItsRound) {
    using bowpad::phone::GamePresence;
    EXPECT_EQ(bowpad::phone::GameMessage(GamePresence::kHere), R"({"game":"here"})");
    EXPECT_EQ(bowpad::phone::GameMessage(GamePresence::kGone), R"({"game":"gone"})");
    EXPECT_EQ(bowpad::phone::GameMessage(GamePresence::kOver), R"({"game":"over"})");
}

struct MalformedCase {
    const char* name;
    std::string_view text;  // may hold NUL bytes
};

class MalformedPageMessageTest : public testing::TestWithParam<MalformedCase> {};

TEST_P(MalformedPageMessageTest, IsReportedNotDelivered) {
    PageMessage message = ParsePageMessage(GetParam().text);
    ASSERT_TRUE(std::holds_alternative<Malformed>(message)) << GetParam().text;
    EXPECT_FALSE(std::get<Malformed>(message).why.empty());
}

// The reason goes to the host's console: what the page named is shown tamed.
TEST(PageProtocolTest, AnUnknownNameIsShownWithoutControlCharactersAndShortened) {
    PageMessage message = ParsePageMessage(
        "{\"\\u001b[2Jclear the screen, then a name far longer than anyone needs\":1}");
    ASSERT_TRUE(std::holds_alternative<Malformed>(message));
    EXPECT_EQ(std::get<Malformed>(message).why, "unknown member \"?[2Jclear the screen, th...\"");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MalformedPageMessageTest,
    testing::Values(
        MalformedCase{"NotJson", "motion 1 2 3"},
        MalformedCase{"TruncatedJson", R"({"motion":[1,)"}, MalformedCase{"Array", "[1,2,3]"},
        MalformedCase{"Empty", "{}"},
        MalformedCase{"TwoMembers", R"({"alive":1,"motion":[0,0,9.8]})"},
        MalformedCase{"UnknownMember", R"({"orientation":[0,0,0]})"},
        MalformedCase{"MotionOfTwo", R"({"motion":[0,9.8]})"},
        MalformedCase{"MotionWithNull", R"({"motion":[0,null,9.8]})"},
        MalformedCase{"MotionWithText", R"({"motion":[0,"1",9.8]})"},
        MalformedCase{"MotionOverflowing", R"({"motion":[0,1e999,9.8]})"},
        // Finite, but infinite in g, or beyond any phone: a record could not hold it.
        MalformedCase{"MotionInfiniteInG", R"({"motion":[1e308,0,0]})"},
        MalformedCase{"MotionJustBeyondTheRange", R"({"motion":[0,0,-490.34]})"},
        MalformedCase{"MotionBeyondTheRangeAsALongInteger",
                      R"({"motion":[98066500000000000000000,0,0]})"},
        MalformedCase{"MotionBeyondTheRangeWithAnEscapedName", R"({"mo\u0074ion":[0,1e308,0]})"},
        MalformedCase{"MotionOfFour", R"({"motion":[0,0,9.8,1]})"},
        MalformedCase{"MotionLeadingZero", R"({"motion":[01,0,9.8]})"},
        MalformedCase{"MotionBareFraction", R"({"motion":[.5,0,9.8]})"},
        MalformedCase{"MotionTrailingPoint", R"({"motion":[1.,0,9.8]})"},
        MalformedCase{"MotionPlusSign", R"({"motion":[+1,0,9.8]})"},
        MalformedCase{"MotionBareExponent", R"({"motion":[1e,0,9.8]})"},
        MalformedCase{"MotionHex", R"({"motion":[0x1,0,9.8]})"},
        MalformedCase{"MotionInfinity", R"({"motion":[inf,0,9.8]})"},
        MalformedCase{"MotionNaN", R"({"motion":[NaN,0,9.8]})"},
        MalformedCase{"MotionThenText", R"({"motion":[0,0,9.8]}x)"},
        MalformedCase{"MotionThenMember", R"({"motion":[0,0,9.8],"alive":1})"},
        // The parser would stop at a NUL byte and leave what follows unread.
        MalformedCase{"KeyThenNul", "{\"key\":[0,1]}\0 trailing text"sv},
        MalformedCase{"MotionThenNul", "{\"motion\":[0,0,9.8]}\0"sv},
        MalformedCase{"AliveThenNulAndSpace", "{\"alive\":1} \0 "sv},
        MalformedCase{"TouchNotAnObject", R"({"touch":[0,1,0,10,10]})"},
        MalformedCase{"TouchWithoutTime", R"({"touch":{"phase":0,"count":1,"x":1,"y":1}})"},
        MalformedCase{"TouchWithoutCount", R"({"touch":{"phase":0,"time":1,"x":1,"y":1}})"},
        MalformedCase{"PhaseAboveAByte",
                      R"({"touch":{"phase":256,"count":1,"time":1,"x":1,"y":1}})"},
        MalformedCase{"NegativeCount", R"({"touch":{"phase":0,"count":-1,"time":1,"x":1,"y":1}})"},
        MalformedCase{"XBeyondSixteenBits",
                      R"({"touch":{"phase":0,"count":1,"time":1,"x":65536,"y":1}})"},
        MalformedCase{"YBelowSixteenBits",
                      R"({"touch":{"phase":0,"count":1,"time":1,"x":1,"y":-32769}})"},
        MalformedCase{"KeyOfOne", R"({"key":[0]})"},
        MalformedCase{"KeyStateBeyondSixteenBits", R"({"key":[0,65536]})"},
        MalformedCase{"NegativeKeyCode", R"({"key":[-1,1]})"},
        // Integers, as JSON writes them: nothing is rounded to a key.
        MalformedCase{"FractionalKey", R"({"key":[0.5,0.6]})"},
        MalformedCase{"KeyStateWithAPoint", R"({"key":[0,1.0]})"},
        MalformedCase{"KeyCodeWithAnExponent", R"({"key":[1e0,1]})"},
        MalformedCase{"KeyCodeBeyondSixtyFourBits", R"({"key":[18446744073709551616,0]})"},
        MalformedCase{"KeyCodeOfSixtyFourBits", R"({"key":[18446744073709551615,0]})"},
        MalformedCase{"FractionalPhase",
                      R"({"touch":{"phase":0.6,"count":1,"time":1,"x":1,"y":1}})"},
        MalformedCase{"FractionalCount",
                      R"({"touch":{"phase":0,"count":1.5,"time":1,"x":1,"y":1}})"},
        MalformedCase{"PingWithText", R"({"ping":"7"})"}),
    [](const testing::TestParamInfo<MalformedCase>& info) { return info.param.name; });

TEST(PairingCodeTest, IsFreshEachTimeAndOnlyUsesTheUnambiguousAlphabet) {
    std::set<std::string> seen;
    for (int i = 0; i < 50; ++i) {
        std::string code = bowpad::phone::NewPairingCode();
        ASSERT_EQ(code.size(), bowpad::phone::kCodeLength);
        EXPECT_EQ(code.find_first_not_of(bowpad::phone::kCodeAlphabet), std::string::npos) << code;
        seen.insert(code);
    }
    EXPECT_EQ(seen.size(), 50u);
}

struct MatchCase {
    const char* name;
    const char* offered;
    const char* code;
    bool matches;
};

class PairingMatchTest : public testing::TestWithParam<MatchCase> {};

TEST_P(PairingMatchTest, MatchesOnlyTheWholeCode) {
    EXPECT_EQ(bowpad::phone::CodeMatches(GetParam().offered, GetParam().code), GetParam().matches);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PairingMatchTest,
    testing::Values(MatchCase{"Same", "K7P3QX2M", "K7P3QX2M", true},
                    MatchCase{"LastCharacterDiffers", "K7P3QX2N", "K7P3QX2M", false},
                    MatchCase{"FirstCharacterDiffers", "A7P3QX2M", "K7P3QX2M", false},
                    MatchCase{"Prefix", "K7P3QX2", "K7P3QX2M", false},
                    MatchCase{"Longer", "K7P3QX2MM", "K7P3QX2M", false},
                    // Typed by a person: the code has one case, and its groups may be apart.
                    MatchCase{"OtherCase", "k7p3qx2m", "K7P3QX2M", true},
                    MatchCase{"Grouped", "K7P3 QX2M", "K7P3QX2M", true},
                    MatchCase{"GroupedLonger", "K7P3 QX2MM", "K7P3QX2M", false},
                    MatchCase{"NothingOffered", "", "K7P3QX2M", false},
                    MatchCase{"NoCodeSetMatchesNothing", "", "", false}),
    [](const testing::TestParamInfo<MatchCase>& info) { return info.param.name; });

struct QueryCase {
    const char* name;
    const char* target;
    const char* path;
    const char* code;
};

class RequestTargetTest : public testing::TestWithParam<QueryCase> {};

TEST_P(RequestTargetTest, SplitsPathAndCode) {
    EXPECT_EQ(bowpad::phone::TargetPath(GetParam().target), GetParam().path);
    EXPECT_EQ(bowpad::phone::QueryValue(GetParam().target, "code"), GetParam().code);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RequestTargetTest,
    testing::Values(QueryCase{"PageWithCode", "/?code=ABCD", "/", "ABCD"},
                    QueryCase{"SocketWithCode", "/ws?code=ABCD", "/ws", "ABCD"},
                    QueryCase{"CodeAfterAnotherParameter", "/?x=1&code=ABCD", "/", "ABCD"},
                    QueryCase{"CodeBeforeAnotherParameter", "/?code=ABCD&x=1", "/", "ABCD"},
                    QueryCase{"NoQuery", "/ws", "/ws", ""},
                    QueryCase{"NameOnlyAsAPrefix", "/?codex=ABCD", "/", ""},
                    QueryCase{"NameWithoutValue", "/?code", "/", ""},
                    QueryCase{"EmptyValue", "/?code=", "/", ""}),
    [](const testing::TestParamInfo<QueryCase>& info) { return info.param.name; });

}  // namespace
