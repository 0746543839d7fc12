#include "python/runtime/vtk_files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "python/runtime/convert.hpp"
#include "python/runtime/errors.hpp"
#include "python/runtime/extras.hpp"
#include "python/runtime/numpy.hpp"

namespace kestrane::py {

namespace {

constexpr int kVtkTriangle = 5;  // VTK's cell type number

// The VTK modules a file needs; importing them fails with the extra's name.
struct Vtk {
    Ref core = module("vtkmodules.vtkCommonCore");
    Ref data = module("vtkmodules.vtkCommonDataModel");
    Ref io = module("vtkmodules.vtkIOXML");
    Ref numpy = module("vtkmodules.util.numpy_support");

    static Ref module(const char* name) { return import_extra(name, "vtk", "vtk", "save_vtk"); }
};

// obj.method(args...) with the arguments given as borrowed objects.
template <class... A>
Ref call(PyObject* obj, const char* method, A... args) {
    Ref f = own(PyObject_GetAttrString(obj, method));
    return own(PyObject_CallFunctionObjArgs(f.get(), static_cast<PyObject*>(args)..., nullptr));
}

Ref number(std::uint64_t v) { return own(PyLong_FromUnsignedLongLong(v)); }
Ref number(double v) { return own(PyFloat_FromDouble(v)); }

Py_ssize_t len(std::size_t n) { return static_cast<Py_ssize_t>(n); }

// A VTK array holding a copy of the values, `components` numbers a tuple.
Ref vtk_doubles(const Vtk& vtk, std::vector<double> values, std::size_t components) {
    const std::size_t n = components == 0 ? 0 : values.size() / components;
    Ref array = own(components == 1 ? array_from(std::move(values), {len(n)})
                                    : array_from(std::move(values), {len(n), len(components)}));
    Ref deep = number(std::uint64_t{1});
    return call(vtk.numpy.get(), "numpy_to_vtk", array.get(), deep.get());
}

Ref vtk_ids(const Vtk& vtk, std::vector<std::int64_t> ids) {
    const std::size_t n = ids.size();
    Ref array = own(array_from(std::move(ids), {len(n)}));
    Ref deep = number(std::uint64_t{1});
    return call(vtk.numpy.get(), "numpy_to_vtkIdTypeArray", array.get(), deep.get());
}

Ref vtk_points(const Vtk& vtk, const std::vector<double>& xyz) {
    Ref points = call(vtk.core.get(), "vtkPoints");
    Ref data = vtk_doubles(vtk, xyz, 3);
    call(points.get(), "SetData", data.get());
    return points;
}

// Cells given as offsets into one list of point indices (VTK's own layout).
Ref vtk_cells(const Vtk& vtk, std::vector<std::int64_t> offsets,
              std::vector<std::int64_t> connectivity) {
    Ref cells = call(vtk.data.get(), "vtkCellArray");
    Ref o = vtk_ids(vtk, std::move(offsets));
    Ref c = vtk_ids(vtk, std::move(connectivity));
    call(cells.get(), "SetData", o.get(), c.get());
    return cells;
}

void add_point_arrays(const Vtk& vtk, PyObject* dataset, const std::vector<VtkArray>& arrays) {
    Ref point_data = call(dataset, "GetPointData");
    for (const VtkArray& a : arrays) {
        Ref array = vtk_doubles(vtk, a.values, a.components);
        Ref name = own(PyUnicode_FromString(a.name));
        call(array.get(), "SetName", name.get());
        call(point_data.get(), "AddArray", array.get());
    }
}

// The name as Python shows it: the bytes decoded as open() would (surrogateescape).
Ref path_object(const std::string& path) {
    return own(PyUnicode_DecodeFSDefaultAndSize(path.data(), len(path.size())));
}

[[noreturn]] void raise_os_error(int error, const std::string& path) {
    Ref name = path_object(path);
    errno = error;
    PyErr_SetFromErrnoWithFilenameObject(PyExc_OSError, name.get());
    throw PyError{};
}

// Where the bytes of `path` end up: a symbolic link is written through, as open() does, by
// replacing the file it points to.
std::string final_target(const std::string& path) {
    struct stat link {};
    if (lstat(path.c_str(), &link) != 0 || !S_ISLNK(link.st_mode)) return path;
    char* resolved = realpath(path.c_str(), nullptr);
    if (resolved == nullptr) return path;  // a dangling link: replaced itself
    std::string target = resolved;
    std::free(resolved);
    return target;
}

// A new, empty file beside the target, removed again unless the write is committed: the
// target changes only by one rename, once the whole file is on disk, so a writer that fails
// halfway leaves the old file as it was.
class PendingFile {
public:
    explicit PendingFile(const std::string& path) : path_(path), target_(final_target(path)) {
        const std::size_t slash = target_.rfind('/');
        const std::string dir = slash == std::string::npos ? "" : target_.substr(0, slash + 1);
        struct stat old {};
        const bool exists = stat(target_.c_str(), &old) == 0;
        // open() refuses these; a rename would replace a file it may not write all the same.
        if (exists && S_ISDIR(old.st_mode)) raise_os_error(EISDIR, path_);
        if (exists && access(target_.c_str(), W_OK) != 0) raise_os_error(errno, path_);
        static std::atomic<unsigned> serial{0};
        for (;;) {
            temp_ = dir + ".save_vtk." + std::to_string(getpid()) + "." +
                    std::to_string(serial.fetch_add(1)) + ".tmp";
            const int fd = ::open(temp_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
            if (fd >= 0) {
                // A file replaced keeps its permissions, as one opened for writing does.
                if (exists && S_ISREG(old.st_mode)) fchmod(fd, old.st_mode & 07777);
                ::close(fd);
                break;
            }
            if (errno != EEXIST) raise_os_error(errno, path_);
        }
    }
    PendingFile(const PendingFile&) = delete;
    PendingFile& operator=(const PendingFile&) = delete;
    ~PendingFile() {
        if (!temp_.empty()) ::unlink(temp_.c_str());
    }

    const std::string& temp() const { return temp_; }

    // Flushes the written file to disk and moves it over the target.
    void commit() {
        const int fd = ::open(temp_.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0 || fsync(fd) != 0) {
            const int error = errno;
            if (fd >= 0) ::close(fd);
            raise_os_error(error, path_);
        }
        ::close(fd);
        if (std::rename(temp_.c_str(), target_.c_str()) != 0) raise_os_error(errno, path_);
        temp_.clear();
    }

private:
    std::string path_;    // as given, for the errors
    std::string target_;  // the file replaced
    std::string temp_;
};

void write(const Vtk& vtk, const char* writer_class, PyObject* dataset, const std::string& path) {
    // The file is made here first, so that a path that cannot be written is an OSError
    // naming it rather than a message VTK prints on its own.
    PendingFile file(path);
    Ref writer = call(vtk.io.get(), writer_class);
    // As bytes, which VTK passes to the system as they are: a name need not be UTF-8.
    Ref name = own(PyBytes_FromStringAndSize(file.temp().data(), len(file.temp().size())));
    call(writer.get(), "SetFileName", name.get());
    call(writer.get(), "SetInputData", dataset);
    Ref written = call(writer.get(), "Write");
    if (PyLong_AsLong(written.get()) != 1) {
        if (PyErr_Occurred()) throw PyError{};
        Ref shown = path_object(path);
        PyErr_Format(PyExc_OSError, "VTK could not write %R", shown.get());
        throw PyError{};
    }
    file.commit();
}

}  // namespace

void check_vtk_extension(const std::string& path, const char* extension, const char* what) {
    const std::string ext = extension;
    const bool ok = path.size() > ext.size() &&
                    path.compare(path.size() - ext.size(), ext.size(), ext) == 0;
    if (!ok) {
        Ref shown = path_object(path);
        PyErr_Format(PyExc_ValueError,
                     "save_vtk writes %s, which ParaView opens by the extension %s: got '%U'", what,
                     extension, shown.get());
        throw PyError{};
    }
}

void write_vtk_image(const std::string& path, const std::array<std::uint64_t, 3>& dims,
                     double spacing, const std::vector<VtkArray>& arrays) {
    const Vtk vtk;
    Ref image = call(vtk.data.get(), "vtkImageData");
    Ref nx = number(dims[0]), ny = number(dims[1]), nz = number(dims[2]);
    call(image.get(), "SetDimensions", nx.get(), ny.get(), nz.get());
    Ref h = number(spacing);
    call(image.get(), "SetSpacing", h.get(), h.get(), h.get());
    add_point_arrays(vtk, image.get(), arrays);
    write(vtk, "vtkXMLImageDataWriter", image.get(), path);
}

void write_vtk_polylines(const std::string& path, const std::vector<double>& points,
                         const std::vector<std::size_t>& starts, const std::vector<bool>& closed,
                         const std::vector<VtkArray>& arrays) {
    const Vtk vtk;
    std::vector<std::int64_t> offsets{0}, connectivity;
    for (std::size_t k = 0; k + 1 < starts.size(); ++k) {
        for (std::size_t p = starts[k]; p < starts[k + 1]; ++p) {
            connectivity.push_back(static_cast<std::int64_t>(p));
        }
        if (closed[k] && starts[k + 1] > starts[k]) {
            connectivity.push_back(static_cast<std::int64_t>(starts[k]));
        }
        offsets.push_back(static_cast<std::int64_t>(connectivity.size()));
    }
    Ref poly = call(vtk.data.get(), "vtkPolyData");
    Ref pts = vtk_points(vtk, points);
    call(poly.get(), "SetPoints", pts.get());
    Ref lines = vtk_cells(vtk, std::move(offsets), std::move(connectivity));
    call(poly.get(), "SetLines", lines.get());
    add_point_arrays(vtk, poly.get(), arrays);
    write(vtk, "vtkXMLPolyDataWriter", poly.get(), path);
}

void write_vtk_triangles(const std::string& path, const std::vector<double>& points,
                         const std::vector<std::int64_t>& triangles,
                         const std::vector<VtkArray>& arrays) {
    const Vtk vtk;
    std::vector<std::int64_t> offsets(triangles.size() / 3 + 1);
    for (std::size_t k = 0; k < offsets.size(); ++k) offsets[k] = static_cast<std::int64_t>(3 * k);
    Ref grid = call(vtk.data.get(), "vtkUnstructuredGrid");
    Ref pts = vtk_points(vtk, points);
    call(grid.get(), "SetPoints", pts.get());
    Ref cells = vtk_cells(vtk, std::move(offsets), triangles);
    Ref type = own(PyLong_FromLong(kVtkTriangle));
    call(grid.get(), "SetCells", type.get(), cells.get());
    add_point_arrays(vtk, grid.get(), arrays);
    write(vtk, "vtkXMLUnstructuredGridWriter", grid.get(), path);
}

}  // namespace kestrane::py
