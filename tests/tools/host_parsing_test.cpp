// The host's pure parts: trace lines, settings and options.
#include <gtest/gtest.h>

#include <unistd.h>
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <thread>

#include "common/line_splitter.h"
#include "host/host_object.h"
#include "host/options.h"
#include "host/player_screen.h"
#include "host/replay.h"
#include "host/trace.h"

namespace {

using namespace bowpad::host;
using namespace std::string_literals;
using bowpad::tools::LineSplitter;

struct GoodLine {
    const char* name;
    const char* line;
    TraceEntry expected;
};

void PrintTo(const GoodLine& c, std::ostream* out) {
    *out << c.line;
}

bool Same(const Input& a, const Input& b) {
    if (a.index() != b.index())
        return false;
    if (auto* x = std::get_if<AccelInput>(&a)) {
        auto& y = std::get<AccelInput>(b);
        return x->x == y.x && x->y == y.y && x->z == y.z;
    }
    if (auto* x = std::get_if<TouchInput>(&a)) {
        auto& y = std::get<TouchInput>(b);
        return x->phase == y.phase && x->count == y.count && x->time == y.time && x->x == y.x &&
               x->y == y.y;
    }
    if (auto* x = std::get_if<KeyInput>(&a)) {
        auto& y = std::get<KeyInput>(b);
        return x->key == y.key && x->state == y.state;
    }
    if (auto* x = std::get_if<EventInput>(&a)) {
        auto& y = std::get<EventInput>(b);
        return x->type == y.type && x->value == y.value;
    }
    return std::get<NoteInput>(a).text == std::get<NoteInput>(b).text;
}

class TraceLineTest : public ::testing::TestWithParam<GoodLine> {};

TEST_P(TraceLineTest, ParsesAndFormatsBackToTheSameEntry) {
    const GoodLine& c = GetParam();
    LineResult parsed = ParseTraceLine(c.line);
    ASSERT_EQ(parsed.kind, LineResult::kEntry) << parsed.error;
    EXPECT_EQ(parsed.entry.t, c.expected.t);
    EXPECT_TRUE(Same(parsed.entry.input, c.expected.input));
    LineResult again = ParseTraceLine(FormatTraceLine(parsed.entry));
    ASSERT_EQ(again.kind, LineResult::kEntry) << FormatTraceLine(parsed.entry);
    EXPECT_EQ(again.entry.t, c.expected.t);
    EXPECT_TRUE(Same(again.entry.input, c.expected.input)) << FormatTraceLine(parsed.entry);
}

INSTANTIATE_TEST_SUITE_P(
    Inputs, TraceLineTest,
    ::testing::Values(
        GoodLine{"accel",
                 R"({"t":0.02,"accel":[0.012,-0.998,1]})",
                 {0.02, AccelInput{0.012, -0.998, 1.0}}},
        GoodLine{"accel_at_the_limit",
                 R"({"t":0,"accel":[50,-50,0]})",
                 {0.0, AccelInput{50.0, -50.0, 0.0}}},
        GoodLine{"accel_members_in_any_order",
                 R"({"accel":[1e-3,2,-3.5],"t":7})",
                 {7.0, AccelInput{0.001, 2.0, -3.5}}},
        // count and time may be left out: 1 and the line's own time stamp.
        GoodLine{"touch_defaults",
                 R"({"t":1.5,"touch":{"phase":0,"x":100,"y":220}})",
                 {1.5, TouchInput{0, 1, 1.5, 100, 220}}},
        GoodLine{"touch_full",
                 R"({"t":2,"touch":{"y":-32768,"x":65535,"time":99.25,"count":2,"phase":255}})",
                 {2.0, TouchInput{255, 2, 99.25, 65535, -32768}}},
        GoodLine{"key", R"({"t":3,"key":[0,1]})", {3.0, KeyInput{0, 1}}},
        GoodLine{"latest_time", R"({"t":1e9,"key":[0,1]})", {1e9, KeyInput{0, 1}}},
        GoodLine{"key_largest", R"({"t":3,"key":[65535,65535]})", {3.0, KeyInput{65535, 65535}}},
        GoodLine{"event_negative_value",
                 R"({"t":4,"event":[3,-2147483648]})",
                 {4.0, EventInput{3, INT32_MIN}}},
        GoodLine{"note_unicode",
                 R"({"t":0,"note":"raise the bow, Ålfrida"})",
                 {0.0, NoteInput{"raise the bow, Ålfrida"}}}),
    [](const ::testing::TestParamInfo<GoodLine>& info) { return std::string(info.param.name); });

struct BadLine {
    const char* name;
    std::string line;
    const char* reason;
};

void PrintTo(const BadLine& c, std::ostream* out) {
    *out << c.name;
}

// A token far longer than an error line may be.
const std::string kHugeToken(100000, '7');

class BadTraceLineTest : public ::testing::TestWithParam<BadLine> {};

TEST_P(BadTraceLineTest, SaysWhatIsWrong) {
    LineResult parsed = ParseTraceLine(GetParam().line);
    ASSERT_EQ(parsed.kind, LineResult::kError);
    EXPECT_NE(parsed.error.find(GetParam().reason), std::string::npos) << parsed.error;
    // One short line, fit for a terminal, whatever the trace holds.
    EXPECT_LE(parsed.error.size(), 200u) << parsed.error.substr(0, 300);
    for (char c : parsed.error)
        EXPECT_TRUE(c >= 0x20 && c < 0x7f) << "a control character in " << parsed.error;
}

INSTANTIATE_TEST_SUITE_P(
    Errors, BadTraceLineTest,
    ::testing::Values(
        BadLine{"truncated", R"({"t":0,"accel":[0,1)", "malformed JSON at column"},
        BadLine{"number_beyond_a_double", R"({"t":1e999,"accel":[0,1,0]})",
                "malformed JSON: number overflow"},
        BadLine{"missing_t", R"({"key":[0,1]})", "missing \"t\""},
        BadLine{"t_as_text", R"({"t":"0","key":[0,1]})", "\"t\" must be a number"},
        BadLine{"accel_four_numbers", R"({"t":0,"accel":[0,1,0,0]})",
                "\"accel\" needs 3 numbers [x,y,z], got 4"},
        BadLine{"accel_not_an_array", R"({"t":0,"accel":1})", "\"accel\" needs 3 numbers"},
        // A replayed motion of 1e300 was taken before; the phone's reader ends at 50 g too.
        BadLine{"accel_huge", R"({"t":0,"accel":[0,1e300,0]})", "accel y must be within +-50 g"},
        BadLine{"accel_just_beyond", R"({"t":0,"accel":[-50.001,0,0]})",
                "accel x must be within +-50 g"},
        BadLine{"touch_x_too_large", R"({"t":0,"touch":{"phase":0,"x":65536,"y":0}})",
                "touch x must be from -32768 to 65535, got 65536"},
        BadLine{"touch_unknown_member", R"({"t":0,"touch":{"phase":0,"x":1,"y":0,"z":1}})",
                "unknown touch member \"z\""},
        BadLine{"key_three_numbers", R"({"t":0,"key":[0,1,2]})", "\"key\" needs 2 numbers"},
        BadLine{"key_negative", R"({"t":0,"key":[-1,1]})", "key code must be from 0 to 65535"},
        BadLine{"event_type_fraction", R"({"t":0,"event":[2.5,0]})",
                "event type must be a whole number"},
        BadLine{"note_number", R"({"t":0,"note":5})", "\"note\" must be a string"},
        BadLine{"two_inputs", R"({"t":0,"note":"a","event":[2,0]})", "more than one input"},
        // Past this a clock duration overflows.
        BadLine{"t_beyond_the_longest_wait", R"({"t":9.3e9,"key":[0,1]})",
                "\"t\" must be at most 1e9 s"},
        BadLine{"t_just_beyond", R"({"t":1000000000.001,"key":[0,1]})", "must be at most 1e9"},
        // Whatever the line holds is quoted cut short and without control characters.
        BadLine{"huge_member_name", R"({"t":0,")" + kHugeToken + R"(":1})",
                "unknown member \"7777777777"},
        BadLine{"member_name_with_escapes", R"({"t":0,"\u001b[2J\nmodule| Esc":1})",
                "unknown member \"?[2J?module| Esc\""},
        BadLine{"huge_touch_member",
                R"({"t":0,"touch":{"phase":0,"x":1,"y":0,")" + kHugeToken + R"(":1}})",
                "unknown touch member \"777"},
        BadLine{"huge_invalid_literal", R"({"t":0,"note":)" + std::string(100000, 'x') + "}",
                "malformed JSON at column"},
        BadLine{"huge_number", R"({"t":0,"accel":[)" + kHugeToken + ",0,0]}",
                "malformed JSON: number overflow"},
        // The whole line is the entry: the parser would stop at a NUL byte.
        BadLine{"nul_after_the_object", "{\"t\":0,\"key\":[0,1]}\0 anything }}}"s,
                "malformed JSON at column 20: a NUL byte"},
        BadLine{"nul_alone", "\0"s, "malformed JSON at column 1: a NUL byte"}),
    [](const ::testing::TestParamInfo<BadLine>& info) { return std::string(info.param.name); });

TEST(TraceLineTest, WhiteSpaceIsABlankLine) {
    EXPECT_EQ(ParseTraceLine("").kind, LineResult::kBlank);
    EXPECT_EQ(ParseTraceLine(" \t\r").kind, LineResult::kBlank);
}

TEST(ReadTraceTest, KeepsOrderSkipsBlankLinesAndNamesTheBadLine) {
    std::istringstream good(
        "{\"t\":0,\"key\":[0,1]}\n\n{\"t\":0,\"key\":[0,0]}\r\n"
        "{\"t\":2.5,\"note\":\"end\"}\n");
    Trace trace;
    std::string error;
    ASSERT_TRUE(ReadTrace(good, trace, error)) << error;
    ASSERT_EQ(trace.Entries().size(), 3u);
    EXPECT_EQ(std::get<KeyInput>(trace.Entries()[1].input).state, 0);
    EXPECT_EQ(trace.Duration(), 2.5);

    std::istringstream bad("{\"t\":1,\"key\":[0,1]}\n\n{\"t\":0.5,\"key\":[0,0]}\n");
    EXPECT_FALSE(ReadTrace(bad, trace, error));
    EXPECT_EQ(error, "line 3: time goes back, from 1.0 to 0.5");
}

TEST(TraceTest, AddKeepsTheOrderAndTheDurationAndRefusesATimeThatGoesBack) {
    Trace trace;
    EXPECT_EQ(trace.Duration(), 0);
    EXPECT_TRUE(trace.Add({0, KeyInput{0, 1}}));
    EXPECT_TRUE(trace.Add({1.5, KeyInput{0, 0}}));
    EXPECT_TRUE(trace.Add({1.5, NoteInput{"same time"}}));
    EXPECT_FALSE(trace.Add({1.25, NoteInput{"back"}}));
    EXPECT_FALSE(trace.Add({-1, NoteInput{"before the start"}}));
    ASSERT_EQ(trace.Entries().size(), 3u);
    EXPECT_EQ(trace.Duration(), 1.5);
    EXPECT_EQ(std::get<NoteInput>(trace.Entries().back().input).text, "same time");
}

TEST(ReadTraceTest, ALineOverTheLimitIsAnErrorBeforeItIsReadWhole) {
    const std::string key = R"({"t":0,"key":[0,1]})";
    // The longest line that may be: a key padded with blanks.
    std::string longest = key + std::string(kLongestTraceLineBytes - key.size(), ' ');
    std::istringstream fits(key + "\n" + longest + "\n" + key);
    Trace trace;
    std::string error;
    ASSERT_TRUE(ReadTrace(fits, trace, error)) << error;
    EXPECT_EQ(trace.Entries().size(), 3u);

    std::istringstream over(key + "\n" + longest + " \n" + key + "\n");
    EXPECT_FALSE(ReadTrace(over, trace, error));
    EXPECT_EQ(error, "line 2: longer than 1048576 bytes, the most a line may hold");
    EXPECT_TRUE(trace.Entries().empty() || trace.Entries().size() == 1u);
    // Not read past the limit: what follows is still in the stream.
    EXPECT_GT(over.rdbuf()->in_avail(), static_cast<std::streamsize>(key.size()));
}

TEST(ReplayTest, ASpeedThatStretchesTheTracePastTheLongestWaitIsRefused) {
    Trace trace;
    ASSERT_TRUE(trace.Add({5, NoteInput{"end"}}));
    std::string error;
    EXPECT_TRUE(PaceFits(trace, 0, error));
    EXPECT_TRUE(PaceFits(trace, 5e-9, error)) << error;  // 1e9 s exactly
    EXPECT_FALSE(PaceFits(trace, 4e-9, error));
    EXPECT_FALSE(PaceFits(trace, 1e-300, error));
    EXPECT_EQ(error,
              "--speed 1e-300 stretches the trace's 5 s to 5e+300 s, beyond the longest "
              "wait of 1e9 s");
    EXPECT_TRUE(PaceFits(Trace{}, 1e-300, error));
}

TEST(ReplayTest, ANoteIsShownWithoutControlCharactersAndCutShort) {
    // A line break would start a line of its own, read back as the module's.
    EXPECT_EQ(DescribeInput(NoteInput{"aim\nSend Act:Shoot\x1b[2J\r\x7f"}),
              "aim?Send Act:Shoot?[2J??");
    std::string shown = DescribeInput(NoteInput{std::string(5000, 'n')});
    EXPECT_EQ(shown, std::string(kLongestNoteChars, 'n') + "...");
}

TEST(LineSplitterTest, GivesTheSameLinesHoweverTheBytesAreCut) {
    const std::string bytes = "Act:Lift\r\n\nAngle:1:2\n" + std::string(9000, 'a') + "\nlast";
    const std::vector<std::string> expected{"Act:Lift", "", "Angle:1:2", std::string(9000, 'a'),
                                            "last"};
    for (size_t piece : {size_t{1}, size_t{2}, size_t{7}, size_t{4096}, bytes.size()}) {
        std::vector<std::string> lines;
        LineSplitter splitter([&lines](const std::string& line) { lines.push_back(line); });
        for (size_t at = 0; at < bytes.size(); at += piece)
            splitter.Feed(bytes.data() + at, std::min(piece, bytes.size() - at));
        splitter.Finish();
        EXPECT_EQ(lines, expected) << "in pieces of " << piece;
    }
}

TEST(SettingsTest, FileLinesAndAssignments) {
    SettingsMap settings;
    std::string error;
    ASSERT_TRUE(ParseSettingsText("# aim\n  GridSizeX = 12 \n\nFifoSvrName=Bow=1\nReduceRate=\n",
                                  settings, error))
        << error;
    EXPECT_EQ(settings,
              (SettingsMap{{"GridSizeX", "12"}, {"FifoSvrName", "Bow=1"}, {"ReduceRate", ""}}));
    EXPECT_FALSE(ParseSettingsText("GridSizeX=1\n=5\n", settings, error));
    EXPECT_EQ(error, "line 2: expected Key=Value, got \"=5\"");
}

TEST(SettingsTest, TheHostAnswersGetSettingInWideText) {
    Console console([](const std::string&) {});
    SessionEnd end;
    ReferenceHost host({{"GridSizeX", "12"}, {"FifoSvrName", "Bogen-Ä"}}, console, end);
    EXPECT_EQ(host.GetSetting(L"GridSizeX"), L"12");
    EXPECT_EQ(host.GetSetting(L"FifoSvrName"), L"Bogen-\u00c4");
    EXPECT_EQ(host.GetSetting(L"ReduceRate"), L"");
    EXPECT_FALSE(end.Requested());
    host.HostCommand(0, L"Other");
    EXPECT_FALSE(end.Requested());
    host.HostCommand(0, L"CloseGame");
    EXPECT_TRUE(end.Requested());
}

// The phone controller serves the next game: the game's close is told, and the session goes on.
TEST(SettingsTest, AHostThatServesGameAfterGameOutlivesTheGamesClose) {
    Console console([](const std::string&) {});
    SessionEnd end;
    ReferenceHost host({}, console, end);
    int closed = 0;
    host.OnCloseGame([&closed] { ++closed; });
    host.HostCommand(0, L"Other");
    host.HostCommand(0, L"CloseGame");
    host.HostCommand(0, L"CloseGame");
    EXPECT_EQ(closed, 2);
    EXPECT_FALSE(end.Requested());
}

// The phone session's main thread sleeps here for the whole session: the request from the
// module's worker (the game's CloseGame) must wake it, and a deadline must still end the sleep.
TEST(SessionEndTest, ARequestFromAnotherThreadEndsTheSleepAndADeadlineEndsItToo) {
    SessionEnd end;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(end.WaitUntil(start + std::chrono::milliseconds(20)));
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(20));

    std::thread worker([&end] { end.Request("the game asked to close"); });
    EXPECT_FALSE(end.WaitUntil(std::chrono::steady_clock::time_point::max()));
    worker.join();
    EXPECT_EQ(end.Reason(), "the game asked to close");
    EXPECT_FALSE(end.WaitUntil(std::chrono::steady_clock::time_point::max()));  // stays ended
}

TEST(OptionsTest, DefaultsAndRepeatedSettings) {
    HostOptions options;
    OptionsResult result = ParseHostOptions({"bowpad-host", "--set", "GridSizeX=1", "--set",
                                             "GridSizeX=2", "--speed", "0", "--password", "pw"},
                                            options);
    ASSERT_TRUE(result.run) << result.message;
    EXPECT_EQ(options.settingAssignments, (std::vector<std::string>{"GridSizeX=1", "GridSizeX=2"}));
    EXPECT_EQ(options.speed, 0.0);
    EXPECT_EQ(options.password, std::optional<std::string>("pw"));
    EXPECT_FALSE(options.user.has_value());  // not given: the module's stays untouched
    EXPECT_EQ(options.linger, 1.0);
    EXPECT_TRUE(options.modulePath.empty());
}

struct BadOptions {
    const char* name;
    std::vector<std::string> args;
    const char* message;
};
void PrintTo(const BadOptions& c, std::ostream* out) {
    *out << c.name;
}

class BadOptionsTest : public ::testing::TestWithParam<BadOptions> {};

TEST_P(BadOptionsTest, AreAUsageError) {
    HostOptions options;
    std::vector<std::string> args{"bowpad-host"};
    args.insert(args.end(), GetParam().args.begin(), GetParam().args.end());
    OptionsResult result = ParseHostOptions(args, options);
    EXPECT_FALSE(result.run);
    EXPECT_EQ(result.exitCode, 2);
    EXPECT_NE(result.message.find(GetParam().message), std::string::npos) << result.message;
}

INSTANTIATE_TEST_SUITE_P(
    Options, BadOptionsTest,
    ::testing::Values(
        // Seconds beyond a clock duration's range.
        BadOptions{"huge_linger", {"--linger", "1e300"}, "--linger: wants seconds from 0 to 1e9"},
        BadOptions{"linger_past_the_limit", {"--linger", "1000000001"}, "wants seconds"},
        BadOptions{"huge_start_timeout",
                   {"--start-timeout", "9.3e9"},
                   "--start-timeout: wants seconds from 0 to 1e9"},
        BadOptions{"negative_linger", {"--linger", "-1"}, "wants a number of 0 or more"},
        BadOptions{"two_passwords",
                   {"--password", "pw", "--password-file", "pw.txt"},
                   "excludes --password"},
        // The phone's options name what the host does without a trace.
        BadOptions{"phone_port_with_a_replay",
                   {"--replay", "t.jsonl", "--phone-port", "0"},
                   "--replay excludes --phone-port"},
        BadOptions{"new_code_with_a_replay",
                   {"--replay", "t.jsonl", "--new-code"},
                   "--replay excludes --new-code"},
        BadOptions{"cert_without_key", {"--cert", "c.pem"}, "requires --key"}),
    [](const ::testing::TestParamInfo<BadOptions>& info) { return std::string(info.param.name); });

// What a player starts without options is the phone controller; a trace makes it a replay.
TEST(OptionsTest, WithoutATraceTheHostServesThePhone) {
    struct Case {
        std::vector<std::string> args;
        bool phone;
    };
    for (const Case& c :
         {Case{{}, true}, Case{{"--phone"}, true}, Case{{"--phone-port", "0", "--new-code"}, true},
          Case{{"--user", "archer"}, true}, Case{{"--replay", "t.jsonl"}, false}}) {
        HostOptions options;
        std::vector<std::string> args{"bowpad-host"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        ASSERT_TRUE(ParseHostOptions(args, options).run);
        EXPECT_EQ(options.phone, c.phone) << testing::PrintToString(c.args);
        EXPECT_EQ(options.phoneOptions.newCode,
                  std::find(args.begin(), args.end(), "--new-code") != args.end());
    }
}

// The options leave the parse finished: the surroundings' part in them too.
TEST(OptionsTest, TheEnvironmentFinishesThePhonesOptions) {
    struct Case {
        HostEnvironment environment;
        bool colourQr;
        std::vector<std::string> addresses;
    };
    for (const Case& c : {
             Case{{}, false, {}},
             Case{{true, std::nullopt, std::nullopt}, true, {}},
             Case{{true, "", std::nullopt}, false, {}},  // NO_COLOR set, to anything
             Case{{false, std::nullopt, " 192.168.1.7 ,, fd00::7"},
                  false,
                  {"192.168.1.7", "fd00::7"}},
         }) {
        HostOptions options;
        ASSERT_TRUE(ParseHostOptions({"bowpad-host"}, options, c.environment).run);
        EXPECT_EQ(options.phoneOptions.colourQr, c.colourQr);
        EXPECT_EQ(options.phoneOptions.localAddresses, c.addresses);
    }
}

#if defined(BOWPAD_WITH_PHONE)
// Refused as the command line is read, not once the module has been loaded.
TEST(OptionsTest, ThePhonesOwnRulesAreAUsageError) {
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"bowpad-host", "--phone-bind", "0.0.0.0",
                                   "--insecure-localhost"},
          std::vector<std::string>{"bowpad-host", "--phone-bind", "phone.local"}}) {
        HostOptions options;
        const OptionsResult result = ParseHostOptions(args, options);
        EXPECT_FALSE(result.run) << args[2];
        EXPECT_EQ(result.exitCode, 2);
        EXPECT_NE(result.message.find(args[2]), std::string::npos) << result.message;
    }
    HostOptions options;
    EXPECT_TRUE(
        ParseHostOptions({"bowpad-host", "--phone-bind", "::1", "--insecure-localhost"}, options)
            .run);
}
#endif

