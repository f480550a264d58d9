// A mask canvas built by hand over a byte vector, with helpers that print it as text so a
// failing case shows its pixels; useValues() switches it to a value canvas of the same size.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "raster/primitives.h"

namespace rtest {

using Pixels = std::vector<std::pair<int, int>>;
using Box = std::array<int32_t, 4>;  // x0, y0, x1, y1

struct Canvas {
    std::vector<char> bytes;
    std::vector<unsigned char> levels;  // the value canvas, once useValues() was called
    XImage img{};
    DirtyArea box{};
    RenderContext ctx{};

    // Rows are padded to 32 bits as the real canvas is, plus `extraPad` bytes, so a write that
    // ignores the stride or the width lands in padding the tests check.
    Canvas(int width, int height, int extraPad = 0) {
        img.width = width;
        img.height = height;
        img.bytes_per_line = (width + 31) / 32 * 4 + extraPad;
        bytes.assign(static_cast<size_t>(img.bytes_per_line) * static_cast<size_t>(height), 0);
        img.data = bytes.data();
        box = {width, height, 0, 0, width, height, 0, 0, true, true};
        ctx.image = &img;
        ctx.area = &box;
        ctx.dither = true;
    }

    bool at(int x, int y) const {
        const auto byte =
            static_cast<unsigned char>(bytes[static_cast<size_t>(y * img.bytes_per_line + x / 8)]);
        return (byte >> (x % 8)) & 1u;
    }

    // Draws into a value canvas from now on, each pixel starting at `start`.
    void useValues(unsigned char start = 0) {
        levels.assign(static_cast<size_t>(img.width) * static_cast<size_t>(img.height), start);
        ctx.values = levels.data();
    }

    int level(int x, int y) const { return levels[static_cast<size_t>(y * img.width + x)]; }

    // The value canvas as rows of two-digit hexadecimal levels.
    std::string levelText() const {
        std::string s = "\n";
        char cell[4];
        for (int y = 0; y < img.height; ++y) {
            for (int x = 0; x < img.width; ++x) {
                std::snprintf(cell, sizeof cell, "%02x ", level(x, y));
                s += cell;
            }
            s += '\n';
        }
        return s;
    }

    void fill() { std::fill(bytes.begin(), bytes.end(), static_cast<char>(0xFF)); }

    // The pixels set, column by column.
    Pixels pixels() const {
        Pixels out;
        for (int x = 0; x < img.width; ++x) {
            for (int y = 0; y < img.height; ++y) {
                if (at(x, y)) {
                    out.emplace_back(x, y);
                }
            }
        }
        return out;
    }

    int count() const { return static_cast<int>(pixels().size()); }

    // Rows y0..y1-1 of columns x0..x1-1, '#' set and '.' clear, one line per row.
    std::string window(int x0, int y0, int x1, int y1) const {
        std::string s;
        for (int y = y0; y < y1; ++y) {
            for (int x = x0; x < x1; ++x) {
                s += at(x, y) ? '#' : '.';
            }
            s += '\n';
        }
        return s;
    }

    // Built by append: GCC 12 at -O3 warns falsely (-Wrestrict) about "\n" + std::string.
    std::string ascii() const {
        return std::string("\n").append(window(0, 0, img.width, img.height));
    }

    // Whether every bit beyond the image width in each row is still clear.
    bool paddingClean() const {
        for (int y = 0; y < img.height; ++y) {
            for (int x = img.width; x < img.bytes_per_line * 8; ++x) {
                if (at(x, y)) {
                    return false;
                }
            }
        }
        return true;
    }

    Box current() const { return {box.x0, box.y0, box.x1, box.y1}; }
};

}  // namespace rtest
