#include "main/options.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "common/report.h"
#include "common/scale.h"
#include "main/version.h"

const char* const helpStrs[] = {"--help", "-help", "help", "--h", "-h",
                                "h",      "--?",   "-?",   "?",   nullptr};

namespace {

constexpr const char* kHelpText =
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
    "  --dots                       Render \"dots\" type";

// The help text above stays byte for byte as it was first published, since scripts may read
// it; every option beyond it has one line here, printed under a heading of its own after it. A
// new option gets its line here and its entry in kOptions below (the tests check that each
// line names an option the parser knows, and that the manual page documents the same set).
struct HelpLine {
    const char* usage;  // the option and its value, e.g. "--color <hex>"
    const char* text;
};

constexpr const char* kMoreHelpHeading = "Other options:";
constexpr HelpLine kMoreHelp[] = {
    {"--no-alpha", "Keep the dithered look even under a compositing manager"},
    {"--replace", "Take the place of a wispel already running on this screen"},
    {"--version", "Print the version and exit"},
    {"--clicks", "Draw a ring at each click and around the pointer while a button is held"},
    {"--click-radius <px>", "Radius of the click rings (default 30)"},
    {"--shake-to-find", "Shake the pointer to show a large ring around it"},
    {"--halo", "Keep a ring around the pointer, at rest too"},
    {"--scale <factor>",
     "Multiply sizes in pixels by <factor> (default 1) or, with auto, by Xft.dpi / 96"},
    {"--start-paused", "Start paused, until --resume or --toggle"},
    {"--toggle", "Pause the wispel running on this screen, or resume it, and print its state"},
    {"--pause", "Pause the wispel running on this screen and print its state"},
    {"--resume", "Resume the wispel running on this screen and print its state"},
    {"--quit", "End the wispel running on this screen"},
};

// What an option does with its value (or, for a flag, to the record). A Scale value is read by
// parseScale, which checks it, where the others take whatever strtol or strtod make of it.
enum class Kind { Int10, Int0, Float, Flag, Scale };

struct Option {
    const char* name;
    Kind kind;
    void (*apply)(Args& a, long i, float f);
};

// Tested in this order after the help words. Flags ignore both values.
constexpr Option kOptions[] = {
    {"--mouse-hcount", Kind::Int10,
     [](Args& a, long i, float) { a.mouseHistoryCount = static_cast<int32_t>(i); }},
    {"--trail-length", Kind::Int10,
     [](Args& a, long i, float) { a.trailLength = static_cast<int32_t>(i); }},
    {"--trail-thickness", Kind::Int10,
     [](Args& a, long i, float) { a.trailThickness = static_cast<int32_t>(i); }},
    {"--color", Kind::Int0, [](Args& a, long i, float) { a.color = static_cast<int32_t>(i); }},
    {"--refresh-rate", Kind::Float, [](Args& a, long, float f) { a.refreshRate = f; }},
    {"--mouse-refresh-rate", Kind::Float, [](Args& a, long, float f) { a.mousePollRate = f; }},
    {"--no-dither", Kind::Flag, [](Args& a, long, float) { a.dither = 0; }},
    {"--no-alpha", Kind::Flag, [](Args& a, long, float) { a.alpha = false; }},
    {"--mouse-smooth-factor", Kind::Int10,
     [](Args& a, long i, float) { a.mouseSmoothFactor = static_cast<int32_t>(i); }},
    {"--mouse-share-thread", Kind::Flag, [](Args& a, long, float) { a.mouseOwnThread = false; }},
    {"--mouse-empty-area", Kind::Int10,
     [](Args& a, long i, float) { a.mouseEmptyArea = static_cast<int32_t>(i); }},
    {"--trail", Kind::Flag, [](Args& a, long, float) { a.renderTrail = true; }},
    {"--dots", Kind::Flag, [](Args& a, long, float) { a.renderDots = true; }},
    {"--replace", Kind::Flag, [](Args& a, long, float) { a.replace = true; }},
    {"--clicks", Kind::Flag, [](Args& a, long, float) { a.clicks = true; }},
    {"--click-radius", Kind::Int10,
     [](Args& a, long i, float) { a.clickRadius = static_cast<int32_t>(i); }},
    {"--shake-to-find", Kind::Flag, [](Args& a, long, float) { a.shakeToFind = true; }},
    {"--halo", Kind::Flag, [](Args& a, long, float) { a.halo = true; }},
    {"--scale", Kind::Scale, nullptr},
    {"--start-paused", Kind::Flag, [](Args& a, long, float) { a.startPaused = true; }},
    {"--toggle", Kind::Flag, [](Args& a, long, float) { a.command = Command::Toggle; }},
    {"--pause", Kind::Flag, [](Args& a, long, float) { a.command = Command::Pause; }},
    {"--resume", Kind::Flag, [](Args& a, long, float) { a.command = Command::Resume; }},
    {"--quit", Kind::Flag, [](Args& a, long, float) { a.command = Command::Quit; }},
};

bool isHelpWord(const char* arg) {
    for (const char* const* h = helpStrs; *h != nullptr; ++h) {
        if (std::strcmp(arg, *h) == 0) {
            return true;
        }
    }
    return false;
}

const Option* findOption(const char* arg) {
    for (const Option& o : kOptions) {
        if (std::strcmp(arg, o.name) == 0) {
            return &o;
        }
    }
    return nullptr;
}

// The long result of strtol keeps only its low 32 bits, as the field is 32 bits wide.
long lowBits32(long v) {
    return static_cast<long>(static_cast<int32_t>(static_cast<uint32_t>(v)));
}

// Rounds to float; a value beyond the float range becomes an infinity of its sign instead of
// an undefined conversion.
float toFloat(double d) {
    if (d > std::numeric_limits<float>::max()) {
        return std::numeric_limits<float>::infinity();
    }
    if (d < -std::numeric_limits<float>::max()) {
        return -std::numeric_limits<float>::infinity();
    }
    return static_cast<float>(d);
}

// "auto", or a number and nothing else within [kScaleMin, kScaleMax]; anything else draws a
// warning and leaves the sizes as the design has them.
void parseScale(Args& a, const char* value) {
    a.scale = 1.0f;
    a.scaleAuto = std::strcmp(value, "auto") == 0;
    if (a.scaleAuto) {
        return;
    }
    char* end = nullptr;
    const double f = std::strtod(value, &end);
    if (end != value && *end == '\0' && scaleValid(f)) {
        a.scale = static_cast<float>(f);
        return;
    }
    reportWarning("parseArgs",
                  "Bad value \"%s\" for \"--scale\", which takes a factor from %g to %g or "
                  "\"auto\"; using 1.",
                  value, kScaleMin, kScaleMax);
}

void convertValue(const Option& o, Args& a, const char* value) {
    switch (o.kind) {
        case Kind::Scale:
            parseScale(a, value);
            break;
        case Kind::Float:
            o.apply(a, 0, toFloat(std::strtod(value, nullptr)));
            break;
        case Kind::Int10:
        case Kind::Int0:
            o.apply(a, lowBits32(std::strtol(value, nullptr, o.kind == Kind::Int0 ? 0 : 10)), 0.0f);
            break;
        case Kind::Flag:
            break;
    }
}

// No render option gives the trail alone; otherwise exactly the types chosen.
void applyRenderRule(Args& a, bool trailChosen, bool dotsChosen) {
    a.renderTrail = trailChosen || !dotsChosen;
    a.renderDots = dotsChosen;
}

// Writes "wispel VERSION" and one line feed to standard output.
void print_version() {
    std::printf("wispel %s\n", kWispelVersion);
}

}  // namespace

