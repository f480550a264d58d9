// The command line as a fuzzer sees it: the input is split on NUL bytes into arguments, and
// parseArgs must take any of them without a crash, undefined behaviour or reading past the
// vector, and give the same record for the same line every time.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "common/scale.h"
#include "main/options.h"

namespace {

// More arguments than any option needs together; longer lines only repeat what these test.
constexpr size_t kMaxArgs = 64;

bool sameArgs(const Args& a, const Args& b) {
    // Bitwise for the floats, so that a NaN rate compares equal to itself.
    return a.trailLength == b.trailLength && a.trailThickness == b.trailThickness &&
           a.color == b.color && a.mouseHistoryCount == b.mouseHistoryCount &&
           std::memcmp(&a.refreshRate, &b.refreshRate, sizeof(float)) == 0 &&
           std::memcmp(&a.mousePollRate, &b.mousePollRate, sizeof(float)) == 0 &&
           a.mouseOwnThread == b.mouseOwnThread && a.mouseSmoothFactor == b.mouseSmoothFactor &&
           a.dither == b.dither && a.mouseEmptyArea == b.mouseEmptyArea &&
           a.renderTrail == b.renderTrail && a.renderDots == b.renderDots && a.clicks == b.clicks &&
           a.clickRadius == b.clickRadius && a.shakeToFind == b.shakeToFind && a.halo == b.halo &&
           std::memcmp(&a.scale, &b.scale, sizeof(float)) == 0 && a.scaleAuto == b.scaleAuto &&
           a.command == b.command && a.startPaused == b.startPaused &&
           a.exitRequested == b.exitRequested;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // The help text and the warnings would flood the fuzzer's own report.
    if (std::freopen("/dev/null", "w", stdout) == nullptr) {
        std::abort();
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Each argument is an allocation of its own, just long enough, so that the address
    // sanitizer sees a read past its end.
    std::vector<std::unique_ptr<char[]>> words;
    const char* p = reinterpret_cast<const char*>(data);
    const char* end = p + size;
    while (p < end && words.size() < kMaxArgs) {
        const char* nul = static_cast<const char*>(std::memchr(p, '\0', end - p));
        const char* stop = nul == nullptr ? end : nul;
        const size_t n = static_cast<size_t>(stop - p);
        words.emplace_back(new char[n + 1]);
        std::memcpy(words.back().get(), p, n);
        words.back()[n] = '\0';
        p = stop + 1;
    }
    std::vector<const char*> argv{"wispel"};
    for (const auto& w : words) {
        argv.push_back(w.get());
    }
    const int argc = static_cast<int>(argv.size());
    argv.push_back(nullptr);

    const Args first = parseArgs(argc, argv.data());
    const Args again = parseArgs(argc, argv.data());
    // Some render type is always drawn, and parsing keeps no state between calls.
    if (!(first.renderTrail || first.renderDots) || !sameArgs(first, again)) {
        std::abort();
    }
    // The factor is one the sizes can take, and they take the largest any desktop may give
    // without overflowing (the sanitizers watch the conversions).
    if (!scaleValid(first.scale)) {
        std::abort();
    }
    const Args scaled = scaleArgs(first, static_cast<float>(kScaleMax));
    if ((first.trailThickness > 0) != (scaled.trailThickness > 0)) {
        std::abort();
    }
    return 0;
}
