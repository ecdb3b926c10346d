#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "phone/trust/private_files.h"
#include "platform_support.h"

namespace phone_testing {
namespace {

mode_t Mode(const std::string& path) {
    struct stat status {};
    return stat(path.c_str(), &status) == 0 ? status.st_mode & 0777 : 07777;
}

}  // namespace

bool OnlyUserCanAccess(const std::string& path) {
    struct stat status {};
    if (stat(path.c_str(), &status) != 0)
        return false;
    return (status.st_mode & 0777) == (S_ISDIR(status.st_mode) ? 0700u : 0600u);
}

bool OpenToOthers(const std::string& path) {
    struct stat status {};
    return stat(path.c_str(), &status) == 0 &&
           chmod(path.c_str(), S_ISDIR(status.st_mode) ? 0755 : 0644) == 0;
}

std::string AccessOf(const std::string& path) {
    char text[16];
    snprintf(text, sizeof text, "mode %04o", static_cast<unsigned>(Mode(path)));
    return text;
}

bool ReadQrCode(const std::string& image, std::string& text, std::string& why) {
    if (system("command -v zbarimg > /dev/null") != 0) {
        why = "zbarimg (Debian package zbar-tools) is not installed";
        return false;
    }
    FILE* pipe = popen(("zbarimg --quiet --raw " + image + " 2>/dev/null").c_str(), "r");
    if (pipe == nullptr) {
        text = "(zbarimg could not be started)";
        return true;
    }
    char buffer[512];
    text.clear();
    while (fgets(buffer, sizeof buffer, pipe) != nullptr)
        text += buffer;
    pclose(pipe);
    return true;
}

namespace {

TEST(ConfigDirectoryTest, FollowsXdgConfigHomeThenHome) {
    const char* savedConfig = getenv("XDG_CONFIG_HOME");
    const char* savedHome = getenv("HOME");
    std::string config = savedConfig ? savedConfig : "", home = savedHome ? savedHome : "";
    setenv("XDG_CONFIG_HOME", "/x/config", 1);
    setenv("HOME", "/x/home", 1);
    EXPECT_EQ(bowpad::phone::DefaultConfigDirectory(), "/x/config/bowpad");
    setenv("XDG_CONFIG_HOME", "relative", 1);  // not absolute: ignored, as XDG asks
    EXPECT_EQ(bowpad::phone::DefaultConfigDirectory(), "/x/home/.config/bowpad");
    unsetenv("XDG_CONFIG_HOME");
    EXPECT_EQ(bowpad::phone::DefaultConfigDirectory(), "/x/home/.config/bowpad");
    savedConfig ? setenv("XDG_CONFIG_HOME", config.c_str(), 1) : unsetenv("XDG_CONFIG_HOME");
    savedHome ? setenv("HOME", home.c_str(), 1) : unsetenv("HOME");
}

}  // namespace
}  // namespace phone_testing