void print_help() {
    std::puts(kHelpText);
    std::puts(kMoreHelpHeading);
    for (const HelpLine& l : kMoreHelp) {
        // The same columns as the lines above: usage from column 3, text from column 32.
        std::printf("  %-27s  %s\n", l.usage, l.text);
    }
}

Args parseArgs(int argc, const char* const* argv) {
    Args a;
    // While parsing, renderTrail and renderDots hold the two marks "chosen on the line".
    a.renderTrail = false;
    a.renderDots = false;
    for (int i = 1; i < argc;) {
        const char* arg = argv[i];
        const bool help = isHelpWord(arg);
        if (help || std::strcmp(arg, kVersionWord) == 0) {
            // Later arguments are not looked at, so they draw no warnings.
            if (help) {
                print_help();
            } else {
                print_version();
            }
            applyRenderRule(a, a.renderTrail, a.renderDots);
            a.exitRequested = true;
            return a;
        }
        const Option* o = findOption(arg);
        if (o == nullptr) {
            reportWarning("parseArgs", "Unknown argument \"%s\", check \"--help\".", arg);
            ++i;
            continue;
        }
        if (o->kind == Kind::Flag) {
            o->apply(a, 0, 0.0f);
            ++i;
            continue;
        }
        if (i + 1 >= argc) {
            // No value follows: keep the default rather than read past the vector.
            reportWarning("parseArgs", "Missing value for \"%s\", check \"--help\".", arg);
            break;
        }
        convertValue(*o, a, argv[i + 1]);
        i += 2;
    }
    applyRenderRule(a, a.renderTrail, a.renderDots);
    a.exitRequested = false;
    return a;
}
