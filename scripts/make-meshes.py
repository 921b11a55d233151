#!/usr/bin/env python3
"""Writes the example meshes of the convergence tests (Python 3, standard library only).

With no arguments it writes the small bundled meshes into data/:

  hexGrid4.ovm    4 x 4 x 4 hexahedra over the unit cube
  mixed.ovm       the unit cube as a mixed polyhedral mesh: hexahedra, triangular prisms and non-convex
                  L-shaped cells made of three cubes, with slightly jittered interior vertices
  quadGrid8.ply   8 x 8 quadrilaterals over the unit square
  polygons.ply    the unit square tiled by hexagons, with quadrilaterals along two sides

With arguments it writes one mesh of the given size (used by the benchmark and the tests):

  make-meshes.py hexgrid N OUT.ovm     N^3 hexahedra over the unit cube
  make-meshes.py mixed N OUT.ovm       the mixed mesh on an N^3 grid (N even, at least 4)
  make-meshes.py quadgrid N OUT.ply    N^2 quadrilaterals over the unit square
  make-meshes.py polygons N OUT.ply    hexagon tiling with N rows of cells

Polyhedra list their faces outward, so a face shared by two cells appears once with each orientation.
"""

import os
import random
import sys


class PolyhedralMesh:
    """Vertices, and cells given as outward-oriented faces (vertex cycles); shared faces are merged."""

    def __init__(self):
        self.vertices = []
        self.faces = []        # vertex cycles, in the orientation of the first cell that used them
        self.face_index = {}   # sorted vertex tuple -> face index
        self.cells = []        # lists of half-face indices

    def add_cell(self, faces):
        half_faces = []
        for cycle in faces:
            key = tuple(sorted(cycle))
            if key not in self.face_index:
                self.face_index[key] = len(self.faces)
                self.faces.append(list(cycle))
                half_faces.append(2 * self.face_index[key])
                continue
            f = self.face_index[key]
            stored = self.faces[f]
            start = cycle.index(stored[0])
            rotated = cycle[start:] + cycle[:start]
            if rotated == stored:
                raise ValueError("face %s used twice with the same orientation" % (stored,))
            half_faces.append(2 * f + 1)
        self.cells.append(half_faces)

    def write_ovm(self, path):
        edges, edge_index, face_lines = [], {}, []
        for cycle in self.faces:
            half_edges = []
            for a, b in zip(cycle, cycle[1:] + cycle[:1]):
                key = (min(a, b), max(a, b))
                if key not in edge_index:
                    edge_index[key] = len(edges)
                    edges.append((a, b))
                e = edge_index[key]
                half_edges.append(2 * e if edges[e] == (a, b) else 2 * e + 1)
            face_lines.append("%d %s" % (len(half_edges), " ".join(map(str, half_edges))))
        with open(path, "w") as out:
            out.write("OVM ASCII\nVertices\n%d\n" % len(self.vertices))
            for p in self.vertices:
                out.write("%s %s %s\n" % tuple(fmt(c) for c in p))
            out.write("Edges\n%d\n" % len(edges))
            for a, b in edges:
                out.write("%d %d\n" % (a, b))
            out.write("Faces\n%d\n" % len(face_lines))
            out.write("\n".join(face_lines) + "\n")
            out.write("Polyhedra\n%d\n" % len(self.cells))
            for cell in self.cells:
                out.write("%d %s\n" % (len(cell), " ".join(map(str, cell))))


def fmt(value):
    text = repr(float(value))
    return text[:-2] if text.endswith(".0") else text


def grid_vertices(n, jitter=0.0, seed=1):
    """(n+1)^3 grid points of the unit cube, index (i, j, k) -> i + (n+1)(j + (n+1)k)."""
    rng = random.Random(seed)
    points = []
    for k in range(n + 1):
        for j in range(n + 1):
            for i in range(n + 1):
                p = [i / n, j / n, k / n]
                if jitter:
                    for c, idx in enumerate((i, j, k)):
                        if 0 < idx < n:
                            p[c] += jitter / n * (2 * rng.random() - 1)
                points.append(p)
    return points


