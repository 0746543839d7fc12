"""ParaView files: QField3D.save_vtk, DisclinationLine.save_vtk and ConfinedRun.save_vtk read
back with VTK's own readers, against NumPy re-derivations of every array."""

import os
import pathlib
import sys

import numpy as np
import pytest

import kestrane
from kestrane import ConfinedRun
from test_confined_run import _collect_runs_here, mesh  # noqa: F401 (fixtures)

Q3 = kestrane.QField3D


def read(path):
    xml = pytest.importorskip("vtkmodules.vtkIOXML")
    support = pytest.importorskip("vtkmodules.util.numpy_support")
    reader = {".vti": xml.vtkXMLImageDataReader, ".vtp": xml.vtkXMLPolyDataReader,
              ".vtu": xml.vtkXMLUnstructuredGridReader}[pathlib.Path(path).suffix]()
    reader.SetFileName(str(path))
    reader.Update()
    data = reader.GetOutput()
    point_data = data.GetPointData()
    arrays = {point_data.GetArrayName(k): support.vtk_to_numpy(point_data.GetArray(k))
              for k in range(point_data.GetNumberOfArrays())}
    return data, arrays, support


def full_tensor(q5):
    q11, q12, q13, q22, q23 = np.moveaxis(q5, -1, 0)
    rows = [[q11, q12, q13], [q12, q22, q23], [q13, q23, -(q11 + q22)]]
    return np.stack([np.stack(r, -1) for r in rows], -2)


def test_field_as_image_data(tmp_path):
    pytest.importorskip("vtkmodules")
    nx, ny, nz, dx = 3, 4, 5, 0.5
    q = Q3.random_perturbation(nx, ny, nz, dx, 0.3, 1)
    q.save_vtk(tmp_path / "field.vti")  # a path object
    image, arrays, _ = read(tmp_path / "field.vti")
    assert image.GetDimensions() == (nx, ny, nz) and image.GetSpacing() == (dx, dx, dx)
    assert image.GetOrigin() == (0.0, 0.0, 0.0)
    assert sorted(arrays) == ["Q", "S", "director"]

    # VTK points run x fastest: point (i, j, l) has id i + nx (j + ny l).
    def grid(a):
        return a.reshape(nz, ny, nx, -1).transpose(2, 1, 0, 3)

    tensors = full_tensor(q.q)
    assert np.array_equal(grid(arrays["Q"]), tensors.reshape(nx, ny, nz, 9))
    assert np.array_equal(grid(arrays["S"])[..., 0].ravel(), q.scalar_order())
    values, vectors = np.linalg.eigh(tensors)
    np.testing.assert_allclose(grid(arrays["S"])[..., 0], 1.5 * values[..., -1], rtol=1e-12)
    director = grid(arrays["director"])
    np.testing.assert_allclose(np.linalg.norm(director, axis=-1), 1.0, rtol=1e-12)
    np.testing.assert_allclose(np.abs((director * vectors[..., -1]).sum(-1)), 1.0, rtol=1e-9)
    largest = np.take_along_axis(director, np.abs(director).argmax(-1)[..., None], -1)
    assert (largest > 0).all()


def line(n, charge, is_loop, shift=0.0, winding=(0, 0, 0), box=(0.0, 0.0, 0.0)):
    t = np.arange(n, dtype=float)
    vertices = np.stack([np.cos(t) + shift, np.sin(t), 0.1 * t], -1)
    tangents = np.roll(vertices, -1, 0) - vertices
    return kestrane._restore("DisclinationLine", (
        vertices, tangents, 0.5 + t, -t, charge, is_loop, winding, box))


def test_lines_as_polylines(tmp_path):
    pytest.importorskip("vtkmodules")
    lines = [line(4, 0, True), line(3, 1, False, shift=5.0), line(0, 2, True)]
    kestrane.DisclinationLine.save_vtk(lines, str(tmp_path / "lines.vtp"))
    poly, arrays, support = read(tmp_path / "lines.vtp")
    assert poly.GetNumberOfLines() == 3
    points = support.vtk_to_numpy(poly.GetPoints().GetData())
    assert np.array_equal(points, np.concatenate([l.vertices for l in lines]))
    cells = poly.GetLines()
    offsets = support.vtk_to_numpy(cells.GetOffsetsArray())
    connectivity = support.vtk_to_numpy(cells.GetConnectivityArray())
    # The loop closes back to its first vertex; the open line does not; the empty one is empty.
    assert list(offsets) == [0, 5, 8, 8]
    assert list(connectivity) == [0, 1, 2, 3, 0, 4, 5, 6]
    assert list(arrays["charge"]) == [1.0] * 4 + [-1.0] * 3
    assert np.array_equal(arrays["curvature"], np.concatenate([l.curvatures for l in lines]))
    assert np.array_equal(arrays["torsion"], np.concatenate([l.torsions for l in lines]))
    assert np.array_equal(arrays["tangent"], np.concatenate([l.tangents for l in lines]))


