// The pairing code kept from one start to the next.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>
#include <vector>

#include "phone/trust/kept_port.h"
#include "phone/trust/pairing.h"
#include "platform_support.h"
#include "temporary_folder.h"

namespace {

namespace fs = std::filesystem;
using bowpad::phone::KeepPairingCode;
using bowpad::phone::KeptCode;

class KeptCodeTest : public testing::Test {
  protected:
    void SetUp() override { ASSERT_FALSE(temporary.Path().empty()); }

    KeptCode Keep(bool renew = false) {
        KeptCode kept;
        std::string error;
        EXPECT_TRUE(KeepPairingCode(folder, renew, kept, error)) << error;
        EXPECT_TRUE(bowpad::phone::IsPairingCode(kept.code)) << kept.code;
        return kept;
    }

    phone_testing::TemporaryFolder temporary{"bowpad-pairing-test-"};
    const std::string folder = temporary.Path() + "/bowpad";
    const std::string file = folder + "/pairing-code";
};

TEST_F(KeptCodeTest, TheCodeIsKeptPrivatelyUntilANewOneIsAskedFor) {
    const KeptCode first = Keep();
    EXPECT_TRUE(first.made);
    EXPECT_TRUE(phone_testing::OnlyUserCanAccess(file)) << phone_testing::AccessOf(file);
    const KeptCode again = Keep();
    EXPECT_FALSE(again.made);
    EXPECT_EQ(again.code, first.code);
    const KeptCode renewed = Keep(true);
    EXPECT_TRUE(renewed.made);
    EXPECT_NE(renewed.code, first.code);
    EXPECT_EQ(Keep().code, renewed.code);  // the old one is forgotten
}

TEST_F(KeptCodeTest, AnUnreadableCodeOrOneOthersCouldReadIsReplaced) {
    const KeptCode first = Keep();
    for (const char* text : {"", "SHORT\n", "K7P3QX2O\n" /* O is no code letter */}) {
        std::ofstream(fs::u8path(file), std::ios::binary) << text;
        const KeptCode replaced = Keep();
        EXPECT_TRUE(replaced.made) << text;
        ASSERT_EQ(replaced.notes.size(), 1u) << text;
        EXPECT_NE(replaced.notes[0].find("was unreadable"), std::string::npos) << replaced.notes[0];
    }
    const std::string kept = Keep().code;
    ASSERT_TRUE(phone_testing::OpenToOthers(file));
    const KeptCode replaced = Keep();
    EXPECT_NE(replaced.code, kept);
    EXPECT_TRUE(phone_testing::OnlyUserCanAccess(file)) << phone_testing::AccessOf(file);
    ASSERT_EQ(replaced.notes.size(), 1u);
    EXPECT_NE(replaced.notes[0].find("could be read by others"), std::string::npos);
}

// Two hosts started at once on one folder: both serve the code the folder keeps.
TEST_F(KeptCodeTest, HostsStartingAtOnceAgreeOnOneCode) {
    for (int round = 0; round < 20; ++round) {
        const std::string shared = folder + std::to_string(round);
        std::vector<std::string> codes(4);
        std::vector<std::thread> hosts;
        for (std::string& code : codes) {
            hosts.emplace_back([&shared, &code] {
                KeptCode kept;
                std::string error;
                if (KeepPairingCode(shared, false, kept, error))
                    code = kept.code;
            });
        }
        for (std::thread& host : hosts)
            host.join();
        std::ifstream in(fs::u8path(shared + "/pairing-code"));
        std::string onFile;
        std::getline(in, onFile);
        for (const std::string& code : codes)
            EXPECT_EQ(code, onFile) << "round " << round;
    }
}

// A code read aloud and typed: groups of four, in either case, with spaces or a hyphen between.
TEST(PairingCodeTest, TheCodeIsTakenAsAPersonTypesIt) {
    using bowpad::phone::CodeMatches;
    EXPECT_EQ(bowpad::phone::SpokenCode("ABCD2345"), "ABCD 2345");
    for (const char* typed : {"ABCD2345", "abcd2345", "ABCD 2345", "abcd-2345", "AbCd%202345",
                              "ABCD+2345", " ab cd 23 45 ", "ab+cd%2023 45"})
        EXPECT_TRUE(CodeMatches(typed, "ABCD2345")) << typed;
    for (const char* typed :
         {"ABCD234", "ABCD23456", "ABCD2346", "ABCD_2345", "ABCD%2345", "ABCD%202345x", "", "    "})
        EXPECT_FALSE(CodeMatches(typed, "ABCD2345")) << typed;
    EXPECT_FALSE(CodeMatches("ABCD2345", ""));
}

// The page's port is kept as a number; anything else in its file is no port.
TEST_F(KeptCodeTest, ThePortIsKeptBesideTheCode) {
    EXPECT_FALSE(bowpad::phone::KeptPort(folder).has_value());
    std::string error;
    ASSERT_TRUE(bowpad::phone::KeepPort(folder, 39001, error)) << error;
    EXPECT_EQ(bowpad::phone::KeptPort(folder), 39001);
    for (const char* text : {"", "0\n", "65536\n", "80x\n", "port\n"}) {
        std::ofstream(folder + "/phone-port", std::ios::trunc) << text;
        EXPECT_FALSE(bowpad::phone::KeptPort(folder).has_value()) << text;
    }
    EXPECT_FALSE(bowpad::phone::KeepPort("", 39001, error));
}

TEST_F(KeptCodeTest, NoFolderIsAnError) {
    KeptCode kept;
    std::string error;
    EXPECT_FALSE(KeepPairingCode("", false, kept, error));
    EXPECT_NE(error.find("no configuration folder"), std::string::npos) << error;
}

// A paired page's token: long, kept as a hash only, bounded, and gone with a new code.
TEST_F(KeptCodeTest, PairedTokensAreKeptAsHashesUntilTheCodeIsRenewed) {
    using bowpad::phone::PairedTokens;
    Keep();
    PairedTokens tokens;
    tokens.Load(folder);
    std::vector<std::string> given;
    std::string error;
    for (size_t i = 0; i < bowpad::phone::kKeptTokens + 1; ++i) {
        given.push_back(bowpad::phone::NewPairingToken());
        ASSERT_GE(given.back().size(), 32u) << "128 bits or more, in hex";
        ASSERT_TRUE(tokens.Add(given.back(), error)) << error;
    }
    EXPECT_NE(given[0], given[1]);
    std::string kept;
    {
        // Closed again at once: Windows replaces no file that is open.
        std::ifstream in(folder + "/paired-pages");
        kept.assign(std::istreambuf_iterator<char>(in), {});
    }
    for (const std::string& token : given)
        EXPECT_EQ(kept.find(token), std::string::npos) << "a token kept as itself";
    EXPECT_TRUE(phone_testing::OnlyUserCanAccess(folder + "/paired-pages"));

    PairedTokens again;
    again.Load(folder);
    EXPECT_FALSE(again.Holds(given[0])) << "the oldest made room";
    EXPECT_TRUE(again.Holds(given[1]));
    EXPECT_TRUE(again.Holds(given.back()));
    EXPECT_FALSE(again.Holds(""));
    EXPECT_FALSE(again.Holds(given.back().substr(1)));

    Keep(true);
    PairedTokens renewed;
    renewed.Load(folder);
    EXPECT_FALSE(renewed.Holds(given.back())) << "a new code revokes them";
}

TEST(CookieValueTest, FindsTheNamedCookieAlone) {
    using bowpad::phone::CookieValue;
    EXPECT_EQ(CookieValue("bowpad_pair=abc", "bowpad_pair"), "abc");
    EXPECT_EQ(CookieValue("x=1; bowpad_pair=abc; y=2", "bowpad_pair"), "abc");
    EXPECT_EQ(CookieValue("xbowpad_pair=abc", "bowpad_pair"), "");
    EXPECT_EQ(CookieValue("bowpad_pair", "bowpad_pair"), "");
    EXPECT_EQ(CookieValue("", "bowpad_pair"), "");
}

}  // namespace