def hex_faces(n, i, j, k):
    """The six outward faces of grid cell (i, j, k), as vertex cycles."""
    v = lambda a, b, c: (i + a) + (n + 1) * ((j + b) + (n + 1) * (k + c))
    return [
        [v(0, 0, 0), v(0, 1, 0), v(1, 1, 0), v(1, 0, 0)],  # z = k, outward -z
        [v(0, 0, 1), v(1, 0, 1), v(1, 1, 1), v(0, 1, 1)],  # z = k+1, outward +z
        [v(0, 0, 0), v(1, 0, 0), v(1, 0, 1), v(0, 0, 1)],  # y = j, outward -y
        [v(0, 1, 0), v(0, 1, 1), v(1, 1, 1), v(1, 1, 0)],  # y = j+1, outward +y
        [v(0, 0, 0), v(0, 0, 1), v(0, 1, 1), v(0, 1, 0)],  # x = i, outward -x
        [v(1, 0, 0), v(1, 1, 0), v(1, 1, 1), v(1, 0, 1)],  # x = i+1, outward +x
    ]


def prism_faces(n, i, j, k):
    """Grid cell (i, j, k) cut by its vertical diagonal plane through (i, j) and (i+1, j+1): two prisms."""
    v = lambda a, b, c: (i + a) + (n + 1) * ((j + b) + (n + 1) * (k + c))
    lower = [  # below the diagonal: corners (0,0), (1,0), (1,1)
        [v(0, 0, 0), v(1, 1, 0), v(1, 0, 0)],
        [v(0, 0, 1), v(1, 0, 1), v(1, 1, 1)],
        [v(0, 0, 0), v(1, 0, 0), v(1, 0, 1), v(0, 0, 1)],
        [v(1, 0, 0), v(1, 1, 0), v(1, 1, 1), v(1, 0, 1)],
        [v(0, 0, 0), v(0, 0, 1), v(1, 1, 1), v(1, 1, 0)],
    ]
    upper = [  # above the diagonal: corners (0,0), (1,1), (0,1)
        [v(0, 0, 0), v(0, 1, 0), v(1, 1, 0)],
        [v(0, 0, 1), v(1, 1, 1), v(0, 1, 1)],
        [v(0, 1, 0), v(0, 1, 1), v(1, 1, 1), v(1, 1, 0)],
        [v(0, 0, 0), v(0, 0, 1), v(0, 1, 1), v(0, 1, 0)],
        [v(0, 0, 0), v(1, 1, 0), v(1, 1, 1), v(0, 0, 1)],
    ]
    return [lower, upper]


def merged_faces(cells):
    """Outward faces of the union of face-adjacent cells: the faces that only one of them has."""
    count = {}
    for faces in cells:
        for f in faces:
            count[tuple(sorted(f))] = count.get(tuple(sorted(f)), 0) + 1
    return [f for faces in cells for f in faces if count[tuple(sorted(f))] == 1]


def hex_grid(n):
    mesh = PolyhedralMesh()
    mesh.vertices = grid_vertices(n)
    for k in range(n):
        for j in range(n):
            for i in range(n):
                mesh.add_cell(hex_faces(n, i, j, k))
    return mesh