def test_inconsistent_line_is_refused():
    # A line that contradicts itself cannot even be restored, so it never reaches a file.
    with pytest.raises(ValueError, match="one tangent, curvature and torsion per vertex"):
        kestrane._restore("DisclinationLine", (
            np.zeros((3, 3)), np.zeros((2, 3)), np.zeros(3), np.zeros(3), 0, False, (0, 0, 0),
            (0.0, 0.0, 0.0)))


def test_a_loop_through_the_box_ends_one_period_on(tmp_path):
    pytest.importorskip("vtkmodules")
    wound = line(3, 0, True, winding=(0, 0, -1), box=(8.0, 8.0, 4.0))
    kestrane.DisclinationLine.save_vtk([wound], tmp_path / "wound.vtp")
    poly, arrays, support = read(tmp_path / "wound.vtp")
    points = support.vtk_to_numpy(poly.GetPoints().GetData())
    assert np.array_equal(points[:3], wound.vertices)
    assert np.array_equal(points[3], wound.vertices[0] - [0.0, 0.0, 4.0])
    assert list(support.vtk_to_numpy(poly.GetLines().GetConnectivityArray())) == [0, 1, 2, 3]
    assert arrays["curvature"][3] == wound.curvatures[0]


def test_traced_lines_read_back(tmp_path):
    pytest.importorskip("vtkmodules")
    from test_run3d import four_lines
    q = Q3.from_numpy(four_lines(16, 6).reshape(-1, 5), 16, 16, 6, 1.0)
    lines = q.disclination_lines()
    assert len(lines) == 4
    kestrane.DisclinationLine.save_vtk(lines, tmp_path / "traced.vtp")
    poly, arrays, support = read(tmp_path / "traced.vtp")
    assert poly.GetNumberOfLines() == 4
    # Straight lines along z run through the periodic box: each ends on its first vertex one
    # box height on.
    box = np.array([16.0, 16.0, 6.0])
    expected = np.concatenate([np.vstack([l.vertices, l.vertices[0] + np.array(l.winding) * box])
                               for l in lines])
    assert all(l.is_loop and any(l.winding) for l in lines)
    assert np.array_equal(support.vtk_to_numpy(poly.GetPoints().GetData()), expected)
    halves = {"half_plus": 1.0, "half_minus": -1.0}
    assert list(arrays["charge"]) == [halves[l.charge] for l in lines
                                      for _ in range(len(l.vertices) + 1)]


def test_confined_run_as_unstructured_grid(tmp_path, mesh):
    pytest.importorskip("vtkmodules")
    run = ConfinedRun(mesh, 10.0, 1.0, 8)
    run.step(2)
    run.save_vtk(str(tmp_path / "run.vtu"))
    grid, arrays, support = read(tmp_path / "run.vtu")
    points = support.vtk_to_numpy(grid.GetPoints().GetData())
    assert np.array_equal(points[:, :2], mesh.vertices) and not points[:, 2].any()
    assert grid.GetNumberOfCells() == len(mesh.triangles)
    cells = support.vtk_to_numpy(grid.GetCells().GetConnectivityArray()).reshape(-1, 3)
    assert np.array_equal(cells, mesh.triangles)
    assert {grid.GetCellType(k) for k in range(grid.GetNumberOfCells())} == {5}  # triangles
    q = run.q
    tensor = arrays["Q"].reshape(-1, 3, 3)
    assert np.array_equal(tensor[:, 0, :2], q) and np.array_equal(tensor[:, 1, :2],
                                                                    q[:, ::-1] * [1, -1])
    assert not tensor[:, 2].any() and not tensor[:, :, 2].any()
    np.testing.assert_allclose(arrays["S"], run.order_parameter, rtol=1e-15)
    angle = run.director_angle
    np.testing.assert_allclose(arrays["director"][:, :2],
                               np.stack([np.cos(angle), np.sin(angle)], -1), atol=1e-15)
    assert np.array_equal(arrays["velocity"][:, :2], run.velocity)


@pytest.mark.parametrize("name, message", [
    ("field.vtk", r"image data, which ParaView opens by the extension \.vti: got '.*field\.vtk'"),
    ("field", r"extension \.vti"),
])
def test_a_path_with_another_extension_is_refused(tmp_path, name, message):
    with pytest.raises(ValueError, match=message):
        Q3.zeros(2, 2, 2, 1.0).save_vtk(str(tmp_path / name))
    assert os.listdir(tmp_path) == []


@pytest.mark.parametrize("name, error", [("missing/f.vti", FileNotFoundError),
                                         ("dir.vti", IsADirectoryError)])
def test_an_unwritable_path_is_an_os_error(tmp_path, name, error):
    pytest.importorskip("vtkmodules")
    (tmp_path / "dir.vti").mkdir()
    with pytest.raises(error) as info:
        Q3.zeros(2, 2, 2, 1.0).save_vtk(str(tmp_path / name))
    assert info.value.filename == str(tmp_path / name)
    assert os.listdir(tmp_path) == ["dir.vti"] and os.listdir(tmp_path / "dir.vti") == []


