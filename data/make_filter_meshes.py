#!/usr/bin/env python3
"""Writes the example meshes of the filtering tools (standard library only).

  cylinder.ply     open quad cylinder of radius 1 with exact outward vertex normals (ASCII)
  torus.ply        closed quad torus (radii 1 and 0.4, 32 x 16 quads) with exact outward vertex normals
                   (ASCII): the curved closed surface of the geodesic viewer
  noisyPlane.ply   unit-square quad grid with noisy heights and noisy colours (ASCII)

With --triangles N it instead writes one noisy, coloured triangle grid of about N triangles (binary
little-endian, positions, normals and colours) to the file given by --out; the benchmark uses that.
"""
import argparse
import math
import random
import struct
import sys


def write_ply(path, vertices, faces, fmt, normals=None, colors=None):
    """vertices: list of (x, y, z); normals: list of (nx, ny, nz) or None; colors: list of (r, g, b) or None."""
    names = ["x", "y", "z"]
    if normals is not None:
        names += ["nx", "ny", "nz"]
    header = ["ply", "format %s 1.0" % fmt, "element vertex %d" % len(vertices)]
    header += ["property double %s" % n for n in names]
    if colors is not None:
        header += ["property uchar red", "property uchar green", "property uchar blue"]
    header += ["element face %d" % len(faces), "property list uchar int vertex_indices", "end_header"]
    with open(path, "wb") as f:
        f.write(("\n".join(header) + "\n").encode("ascii"))
        if fmt == "ascii":
            lines = []
            for i, p in enumerate(vertices):
                values = list(p) + (list(normals[i]) if normals is not None else [])
                words = [repr(float(v)) for v in values]
                if colors is not None:
                    words += [str(c) for c in colors[i]]
                lines.append(" ".join(words))
            for face in faces:
                lines.append(" ".join([str(len(face))] + [str(v) for v in face]))
            f.write(("\n".join(lines) + "\n").encode("ascii"))
        else:
            order = "<" if fmt == "binary_little_endian" else ">"
            nd = len(names)
            vfmt = struct.Struct(order + "d" * nd + ("BBB" if colors is not None else ""))
            chunk = []
            for i, p in enumerate(vertices):
                values = list(p) + (list(normals[i]) if normals is not None else [])
                if colors is not None:
                    values += list(colors[i])
                chunk.append(vfmt.pack(*values))
                if len(chunk) >= 65536:
                    f.write(b"".join(chunk))
                    chunk = []
            f.write(b"".join(chunk))
            chunk = []
            for face in faces:
                chunk.append(struct.pack(order + "B" + "i" * len(face), len(face), *face))
                if len(chunk) >= 65536:
                    f.write(b"".join(chunk))
                    chunk = []
            f.write(b"".join(chunk))


def cylinder(path, around=24, along=6, radius=1.0, height=2.0):
    vertices, normals, faces = [], [], []
    for j in range(along + 1):
        z = height * j / along
        for i in range(around):
            t = 2.0 * math.pi * i / around
            vertices.append((radius * math.cos(t), radius * math.sin(t), z))
            normals.append((math.cos(t), math.sin(t), 0.0))
    for j in range(along):
        for i in range(around):
            a = j * around + i
            b = j * around + (i + 1) % around
            faces.append((a, b, b + around, a + around))
    write_ply(path, vertices, faces, "ascii", normals=normals)


def torus(path, around=32, tube=16, radius=1.0, tube_radius=0.4):
    """A closed quad torus about the z axis: `around` quads along the big circle, `tube` around the tube."""
    vertices, normals, faces = [], [], []
    for i in range(around):
        t = 2.0 * math.pi * i / around
        for j in range(tube):
            s = 2.0 * math.pi * j / tube
            n = (math.cos(s) * math.cos(t), math.cos(s) * math.sin(t), math.sin(s))
            r = radius + tube_radius * math.cos(s)
            vertices.append((r * math.cos(t), r * math.sin(t), tube_radius * math.sin(s)))
            normals.append(n)
    for i in range(around):
        for j in range(tube):
            a = i * tube + j
            b = ((i + 1) % around) * tube + j
            c = ((i + 1) % around) * tube + (j + 1) % tube
            d = i * tube + (j + 1) % tube
            faces.append((a, b, c, d))
    write_ply(path, vertices, faces, "ascii", normals=normals)


def noisy_grid(n, rng, triangles):
    """An n x n vertex grid over the unit square with noisy heights and colours."""
    vertices, colors, faces = [], [], []
    for j in range(n):
        for i in range(n):
            vertices.append((i / (n - 1), j / (n - 1), 0.02 * (rng.random() - 0.5)))
            shade = 128 + int(64 * math.sin(3.0 * i / (n - 1)))
            colors.append(tuple(max(0, min(255, shade + rng.randint(-40, 40))) for _ in range(3)))
    for j in range(n - 1):
        for i in range(n - 1):
            a = j * n + i
            quad = (a, a + 1, a + 1 + n, a + n)
            if triangles:
                faces.append((quad[0], quad[1], quad[2]))
                faces.append((quad[0], quad[2], quad[3]))
            else:
                faces.append(quad)
    return vertices, colors, faces


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--dir", default=None, help="folder for the example meshes (default: this script's folder)")
    parser.add_argument("--triangles", type=int, default=0, help="write one triangle grid of about this many triangles")
    parser.add_argument("--out", default=None, help="output file of --triangles")
    args = parser.parse_args()
    rng = random.Random(7)
    if args.triangles:
        if not args.out:
            sys.exit("--triangles needs --out")
        n = max(2, int(round(math.sqrt(args.triangles / 2.0))) + 1)
        vertices, colors, faces = noisy_grid(n, rng, triangles=True)
        normals = [(0.0, 0.0, 1.0)] * len(vertices)
        write_ply(args.out, vertices, faces, "binary_little_endian", normals=normals, colors=colors)
        print("%s: %d vertices, %d triangles" % (args.out, len(vertices), len(faces)))
        return
    folder = args.dir or __file__.rsplit("/", 1)[0]
    cylinder(folder + "/cylinder.ply")
    torus(folder + "/torus.ply")
    vertices, colors, faces = noisy_grid(17, rng, triangles=False)
    write_ply(folder + "/noisyPlane.ply", vertices, faces, "ascii", colors=colors)


if __name__ == "__main__":
    main()