TEST(OptionsTest, TheLongestWaitIsAllowed) {
    HostOptions options;
    OptionsResult result =
        ParseHostOptions({"bowpad-host", "--linger", "1e9", "--start-timeout", "1e9"}, options);
    ASSERT_TRUE(result.run) << result.message;
    EXPECT_EQ(options.linger, 1e9);
}

// Where the password comes from: the file, else --password, else the environment.
struct PasswordCase {
    const char* name;
    const char* fileText;  // null: no --password-file
    const char* option;    // null: no --password
    const char* environment;
    std::optional<std::string> expected;
};
void PrintTo(const PasswordCase& c, std::ostream* out) {
    *out << c.name;
}

class PasswordTest : public ::testing::TestWithParam<PasswordCase> {};

TEST_P(PasswordTest, ComesFromTheFileTheOptionOrTheEnvironment) {
    const PasswordCase& c = GetParam();
    HostOptions options;
    const std::string path = ::testing::TempDir() + "password-" + std::to_string(getpid());
    if (c.fileText != nullptr) {
        std::ofstream(path, std::ios::binary) << c.fileText;
        options.passwordFile = path;
    }
    if (c.option != nullptr)
        options.password = c.option;
    std::optional<std::string> environment;
    if (c.environment != nullptr)
        environment = c.environment;
    std::string error;
    EXPECT_TRUE(ResolvePassword(options, environment, error)) << error;
    std::remove(path.c_str());
    EXPECT_EQ(options.password, c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Sources, PasswordTest,
    ::testing::Values(
        PasswordCase{"file_first_line", "Fletch-9\nsecond line\n", nullptr, "from-env", "Fletch-9"},
        PasswordCase{"file_with_crlf", "Fletch-9\r\n", nullptr, nullptr, "Fletch-9"},
        PasswordCase{"file_without_line_break", "Fletch 9 ", nullptr, nullptr, "Fletch 9 "},
        PasswordCase{"empty_file", "", nullptr, "from-env", ""},
        PasswordCase{"environment", nullptr, nullptr, "from-env", "from-env"},
        PasswordCase{"option_over_environment", nullptr, "given", "from-env", "given"},
        PasswordCase{"none", nullptr, nullptr, nullptr, std::nullopt}),
    [](const ::testing::TestParamInfo<PasswordCase>& info) {
        return std::string(info.param.name);
    });

TEST(PasswordTest, AFileThatCannotBeReadIsAnErrorThatShowsNothingOfIt) {
    HostOptions options;
    std::string error;
    options.passwordFile = ::testing::TempDir() + "no-such-password-file";
    EXPECT_FALSE(ResolvePassword(options, std::string("from-env"), error));
    EXPECT_EQ(error, "cannot read the password file " + options.passwordFile);
    EXPECT_FALSE(options.password.has_value());

    const std::string path = ::testing::TempDir() + "long-password-" + std::to_string(getpid());
    std::ofstream(path, std::ios::binary) << std::string(kLongestPasswordBytes + 1, 'p') << "\n";
    options.passwordFile = path;
    EXPECT_FALSE(ResolvePassword(options, std::nullopt, error));
    std::remove(path.c_str());
    EXPECT_EQ(error, "the password file " + path + " has a first line of more than 4096 bytes");
    EXPECT_FALSE(options.password.has_value());
}

TEST(OptionsTest, HelpIsNotAnError) {
    HostOptions options;
    OptionsResult result = ParseHostOptions({"bowpad-host", "--help"}, options);
    EXPECT_FALSE(result.run);
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_NE(result.message.find("--replay"), std::string::npos);
    // The ways of giving the password, and the warning about the one others can see.
    EXPECT_NE(result.message.find("--password-file"), std::string::npos);
    EXPECT_NE(result.message.find("BOWPAD_PASSWORD"), std::string::npos);
    // The help is wrapped at 80 columns: its phrases are read across the line breaks.
    std::string flat;
    for (char c : result.message) {
        if (!std::isspace(static_cast<unsigned char>(c)))
            flat += c;
        else if (!flat.empty() && flat.back() != ' ')
            flat += ' ';
    }
    EXPECT_NE(flat.find("other users of this machine can read it"), std::string::npos);
    // What --log and --record will not write through.
    EXPECT_NE(flat.find("a symbolic link there is refused"), std::string::npos);
}

}  // namespace