def test_without_vtk_the_error_names_the_extra(tmp_path, monkeypatch):
    for name in [m for m in sys.modules if m == "vtkmodules" or m.startswith("vtkmodules.")]:
        monkeypatch.delitem(sys.modules, name)
    monkeypatch.setitem(sys.modules, "vtkmodules", None)  # makes every vtkmodules import fail
    with pytest.raises(ImportError, match=r"save_vtk needs the optional package vtk: install it "
                                          r"with pip install 'kestrane\[vtk\]'"):
        Q3.zeros(2, 2, 2, 1.0).save_vtk(str(tmp_path / "f.vti"))
    with pytest.raises(TypeError, match="^argument 'path': "):
        Q3.zeros(2, 2, 2, 1.0).save_vtk(3)


# Each writer as (extension, write(path)).
def writers(mesh):
    run = ConfinedRun(mesh, 10.0, 1.0, 8)
    return {
        "field": (".vti", Q3.random_perturbation(2, 3, 2, 1.0, 0.3, 1).save_vtk),
        "lines": (".vtp", lambda path: kestrane.DisclinationLine.save_vtk([line(3, 0, True)], path)),
        "confined": (".vtu", run.save_vtk),
    }


@pytest.mark.parametrize("which", ["field", "lines", "confined"])
def test_a_path_with_a_nul_is_refused_and_touches_nothing(tmp_path, mesh, which):
    extension, write = writers(mesh)[which]
    precious = tmp_path / "precious"
    precious.write_bytes(b"keep")
    for path in (f"{precious}\0{extension}", os.fsencode(f"{precious}\0{extension}"),
                 f"{tmp_path}\0/x{extension}"):
        with pytest.raises(ValueError, match="null"):
            write(path)
    assert precious.read_bytes() == b"keep" and os.listdir(tmp_path) == ["precious"]


# Every name open() takes: str, bytes, path objects, and names that are not UTF-8 (bytes, or
# a str with surrogate escapes as os.listdir gives them).
PATH_FORMS = {
    "str": lambda raw: os.fsdecode(raw),
    "bytes": lambda raw: raw,
    "path object": lambda raw: pathlib.Path(os.fsdecode(raw)),
}


@pytest.mark.parametrize("form", PATH_FORMS)
@pytest.mark.parametrize("name", [b"plain.vti", b"caf\xc3\xa9.vti", b"caf\xe9-\xff.vti"])
def test_every_name_open_takes_is_written(tmp_path, form, name):
    pytest.importorskip("vtkmodules")
    raw = os.fsencode(str(tmp_path)) + b"/" + name
    q = Q3.random_perturbation(2, 3, 2, 1.0, 0.3, 1)
    q.save_vtk(PATH_FORMS[form](raw))
    assert os.listdir(os.fsencode(str(tmp_path))) == [name]  # no temporary file left
    with open(raw, "rb") as f:  # VTK's own reader takes UTF-8 names only: read a copy
        (tmp_path / "copy.vti").write_bytes(f.read())
    _, arrays, _ = read(tmp_path / "copy.vti")
    assert np.array_equal(arrays["S"], q.scalar_order().reshape(2, 3, 2).transpose(2, 1, 0).ravel())


class _FailingWriter:
    """Writes part of a file where it is told to, then fails as a writer can."""

    def __init__(self, how):
        self.how, self.name = how, None

    def SetFileName(self, name):
        self.name = name

    def SetInputData(self, data):
        pass

    def Write(self):
        with open(self.name, "wb") as f:
            f.write(b"<VTKFile half")
        if self.how == "raises":
            raise OSError("disk full")
        return 0


@pytest.mark.parametrize("how", ["returns 0", "raises"])
def test_a_failing_writer_leaves_the_old_file_as_it_was(tmp_path, monkeypatch, how):
    xml = pytest.importorskip("vtkmodules.vtkIOXML")
    target = tmp_path / "field.vti"
    target.write_bytes(b"the earlier file")
    monkeypatch.setattr(xml, "vtkXMLImageDataWriter", lambda: _FailingWriter(how))
    with pytest.raises(OSError, match="disk full" if how == "raises" else "VTK could not write"):
        Q3.zeros(2, 2, 2, 1.0).save_vtk(target)
    assert target.read_bytes() == b"the earlier file" and os.listdir(tmp_path) == ["field.vti"]


def test_a_replaced_file_keeps_its_mode_and_links_are_written_through(tmp_path):
    pytest.importorskip("vtkmodules")
    target = tmp_path / "field.vti"
    target.write_bytes(b"old")
    target.chmod(0o640)
    link = tmp_path / "link.vti"
    link.symlink_to(target)
    Q3.zeros(2, 2, 2, 1.0).save_vtk(link)
    assert link.is_symlink() and target.stat().st_mode & 0o777 == 0o640
    assert target.read_bytes().startswith(b"<?xml") or b"<VTKFile" in target.read_bytes()
    assert sorted(os.listdir(tmp_path)) == ["field.vti", "link.vti"]