def mixed_mesh(n):
    """Hexahedra; prisms in the columns of the last x slab; in the middle layers, every 2 x 2 block of the
    first half in x is an L of three cubes merged into one non-convex cell plus one hexahedron."""
    if n < 4 or n % 2:
        raise ValueError("the mixed mesh needs an even grid size of at least 4")
    mesh = PolyhedralMesh()
    mesh.vertices = grid_vertices(n, jitter=0.08, seed=7)
    done = set()
    for k in range(n):
        for j in range(n):
            for i in range(n):
                if (i, j, k) in done:
                    continue
                if i == n - 1:
                    for cell in prism_faces(n, i, j, k):
                        mesh.add_cell(cell)
                elif 0 < k < n - 1 and i < n // 2 and i % 2 == 0 and j % 2 == 0:
                    block = [(i, j, k), (i + 1, j, k), (i, j + 1, k)]
                    mesh.add_cell(merged_faces([hex_faces(n, *c) for c in block]))
                    mesh.add_cell(hex_faces(n, i + 1, j + 1, k))
                    done.update(block + [(i + 1, j + 1, k)])
                else:
                    mesh.add_cell(hex_faces(n, i, j, k))
    return mesh


def write_ply(path, vertices, polygons):
    with open(path, "w") as out:
        out.write("ply\nformat ascii 1.0\ncomment written by make-meshes.py\n")
        out.write("element vertex %d\nproperty double x\nproperty double y\nproperty double z\n" % len(vertices))
        out.write("element face %d\nproperty list uchar int vertex_indices\nend_header\n" % len(polygons))
        for x, y in vertices:
            out.write("%s %s 0\n" % (fmt(x), fmt(y)))
        for poly in polygons:
            out.write("%d %s\n" % (len(poly), " ".join(map(str, poly))))


def quad_grid(n):
    vertices = [(i / n, j / n) for j in range(n + 1) for i in range(n + 1)]
    v = lambda i, j: i + (n + 1) * j
    polygons = [[v(i, j), v(i + 1, j), v(i + 1, j + 1), v(i, j + 1)] for j in range(n) for i in range(n)]
    return vertices, polygons


def hexagon_tiling(rows):
    """A brick wall of `rows` rows, each row of bricks two grid steps wide and shifted by one step in odd rows;
    the middle vertices of brick edges are moved up or down so that inner bricks become true hexagons. Even
    rows hold hexagons only; odd rows end in a quadrilateral at either side of the square."""
    cols = 2 * rows  # grid steps per horizontal line
    hx, hy = 1.0 / cols, 1.0 / rows
    delta = 0.25 * hy
    v = lambda x, r: x + (cols + 1) * r
    vertices = []
    for r in range(rows + 1):
        for x in range(cols + 1):
            y = r * hy
            if 0 < r < rows and 0 < x < cols:
                y += -delta if (x - r) % 2 else delta
            vertices.append((x * hx, y))
    polygons = []
    for r in range(rows):
        start = 0 if r % 2 == 0 else -1
        for a in range(start, cols, 2):
            lo, hi = max(a, 0), min(a + 2, cols)
            bottom = [v(x, r) for x in range(lo, hi + 1)]
            top = [v(x, r + 1) for x in range(hi, lo - 1, -1)]
            polygons.append(bottom + top)
    return vertices, polygons


def main(argv):
    root = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..")
    if len(argv) == 1:
        data = os.path.join(root, "data")
        os.makedirs(data, exist_ok=True)
        hex_grid(4).write_ovm(os.path.join(data, "hexGrid4.ovm"))
        mixed_mesh(4).write_ovm(os.path.join(data, "mixed.ovm"))
        write_ply(os.path.join(data, "quadGrid8.ply"), *quad_grid(8))
        write_ply(os.path.join(data, "polygons.ply"), *hexagon_tiling(6))
        return 0
    if len(argv) != 4:
        sys.stderr.write(__doc__)
        return 1
    kind, n, out = argv[1], int(argv[2]), argv[3]
    if n < 1:
        sys.stderr.write("size must be positive\n")
        return 1
    if kind == "hexgrid":
        hex_grid(n).write_ovm(out)
    elif kind == "mixed":
        mixed_mesh(n).write_ovm(out)
    elif kind == "quadgrid":
        write_ply(out, *quad_grid(n))
    elif kind == "polygons":
        write_ply(out, *hexagon_tiling(n))
    else:
        sys.stderr.write(__doc__)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
