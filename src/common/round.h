// Sizes of resources that only grow, in steps, so that frames seldom allocate.
#pragma once

#include <cstdint>

// `v` rounded up to a multiple of `step` (> 0); v and step well within 2^62.
constexpr int64_t roundUpToMultiple(int64_t v, int64_t step) {
    return (v + step - 1) / step * step;
}

static_assert(roundUpToMultiple(1, 256) == 256 && roundUpToMultiple(256, 256) == 256 &&
              roundUpToMultiple(257, 256) == 512);
