/*
 * Checks how command-line words turn into an Args record and what gets printed on the way, first
 * inside the test process and then by running the built executable. The in-process tests go
 * through parse(), which calls parseArgs with stdout captured and hands back the record and the
 * text together. The expected help comes from print_help itself through helpText(), so a separate
 * test holds its opening to a literal copy. Googletest allows one stdout capture at a time, so the
 * first call of helpText(), which opens its own, must not fall inside another capture.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "main/options.h"
#include "main/version.h"
#include "support/process.h"

namespace {

// The help text as first published, which must stay byte for byte at the start of the help.
const std::string kHelpStart =
    "Usage: wispel [OPTIONS]\n"
    "Options:\n"
    "  --help                       Display this help message\n"
    "  --trail-length <length>      Set trail length to <length>\n"
    "  --trail-thickness <px>       Set trail thickness to <px>\n"
    "  --color <hex>                Set color to <hex> (e.g. 0x7F7F7F)\n"
    "  --mouse-hcount <count>       Set position history count to <count>\n"
    "  --refresh-rate <fps>         Set refresh rate count to <fps>\n"
    "  --mouse-refresh-rate <hz>    Set mouse refresh rate count to <hz> (e.g. 240.00)\n"
    "  --no-dither                  Disable dithering\n"
    "  --mouse-share-thread         Synchronous rendering and mouse pooling\n"
    "  --mouse-smooth-factor <val>  Adjusts the smoothness of mouse movements (e.g. 0 or 2)\n"
    "  --mouse-empty-area <px>      Sets area around mouse which is not obfuscated by trails\n"
    "Render type options:\n"
    "  --trail                      Render \"trail\" type\n"
    "  --dots                       Render \"dots\" type\n";

// The help as printed: the text above, then a block of the options added since.
const std::string& helpText() {
    // The lambda runs on the first call only; later calls return the same string, so the reference
    // stays good for all the tests.
    static const std::string text = [] {
        testing::internal::CaptureStdout();
        print_help();
        // The capture works on the file descriptor, so text still held in the stdio buffer has to
        // be pushed out before it is read back.
        std::fflush(stdout);
        return testing::internal::GetCapturedStdout();
    }();
    return text;
}

// Follows the constant, so a new version needs no edit here. A comparison with this line would
// also hold for an empty version, which is why VersionExitsZeroWithoutADisplay checks the
// constant's form as well.
const std::string kVersionLine = std::string("wispel ") + kWispelVersion + "\n";

// The argument is quoted whole, as typed: "--color=0xFF0000" is reported with its value and not
// cut at the equals sign.
std::string unknown(const std::string& arg) {
    return "Warning [parseArgs]: Unknown argument \"" + arg + "\", check \"--help\".\n";
}

// The message ends in "using 1" even when a good factor came earlier on the line: after "--scale 3
// --scale 3px" the scale is 1, not 3.
std::string badScale(const std::string& value) {
    return "Warning [parseArgs]: Bad value \"" + value +
           "\" for \"--scale\", which takes a factor from 0.5 to 8 or \"auto\"; using 1.\n";
}

struct Parsed {
    Args args;
    std::string out;
};

// Runs parseArgs on the given words behind a program name, as main would receive them. The words
// are taken by value and outlive the call, since argv only points into their characters. Unlike
// main's argv, this array has no null pointer at its end, so the count is the parser's only bound.
Parsed parse(std::vector<std::string> words) {
    std::vector<const char*> argv{"wispel"};
    for (const auto& w : words) {
        argv.push_back(w.c_str());
    }
    testing::internal::CaptureStdout();
    // The text can't be filled in yet: it is complete only once parseArgs has returned and stdout
    // has been flushed.
    Parsed p{parseArgs(static_cast<int>(argv.size()), argv.data()), ""};
    std::fflush(stdout);
    p.out = testing::internal::GetCapturedStdout();
    return p;
}

// Fields a parse case checks; anything not named keeps its default.
struct Case {
    const char* name;
    std::vector<std::string> argv;
    // A plain function pointer, so the lambdas in the table can't capture anything; an expected
    // value has to be written out in the row.
    void (*expect)(Args&);  // edits a default record into the expected one
    // The whole of stdout, compared exactly; an empty string means that nothing may be printed.
    std::string out;
};

// Compares field by field without stopping, so one run reports each field that differs. A field
// added to Args goes unchecked by the table until it gets a line here.
void expectSame(const Args& want, const Args& got) {
    EXPECT_EQ(want.trailLength, got.trailLength);
    EXPECT_EQ(want.trailThickness, got.trailThickness);
    EXPECT_EQ(want.color, got.color);
    EXPECT_EQ(want.mouseHistoryCount, got.mouseHistoryCount);
    // Tolerates a few units in the last place, and equal infinities match, as the 1e300 row needs.
    // NaN never equals itself, so that value is tested in ValuesBeyondTheirTypes instead.
    EXPECT_FLOAT_EQ(want.refreshRate, got.refreshRate);
    EXPECT_FLOAT_EQ(want.mousePollRate, got.mousePollRate);
    EXPECT_EQ(want.mouseOwnThread, got.mouseOwnThread);
    EXPECT_EQ(want.mouseSmoothFactor, got.mouseSmoothFactor);
    EXPECT_EQ(want.dither, got.dither);
    EXPECT_EQ(want.alpha, got.alpha);
    EXPECT_EQ(want.mouseEmptyArea, got.mouseEmptyArea);
    EXPECT_EQ(want.renderTrail, got.renderTrail);
    EXPECT_EQ(want.renderDots, got.renderDots);
    EXPECT_EQ(want.clicks, got.clicks);
    EXPECT_EQ(want.clickRadius, got.clickRadius);
    EXPECT_EQ(want.shakeToFind, got.shakeToFind);
    EXPECT_EQ(want.halo, got.halo);
    EXPECT_EQ(want.scale, got.scale);
    EXPECT_EQ(want.scaleAuto, got.scaleAuto);
    EXPECT_EQ(want.command, got.command);
    EXPECT_EQ(want.startPaused, got.startPaused);
    EXPECT_EQ(want.exitRequested, got.exitRequested);
}

TEST(ParseArgs, Cases) {
    // The colour rows fix how the number base is chosen: 0x means hex, a leading 0 octal ("010" is
    // 8), anything else decimal, so "7F7F7F" stops at the F and gives 7. Of 0x1FF000000 the low 32
    // bits, 0xFF000000, remain, which as a signed number is -16777216.
    const std::vector<Case> cases = {
        {"no arguments", {}, [](Args&) {}, ""},
        {"color hex", {"--color", "0xFF0000"}, [](Args& a) { a.color = 16711680; }, ""},
        {"color decimal", {"--color", "16711680"}, [](Args& a) { a.color = 16711680; }, ""},
        {"color octal", {"--color", "010"}, [](Args& a) { a.color = 8; }, ""},
        {"color without prefix stops at F",
         {"--color", "7F7F7F"},
         [](Args& a) { a.color = 7; },
         ""},
        {"color with hash", {"--color", "#7F7F7F"}, [](Args& a) { a.color = 0; }, ""},
        {"color keeps the low 32 bits",
         {"--color", "0x1FF000000"},
         [](Args& a) { a.color = -16777216; },
         ""},
        {"refresh rate", {"--refresh-rate", "144.5"}, [](Args& a) { a.refreshRate = 144.5f; }, ""},
        {"refresh rate -1 is the default", {"--refresh-rate", "-1"}, [](Args&) {}, ""},
        {"refresh rate beyond float",
         {"--refresh-rate", "1e300"},
         [](Args& a) { a.refreshRate = INFINITY; },
         ""},
        {"poll rate",
         {"--mouse-refresh-rate", "240.9"},
         [](Args& a) { a.mousePollRate = 240.9f; },
         ""},
        {"integers",
         {"--trail-length", "12px", "--trail-thickness", " -3", "--mouse-hcount", "7",
          "--mouse-smooth-factor", "2", "--mouse-empty-area", "x"},
         [](Args& a) {
             // Reading stops at the first character that isn't a digit, so "12px" gives 12; the
             // next value shows that a leading space and a sign are accepted.
             a.trailLength = 12;
             a.trailThickness = -3;
             a.mouseHistoryCount = 7;
             a.mouseSmoothFactor = 2;
             // A value without digits, here "x", gives 0. Only a value that is absent altogether
             // keeps the default.
             a.mouseEmptyArea = 0;
         },
         ""},
        {"last value wins",
         {"--trail-length", "5", "--trail-length", "9"},
         [](Args& a) { a.trailLength = 9; },
         ""},
        {"flags",
         {"--no-dither", "--mouse-share-thread", "--no-alpha", "--no-dither"},
         [](Args& a) {
             // The row passes --no-dither twice: the option sets the field and doesn't toggle it.
             a.dither = 0;
             a.mouseOwnThread = false;
             a.alpha = false;
         },
         ""},
        {"ring options",
         {"--click-radius", "45", "--shake-to-find", "--clicks", "--halo"},
         [](Args& a) {
             // The radius comes before --clicks in this row, so switching clicks on must leave a
             // radius already given alone.
             a.clicks = true;
             a.clickRadius = 45;
             a.shakeToFind = true;
             a.halo = true;
         },
         ""},
        {"click radius read as an integer",
         {"--click-radius", "-7.9px"},
         [](Args& a) { a.clickRadius = -7; },
         ""},
        {"click radius not a number",
         {"--click-radius", "big"},
         [](Args& a) { a.clickRadius = 0; },
         ""},
        {"click radius missing keeps the default",
         {"--clicks", "--click-radius"},
         [](Args& a) { a.clicks = true; },
         "Warning [parseArgs]: Missing value for \"--click-radius\", check \"--help\".\n"},
        {"scale auto", {"--scale", "auto"}, [](Args& a) { a.scaleAuto = true; }, ""},
        {"of two scales the last counts",
         {"--scale", "auto", "--scale", "2"},
         [](Args& a) { a.scale = 2.0f; },
         ""},
        {"a bad scale after a good one is 1",
         {"--scale", "3", "--scale", "3px"},
         [](Args&) {},
         badScale("3px")},
        {"scale missing keeps the default",
         {"--scale"},
         [](Args&) {},
         "Warning [parseArgs]: Missing value for \"--scale\", check \"--help\".\n"},
        {"start paused", {"--start-paused"}, [](Args& a) { a.startPaused = true; }, ""},
        {"a command", {"--quit"}, [](Args& a) { a.command = Command::Quit; }, ""},
        {"of two commands the last counts",
         {"--pause", "--dots", "--resume"},
         [](Args& a) {
             // There is one command field, so --resume replaces the earlier --pause, while --dots
             // between the two still takes effect.
             a.command = Command::Resume;
             a.renderTrail = false;
             a.renderDots = true;
         },
         ""},
        {"dots alone",
         {"--dots"},
         [](Args& a) {
             // Naming only dots drops the trail that is drawn by default. The next two rows name
             // both types, in either order, and keep the trail.
             a.renderTrail = false;
             a.renderDots = true;
         },
         ""},
        {"dots and trail", {"--dots", "--trail"}, [](Args& a) { a.renderDots = true; }, ""},
        {"trail and dots", {"--trail", "--dots"}, [](Args& a) { a.renderDots = true; }, ""},
        {"trail alone", {"--trail"}, [](Args&) {}, ""},
        {"value is never an option",
         {"--trail-length", "--help"},
         [](Args& a) { a.trailLength = 0; },
         ""},
        {"unknown argument",
         {"--bogus", "--trail-length", "3"},
         [](Args& a) { a.trailLength = 3; },
         unknown("--bogus")},
        {"joined value is unknown",
         {"--color=0xFF0000"},
         [](Args&) {},
         unknown("--color=0xFF0000")},
        {"upper-case help word", {"-H"}, [](Args&) {}, unknown("-H")},
        {"missing value keeps the default",
         {"--trail-length", "5", "--color"},
         [](Args& a) { a.trailLength = 5; },
         "Warning [parseArgs]: Missing value for \"--color\", check \"--help\".\n"},
        {"unknown then help",
         {"--bogus", "--help", "--other"},
         [](Args& a) { a.exitRequested = true; },
         unknown("--bogus") + helpText()},
        {"help then unknown",
         {"--help", "--bogus"},
         [](Args& a) { a.exitRequested = true; },
         helpText()},
        // --version is tested with the help words: the first of them wins and ends parsing.
        {"version", {"--version"}, [](Args& a) { a.exitRequested = true; }, kVersionLine},
        {"unknown then version",
         {"--bogus", "--dots", "--version", "--other"},
         [](Args& a) {
             // What stands before --version still counts, so --dots is in the record, but --other
             // after it brings no warning because parsing has ended.
             a.renderTrail = false;
             a.renderDots = true;
             a.exitRequested = true;
         },
         unknown("--bogus") + kVersionLine},
        {"version then help",
         {"--version", "-h"},
         [](Args& a) { a.exitRequested = true; },
         kVersionLine},
        {"help then version",
         {"?", "--version"},
         [](Args& a) { a.exitRequested = true; },
         helpText()},
        {"value is never --version",
         {"--mouse-hcount", "--version"},
         [](Args& a) { a.mouseHistoryCount = 0; },
         ""},
        {"only the exact word", {"-version"}, [](Args&) {}, unknown("-version")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Starts from the defaults again for each row, so a field that the row doesn't mention is
        // checked to be untouched.
        Args want;
        c.expect(want);
        const Parsed got = parse(c.argv);
        expectSame(want, got.args);
        EXPECT_EQ(c.out, got.out);
    }
}

// Values beyond their field's type, as the options fuzzer sends them: an integer keeps the low
// 32 bits of strtol's saturated result, and a number past the float range or not a number at
// all is handed on as an infinity or NaN, never converted out of range.
TEST(ParseArgs, ValuesBeyondTheirTypes) {
    // Both fields are checked in each row: the one its option doesn't set must still hold its
    // default, 800 or -1.
    struct Limit {
        const char* option;
        const char* value;
        int32_t trailLength;
        float refreshRate;
    };
    // With a 64-bit long, LONG_MAX has its low 32 bits all set, which reads as -1, and LONG_MIN
    // has them all clear, which reads as 0. 4294967297 is 2^32 + 1 and fits in the long, so only
    // its lowest bit is left, giving 1.
    const Limit cases[] = {
        {"--trail-length", "99999999999999999999", -1, -1.0f},  // LONG_MAX
        {"--trail-length", "-99999999999999999999", 0, -1.0f},  // LONG_MIN
        {"--trail-length", "4294967297", 1, -1.0f},
        {"--refresh-rate", "-1e999", 800, -INFINITY},
        {"--refresh-rate", "1e-999", 800, 0.0f},
        {"--refresh-rate", "nan", 800, NAN},
        {"--refresh-rate", "-inf", 800, -INFINITY},
    };
    for (const Limit& k : cases) {
        SCOPED_TRACE(std::string(k.option) + " " + k.value);
        const Parsed got = parse({k.option, k.value});
        EXPECT_EQ(got.args.trailLength, k.trailLength);
        // NaN compares unequal even to itself, so it needs its own test.
        if (std::isnan(k.refreshRate)) {
            EXPECT_TRUE(std::isnan(got.args.refreshRate));
        } else {
            EXPECT_EQ(got.args.refreshRate, k.refreshRate);
        }
        // Out-of-range values are taken silently here, unlike a bad --scale, which warns.
        EXPECT_EQ(got.out, "");
    }
}

// A factor is a number and nothing else, from 0.5 to 8 both included; anything else warns and
// leaves the sizes as they are, since a trail drawn at 0 or at 1e30 times is no trail.
TEST(ParseArgs, ScaleTakesSensibleFactorsOnly) {
    struct Factor {
        const char* value;
        // Zero can stand for refusal because 0 is itself a refused factor, so no accepted row
        // needs it.
        float scale;  // 0: refused
    };
    // The rows sit on both sides of each bound: 0.5 and 8 pass, 0.49 and 8.01 don't. Space before
    // the number is allowed but not after it, and "auto" counts only as the exact lower-case word.
    const Factor cases[] = {
        {"2", 2.0f},    {"1.5", 1.5f},   {"0.5", 0.5f}, {"8", 8.0f},  {" 1.25", 1.25f},
        {"0.49", 0.0f}, {"8.01", 0.0f},  {"0", 0.0f},   {"-2", 0.0f}, {"nan", 0.0f},
        {"inf", 0.0f},  {"1e999", 0.0f}, {"2x", 0.0f},  {"2 ", 0.0f}, {"", 0.0f},
        {"Auto", 0.0f}, {"auto2", 0.0f},
    };
    for (const Factor& f : cases) {
        SCOPED_TRACE(std::string("\"") + f.value + "\"");
        const Parsed got = parse({"--scale", f.value, "--dots"});
        EXPECT_EQ(got.args.scale, f.scale == 0.0f ? 1.0f : f.scale);
        EXPECT_FALSE(got.args.scaleAuto);
        EXPECT_TRUE(got.args.renderDots) << "parsing stopped at the bad value";
        EXPECT_EQ(got.out, f.scale == 0.0f ? badScale(f.value) : "");
    }
}

// After the first text comes one block: a heading, then a line per option in the same columns
// (usage from the third, text from the 32nd), each an option the parser knows.
TEST(Help, KeepsItsFirstTextAndListsLaterOptionsAlike) {
    const std::string& help = helpText();
    // Has to stop the test on failure: a match also proves the help is at least as long as the
    // first text, and the substr below would throw if it were shorter.
    ASSERT_EQ(help.compare(0, kHelpStart.size(), kHelpStart), 0) << help;
    std::istringstream block(help.substr(kHelpStart.size()));
    std::string heading, line;
    ASSERT_TRUE(std::getline(block, heading));
    EXPECT_TRUE(std::regex_match(heading, std::regex(R"([A-Z][a-z ]*:)"))) << heading;
    // Group 1 is the option, group 2 its value with the space before it, if there is one, and
    // group 3 the description from its first character that isn't a space.
    const std::regex layout(R"(  (--[a-z-]+)( <[a-z]+>)? +(\S.*))");
    int lines = 0;
    while (std::getline(block, line)) {
        SCOPED_TRACE(line);
        ++lines;
        std::smatch m;
        ASSERT_TRUE(std::regex_match(line, m, layout));
        // Positions count from 0, so 31 is the 32nd column. "  --click-radius <px>" takes 21
        // characters and so needs 10 spaces of padding.
        EXPECT_EQ(m.position(3), 31);
        const bool takesValue = m[2].matched;
        // The "1" is passed only where the help shows a value. If the parser took none for that
        // option, it would report the "1" itself as unknown, so this also checks that such options
        // really take one.
        const Parsed got = takesValue ? parse({m[1].str(), "1"}) : parse({m[1].str()});
        EXPECT_EQ(got.out.find("Unknown argument"), std::string::npos) << got.out;
    }
    // Without this, a heading with nothing under it would pass, as the loop would have checked no
    // line.
    EXPECT_GT(lines, 0);
    // getline returns a last line the same way with or without its newline, so the loop can't
    // notice a missing one.
    EXPECT_EQ(help.back(), '\n');
    // The space at the end of each usage keeps a longer option that starts with the same letters
    // from matching.
    for (const char* usage : {"  --clicks ", "  --click-radius <px> ", "  --shake-to-find ",
                              "  --halo ", "  --scale <factor> "}) {
        EXPECT_NE(help.find(usage, kHelpStart.size()), std::string::npos) << usage;
    }
}

TEST(ParseArgs, EveryHelpWordPrintsTheHelpText) {
    int words = 0;
    // The list has no length of its own; a null pointer ends it.
    for (const char* const* h = helpStrs; *h != nullptr; ++h, ++words) {
        SCOPED_TRACE(*h);
        const Parsed got = parse({*h});
        EXPECT_TRUE(got.args.exitRequested);
        EXPECT_EQ(helpText(), got.out);
    }
    // Fixes the number of help words, so adding one to helpStrs fails here until this count is
    // changed; the list in HelpWordsExitZeroWithoutADisplay is written out by hand and needs the
    // new word too.
    EXPECT_EQ(words, 9);
}

// The real executable: help ends it with status 0 before any display is opened, so it works
// with DISPLAY unset.
TEST(Program, HelpWordsExitZeroWithoutADisplay) {
    for (const char* word : {"--help", "-help", "help", "--h", "-h", "h", "--?", "-?", "?"}) {
        SCOPED_TRACE(word);
        const auto r = xtest::runToCompletion({xtest::wispelBinary(), word}, "");
        EXPECT_EQ(r.status, 0);
        // The executable must print exactly what print_help gives inside the test process, and
        // nothing on stderr.
        EXPECT_EQ(r.out, helpText());
        EXPECT_EQ(r.err, "");
    }
}

TEST(Program, VersionExitsZeroWithoutADisplay) {
    // An ordinary option with its value comes first, to show that --version is also found further
    // along the line.
    const auto r = xtest::runToCompletion({xtest::wispelBinary(), "--color", "1", "--version"}, "");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, kVersionLine);
    EXPECT_EQ(r.err, "");
    // The version comes from project() in CMake; an unset one would print "wispel ".
    EXPECT_TRUE(std::regex_match(kWispelVersion, std::regex(R"(\d+\.\d+\.\d+)"))) << kWispelVersion;
}

TEST(Program, NoDisplayIsOneErrorLineAndStatusOne) {
    // A display name no server answers to.
    const auto r = xtest::runToCompletion({xtest::wispelBinary()}, ":4095");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "Error [main]: Unable to open display; are you sure you're using x11?\n");
    const auto unset = xtest::runToCompletion({xtest::wispelBinary(), "--dots"}, "");
    EXPECT_EQ(unset.status, 1);
    // Compared with the first run, whose text is checked in full above, so the message is written
    // out only once.
    EXPECT_EQ(unset.err, r.err);
    // Sending a command needs the display as well, so it fails with the same line and status as a
    // normal start.
    const auto command = xtest::runToCompletion({xtest::wispelBinary(), "--toggle"}, ":4095");
    EXPECT_EQ(command.status, 1);
    EXPECT_EQ(command.out, "");
    EXPECT_EQ(command.err, r.err);
}

}  // namespace
