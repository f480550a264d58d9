// The manual page against the program: the options the help text names are exactly those with
// an item of their own in OPTIONS, and each value option's item states the default the code
// uses.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "main/options.h"

namespace {

// roff writes a hyphen-minus as \- (a plain - may be set as a hyphen).
std::string roffName(const std::string& option) {
    std::string out;
    for (char c : option) {
        out += c == '-' ? std::string("\\-") : std::string(1, c);
    }
    return out;
}

// The items of the OPTIONS section: the option each .TP heading names, and the item's text.
std::map<std::string, std::string> optionItems() {
    std::ifstream in(WISPEL_MANUAL);
    std::map<std::string, std::string> items;
    std::string line, current;
    bool inOptions = false, heading = false;
    while (std::getline(in, line)) {
        if (line.rfind(".SH", 0) == 0) {
            inOptions = line == ".SH OPTIONS";
            current.clear();
            continue;
        }
        if (!inOptions) {
            continue;
        }
        if (line == ".TP") {
            heading = true;
            continue;
        }
        if (heading) {
            // ".B \-\-dots" or ".BI \-\-color " value"": the second word is the option.
            std::istringstream words(line);
            std::string macro;
            words >> macro >> current;
            items[current];
            heading = false;
            continue;
        }
        if (line == ".PP") {
            current.clear();
        } else if (!current.empty()) {
            items[current] += line + "\n";
        }
    }
    return items;
}

std::vector<std::string> helpOptions() {
    testing::internal::CaptureStdout();
    print_help();
    std::fflush(stdout);
    std::istringstream help(testing::internal::GetCapturedStdout());
    std::vector<std::string> options;
    std::string line;
    while (std::getline(help, line)) {
        if (line.rfind("  --", 0) == 0) {
            options.push_back(line.substr(2, line.find(' ', 2) - 2));
        }
    }
    return options;
}

// Whether `text` says "Default: VALUE" with nothing more of a number after VALUE.
bool statesDefault(const std::string& text, const std::string& value) {
    const std::string phrase = "Default: " + value;
    const size_t at = text.find(phrase);
    if (at == std::string::npos) {
        return false;
    }
    const size_t end = at + phrase.size();
    return end == text.size() || std::isalnum(static_cast<unsigned char>(text[end])) == 0;
}

// Both ways: an option added to the program but not documented, or documented but missing from
// --help, fails here. Every item states a default but those of the words that do something
// and exit: the help, the version and the commands for the running copy.
TEST(Manual, HelpAndManualNameTheSameOptions) {
    const std::set<std::string> actions = {roffName("--help"),   roffName(kVersionWord),
                                           roffName("--toggle"), roffName("--pause"),
                                           roffName("--resume"), roffName("--quit")};
    const auto items = optionItems();
    std::set<std::string> inHelp, inManual;
    for (const std::string& o : helpOptions()) {
        inHelp.insert(roffName(o));
    }
    for (const auto& [option, text] : items) {
        inManual.insert(option);
        if (actions.count(option) == 0) {
            EXPECT_NE(text.find("Default: "), std::string::npos) << option << ":\n" << text;
        }
    }
    ASSERT_EQ(inHelp.count(roffName("--help")), 1u) << "the help text's options were not found";
    EXPECT_EQ(inHelp, inManual);
}

TEST(Manual, ValueOptionsStateTheDefaultsInUse) {
    const Args d;
    char color[16];
    std::snprintf(color, sizeof color, "0x%06X", static_cast<unsigned>(d.color));
    const std::map<std::string, std::string> defaults = {
        {"--trail-length", std::to_string(d.trailLength)},
        {"--trail-thickness", std::to_string(d.trailThickness)},
        {"--color", color},
        {"--mouse-hcount", std::to_string(d.mouseHistoryCount)},
        {"--refresh-rate", roffName(std::to_string(static_cast<int>(d.refreshRate)))},
        {"--mouse-refresh-rate", std::to_string(static_cast<int>(d.mousePollRate))},
        {"--mouse-smooth-factor", std::to_string(d.mouseSmoothFactor)},
        {"--mouse-empty-area", std::to_string(d.mouseEmptyArea)},
        {"--click-radius", std::to_string(d.clickRadius)},
        {"--scale", std::to_string(static_cast<int>(d.scale))},
    };
    const auto items = optionItems();
    for (const auto& [option, value] : defaults) {
        SCOPED_TRACE(option);
        const auto item = items.find(roffName(option));
        ASSERT_NE(item, items.end());
        EXPECT_TRUE(statesDefault(item->second, value)) << item->second;
    }
}

}  // namespace