namespace {

using bowpad::host::GameShown;
using bowpad::host::ScreenRows;
using bowpad::host::ScreenState;
using bowpad::host::ScreenWidth;

// The player's screen at its fullest: the largest code an address makes, the certificate's
// warning, long notes. It fits 80x24, the code's rows are the code's alone, words stay whole.
TEST(PlayerScreenTest, FitsEightyByTwentyFourWithTheCodeWholeAndWordsUnbroken) {
    for (const char* address : {"http://127.0.0.1:8443/?code=ABCD2345",
                                "https://[fd12:3456:789a:1::1234]:65535/?code=ABCD2345",
                                "https://a-rather-long-machine-name.local:65535/?code=ABCD2345"}) {
        ScreenState state;
        state.address = address;
        state.code = "ABCD 2345";
        // The size of the largest code such an address makes (41 modules with its quiet zone),
        // in the colours a terminal gets.
        std::string row = "\x1b[38;5;16;48;5;231m";
        for (int i = 0; i < 41; ++i)
            row += i % 2 ? "\u2580" : "\u2588";
        state.qr.assign(21, row + "\x1b[0m");
        state.ownAuthority = true;
        state.phoneConnected = true;
        state.game = GameShown::kHere;
        state.scene = "Target";
        state.notes = {
            "another program is using port 8443: the page is on port 40123 instead, "
            "kept for the next start",
            "the game closed its round; start the game again to play on (Ctrl-C ends "
            "the host)"};
        state.windowCloses = true;
        const std::vector<std::string> rows = ScreenRows(state);
        ASSERT_FALSE(state.qr.empty());
        EXPECT_LE(rows.size(), 24u) << address;
        std::string shown;
        for (size_t i = 0; i < rows.size(); ++i) {
            EXPECT_LE(ScreenWidth(rows[i]), 80u) << address << " row " << i << ": " << rows[i];
            if (i < state.qr.size()) {
                EXPECT_EQ(rows[i].rfind(state.qr[i], 0), 0u) << "row " << i;
            }
            shown += " " + (i < state.qr.size() ? rows[i].substr(state.qr[i].size()) : rows[i]);
        }
        for (const char* words : {"Code: ABCD 2345", "tap Advanced, then Proceed",
                                  "Game: connected, Target", "aim, then lift your finger to shoot.",
                                  "closing this window ends the host", "start the game again"}) {
            std::string flat;
            for (char c : shown)
                flat += (flat.empty() || c != ' ' || flat.back() != ' ') ? std::string(1, c) : "";
            EXPECT_NE(flat.find(words), std::string::npos) << address << ": " << words;
        }
        EXPECT_NE(std::find(rows.begin(), rows.end(), std::string(address)), rows.end());
    }
}

}  // namespace
