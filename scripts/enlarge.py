#!/usr/bin/env python3
"""Crops of demo pictures, enlarged pixel for pixel and set side by side, as one PNG.

    scripts/enlarge.py OUT.png SCALE IN.png:X,Y,W,H [IN.png:X,Y,W,H ...]

Each input is an 8-bit RGB PNG as scripts/demo.sh writes it; each box is cropped from it and
every pixel drawn as a SCALE x SCALE square, so a reader sees single pixels: how the blended
trail's edges go to the background next to the dithered one's. Only the standard library.
"""
import struct
import sys
import zlib


def read_png(path):
    data = open(path, "rb").read()
    assert data[:8] == b"\x89PNG\r\n\x1a\n", path + ": not a PNG"
    pos, idat, width, height = 8, b"", 0, 0
    while pos < len(data):
        length, kind = struct.unpack(">I4s", data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + length]
        if kind == b"IHDR":
            width, height, depth, colour, _, _, interlace = struct.unpack(">IIBBBBB", body)
            assert (depth, colour, interlace) == (8, 2, 0), path + ": not 8-bit RGB, plain"
        elif kind == b"IDAT":
            idat += body
        pos += 12 + length
    raw = zlib.decompress(idat)
    stride = width * 3
    rows, prev = [], bytearray(stride)
    for y in range(height):
        kind = raw[y * (stride + 1)]
        row = bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for i in range(stride):
            left = row[i - 3] if i >= 3 else 0
            up = prev[i]
            corner = prev[i - 3] if i >= 3 else 0
            if kind == 1:
                row[i] = (row[i] + left) & 0xFF
            elif kind == 2:
                row[i] = (row[i] + up) & 0xFF
            elif kind == 3:
                row[i] = (row[i] + (left + up) // 2) & 0xFF
            elif kind == 4:
                p = left + up - corner
                pa, pb, pc = abs(p - left), abs(p - up), abs(p - corner)
                pred = left if pa <= pb and pa <= pc else up if pb <= pc else corner
                row[i] = (row[i] + pred) & 0xFF
        rows.append(row)
        prev = row
    return width, height, rows


def write_png(path, width, height, rows):
    def chunk(kind, body):
        return (struct.pack(">I", len(body)) + kind + body +
                struct.pack(">I", zlib.crc32(kind + body) & 0xFFFFFFFF))
    raw = b"".join(b"\x00" + bytes(r) for r in rows)
    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n")
        f.write(chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)))
        f.write(chunk(b"IDAT", zlib.compress(raw, 9)))
        f.write(chunk(b"IEND", b""))


def main():
    if len(sys.argv) < 4:
        sys.exit(__doc__)
    out, scale = sys.argv[1], int(sys.argv[2])
    gap = 2 * scale
    crops = []
    for arg in sys.argv[3:]:
        path, box = arg.rsplit(":", 1)
        x, y, w, h = (int(v) for v in box.split(","))
        width, height, rows = read_png(path)
        assert x >= 0 and y >= 0 and x + w <= width and y + h <= height, arg + ": box outside"
        crops.append([rows[y + j][3 * x:3 * (x + w)] for j in range(h)])
    height = max(len(c) for c in crops) * scale
    width = sum(len(c[0]) // 3 * scale for c in crops) + gap * (len(crops) - 1)
    out_rows = [bytearray(b"\xff" * (3 * width)) for _ in range(height)]
    left = 0
    for c in crops:
        for j, row in enumerate(c):
            big = bytearray()
            for i in range(0, len(row), 3):
                big += bytes(row[i:i + 3]) * scale
            for k in range(scale):
                out_rows[j * scale + k][3 * left:3 * left + len(big)] = big
        left += len(c[0]) // 3 * scale + gap
    write_png(out, width, height, out_rows)


if __name__ == "__main__":
    main()
