#!/usr/bin/env python3
"""Rewrites 8-bit RGB PNG files with full zlib compression (Python 3, standard library only).

  compress-png.py FILE...

The viewers' screenshots store their image data uncompressed (about 3 bytes per pixel); the pictures in
docs/ are these screenshots, compressed here without changing a pixel. Each row takes the filter that
leaves the smallest sum of absolute byte values, the usual heuristic. A file is replaced only after the new
one is completely written.
"""

import os
import struct
import sys
import zlib

SIGNATURE = b"\x89PNG\r\n\x1a\n"


def chunks(data):
    if not data.startswith(SIGNATURE):
        raise ValueError("not a PNG file")
    at = len(SIGNATURE)
    while at + 8 <= len(data):
        (length,) = struct.unpack(">I", data[at : at + 4])
        kind = data[at + 4 : at + 8]
        body = data[at + 8 : at + 8 + length]
        if len(body) != length:
            raise ValueError("truncated chunk")
        yield kind, body
        at += 12 + length


def paeth(a, b, c):
    p = a + b - c
    pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
    if pa <= pb and pa <= pc:
        return a
    return b if pb <= pc else c


def unfilter(kind, row, prior, bpp):
    out = bytearray(row)
    if kind == 0:
        return out
    for i in range(len(out)):
        a = out[i - bpp] if i >= bpp else 0
        b = prior[i]
        c = prior[i - bpp] if i >= bpp else 0
        if kind == 1:
            out[i] = (out[i] + a) & 255
        elif kind == 2:
            out[i] = (out[i] + b) & 255
        elif kind == 3:
            out[i] = (out[i] + ((a + b) >> 1)) & 255
        elif kind == 4:
            out[i] = (out[i] + paeth(a, b, c)) & 255
        else:
            raise ValueError("unknown row filter %d" % kind)
    return out


def filtered(kind, row, prior, bpp):
    out = bytearray(len(row))
    for i in range(len(row)):
        a = row[i - bpp] if i >= bpp else 0
        b = prior[i]
        c = prior[i - bpp] if i >= bpp else 0
        predictor = (0, a, b, (a + b) >> 1, paeth(a, b, c) if kind == 4 else 0)[kind]
        out[i] = (row[i] - predictor) & 255
    return out


def read_rgb(path):
    with open(path, "rb") as f:
        data = f.read()
    header, idat = None, b""
    for kind, body in chunks(data):
        if kind == b"IHDR":
            header = struct.unpack(">IIBBBBB", body)
        elif kind == b"IDAT":
            idat += body
    if header is None:
        raise ValueError("no IHDR chunk")
    width, height, depth, colour, _, _, interlace = header
    if depth != 8 or colour != 2 or interlace != 0:
        raise ValueError("not an 8-bit RGB non-interlaced PNG")
    raw = zlib.decompress(idat)
    stride = 3 * width
    if len(raw) != height * (stride + 1):
        raise ValueError("image data of the wrong size")
    rows, prior = [], bytearray(stride)
    for y in range(height):
        at = y * (stride + 1)
        prior = unfilter(raw[at], raw[at + 1 : at + 1 + stride], prior, 3)
        rows.append(prior)
    return width, height, rows


def write_rgb(path, width, height, rows):
    parts, prior = [], bytearray(3 * width)
    for row in rows:
        best = None
        for kind in range(5):
            candidate = filtered(kind, row, prior, 3)
            cost = sum(v if v < 128 else 256 - v for v in candidate)
            if best is None or cost < best[0]:
                best = (cost, kind, candidate)
        parts.append(bytes([best[1]]) + bytes(best[2]))
        prior = row

    def chunk(kind, body):
        return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body) & 0xFFFFFFFF)

    data = SIGNATURE + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0))
    data += chunk(b"IDAT", zlib.compress(b"".join(parts), 9)) + chunk(b"IEND", b"")
    temporary = path + ".part"
    with open(temporary, "wb") as f:
        f.write(data)
    os.replace(temporary, path)


def main(argv):
    if len(argv) < 2:
        sys.stderr.write(__doc__)
        return 1
    for path in argv[1:]:
        try:
            write_rgb(path, *read_rgb(path))
        except (OSError, ValueError, zlib.error) as e:
            sys.stderr.write("%s: %s\n" % (path, e))
            return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
