#!/usr/bin/env python3
"""Writes the small faulty meshes of the programs' end-to-end tests (run from this folder).

grid*.ply   a 5 x 5 quad grid on a gently curved surface, with unit normals and colours; each variant
            spoils one value (a position, a normal or a colour) or stores the colours as floats
collinear.ply  polygons whose corners all lie on one line (no polygon has an area)
cubes*.ovm  2 x 2 x 2 hexahedra around one inner vertex; variants with a huge or non-finite coordinate
            (the huge one at a corner, so that one cell is a spike and the others stay cells)
flat.ovm    the same hexahedra squashed into the plane z = 0 (no cell has a volume)
truncated.ovm  cubes.ovm cut off in the middle of its face list
"""
import math

N = 5


def grid():
    vertices, faces = [], []
    for j in range(N + 1):
        for i in range(N + 1):
            x, y = i / N, j / N
            z = 0.2 * (x * x - y * y)
            n = (-0.4 * x, 0.4 * y, 1.0)
            length = math.sqrt(sum(c * c for c in n))
            n = tuple(c / length for c in n)
            color = (40 * i, 40 * j, 200 - 30 * i)
            vertices.append([x, y, z, *n, *color])
    for j in range(N):
        for i in range(N):
            a = i + (N + 1) * j
            faces.append([a, a + 1, a + N + 2, a + N + 1])
    return vertices, faces


def write_ply(name, vertices, faces, color_type="uchar"):
    with open(name, "w") as f:
        f.write("ply\nformat ascii 1.0\nelement vertex %d\n" % len(vertices))
        for p in ("x", "y", "z", "nx", "ny", "nz"):
            f.write("property double %s\n" % p)
        for p in ("red", "green", "blue"):
            f.write("property %s %s\n" % (color_type, p))
        f.write("element face %d\nproperty list uchar int vertex_indices\nend_header\n" % len(faces))
        for v in vertices:
            words = [repr(float(c)) if k < 6 else (repr(float(c)) if color_type == "float" else "%d" % c)
                     for k, c in enumerate(v)]
            f.write(" ".join(words) + "\n")
        for face in faces:
            f.write("%d %s\n" % (len(face), " ".join(str(i) for i in face)))


def spoiled(k, value, color_type="uchar"):
    vertices, faces = grid()
    vertices[7][k] = value
    return vertices, faces, color_type


write_ply("grid.ply", *grid())
write_ply("grid-nan-position.ply", *spoiled(0, float("nan")))
write_ply("grid-inf-position.ply", *spoiled(1, float("inf")))
write_ply("grid-huge-position.ply", *spoiled(0, 1e300))
write_ply("grid-nan-normal.ply", *spoiled(4, float("nan")))
write_ply("grid-nan-color.ply", *spoiled(6, float("nan"), "float"))
vertices, faces = grid()
vertices[3][6], vertices[8][7] = 300.0, -5.0
write_ply("grid-float-colors.ply", vertices, faces, "float")
write_ply("collinear.ply", [[0.1 * k, 0.2 * k, 0, 0, 0, 1, 0, 0, 0] for k in range(6)],
          [[0, 1, 2], [2, 3, 4, 5], [5, 1, 3]])

def ovm_text(points, cells):
    """Cells as lists of outward vertex cycles; shared faces are merged (opposite orientation)."""
    edges, edge_index, faces, face_index, polyhedra = [], {}, [], {}, []
    for cell in cells:
        half_faces = []
        for cycle in cell:
            key = tuple(sorted(cycle))
            if key in face_index:
                half_faces.append(2 * face_index[key] + 1)
                continue
            face_index[key] = len(faces)
            half_faces.append(2 * len(faces))
            half_edges = []
            for k in range(len(cycle)):
                a, b = cycle[k], cycle[(k + 1) % len(cycle)]
                e = (min(a, b), max(a, b))
                if e not in edge_index:
                    edge_index[e] = len(edges)
                    edges.append((a, b))
                h = 2 * edge_index[e]
                half_edges.append(h if edges[edge_index[e]][0] == a else h + 1)
            faces.append(half_edges)
        polyhedra.append(half_faces)
    out = ["OVM ASCII", "Vertices", str(len(points))]
    out += [" ".join(repr(float(c)) for c in p) for p in points]
    out += ["Edges", str(len(edges))] + ["%d %d" % e for e in edges]
    out += ["Faces", str(len(faces))] + ["%d %s" % (len(f), " ".join(map(str, f))) for f in faces]
    out += ["Polyhedra", str(len(polyhedra))] + ["%d %s" % (len(c), " ".join(map(str, c))) for c in polyhedra]
    return "\n".join(out) + "\n"


def hexahedra(n, height=1.0):
    """n x n x n unit hexahedra; vertex (i, j, k) is i + (n + 1) (j + (n + 1) k)."""
    points = [[float(i), float(j), height * k] for k in range(n + 1) for j in range(n + 1) for i in range(n + 1)]
    v = lambda i, j, k: i + (n + 1) * (j + (n + 1) * k)
    cells = []
    for k in range(n):
        for j in range(n):
            for i in range(n):
                cells.append([[v(i, j, k), v(i, j + 1, k), v(i + 1, j + 1, k), v(i + 1, j, k)],
                              [v(i, j, k + 1), v(i + 1, j, k + 1), v(i + 1, j + 1, k + 1), v(i, j + 1, k + 1)],
                              [v(i, j, k), v(i + 1, j, k), v(i + 1, j, k + 1), v(i, j, k + 1)],
                              [v(i, j + 1, k), v(i, j + 1, k + 1), v(i + 1, j + 1, k + 1), v(i + 1, j + 1, k)],
                              [v(i, j, k), v(i, j, k + 1), v(i, j + 1, k + 1), v(i, j + 1, k)],
                              [v(i + 1, j, k), v(i + 1, j + 1, k), v(i + 1, j + 1, k + 1), v(i + 1, j, k + 1)]])
    return points, cells


def write(name, text):
    with open(name, "w") as f:
        f.write(text)


points, cells = hexahedra(2)
write("cubes.ovm", ovm_text(points, cells))
for name, k, c, value in (("cubes-huge.ovm", 0, 1, 1e300), ("cubes-nan.ovm", 4, 1, float("nan")),
                          ("cubes-inf.ovm", 7, 2, float("-inf"))):
    spoilt = [list(p) for p in points]
    spoilt[k][c] = value
    write(name, ovm_text(spoilt, cells))
write("flat.ovm", ovm_text(*hexahedra(2, 0.0)))
text = ovm_text(points, cells)
write("truncated.ovm", text[:text.index("Faces") + 200])
