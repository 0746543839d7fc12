// kestrane_mpi: the 3D runs on the ranks of an mpi4py communicator. The fields, parameters
// and records are kestrane's own classes: this module adopts their types from the kestrane
// module built beside it (same sources, same layout), so values pass between the two modules
// without conversion.
#include <mpi.h>

#include "mpi3d/runs.hpp"
#include "python/runtime/call.hpp"
#include "python/runtime/classdef.hpp"
#include "python/runtime/errors.hpp"
#include "python/runtime/paths.hpp"
#include "python/runtime/released.hpp"

namespace kestrane::py {

namespace {

using u64 = std::uint64_t;

template <class T>
void adopt(PyObject* kestrane, const char* name) {
    Ref type = own(PyObject_GetAttrString(kestrane, name));
    if (!PyType_Check(type.get())) raise(PyExc_ImportError, std::string("kestrane.") + name + " is not a class");
    type_of<T> = reinterpret_cast<PyTypeObject*>(type.release());  // kept for the process
    class_name_of<T> = name;
}

std::string text_of(PyObject* str) {
    Py_ssize_t len = 0;
    const char* utf8 = str != nullptr ? PyUnicode_AsUTF8AndSize(str, &len) : nullptr;
    if (utf8 == nullptr) {
        PyErr_Clear();
        return "unknown";
    }
    return std::string(utf8, static_cast<std::size_t>(len));
}

// mpi4py's binary wheel carries builds for several MPI libraries and loads one at run time;
// the handle of a communicator means something only to the library that made it. Refuses,
// with both names, when mpi4py runs on a library other than the one this module calls.
void require_same_mpi() {
    char ours[MPI_MAX_LIBRARY_VERSION_STRING];
    int len = 0;
    MPI_Get_library_version(ours, &len);
    const std::string mine(ours, static_cast<std::size_t>(len));
    Ref mpi = own(PyImport_ImportModule("mpi4py.MPI"));
    PyObject* version = PyObject_CallMethod(mpi.get(), "Get_library_version", nullptr);
    const std::string theirs = text_of(version);
    Py_XDECREF(version);
    int initialised = 0, finalised = 0;
    MPI_Initialized(&initialised);
    MPI_Finalized(&finalised);
    if (theirs != mine || !initialised || finalised) {
        raise(PyExc_RuntimeError,
              "mpi4py runs on another MPI library than kestrane_mpi, or MPI is not running: "
              "mpi4py uses '" + theirs + "', kestrane_mpi was built against '" + mine + "'" +
                  (initialised && !finalised ? "" : " (not initialised here)") +
                  "; make them one (mpi4py's binary wheel picks its library through "
                  "MPI4PY_MPIABI=openmpi or mpich, or build mpi4py from source against it)");
    }
}

// The communicator behind an mpi4py Comm, through its Fortran handle: an integer every MPI
// library converts back, so no build-time tie to mpi4py's headers or to the layout of its
// objects, only the one library underneath (checked first).
MPI_Comm comm_of(PyObject* comm) {
    Ref mpi = own(PyImport_ImportModule("mpi4py.MPI"));
    Ref comm_type = own(PyObject_GetAttrString(mpi.get(), "Comm"));
    const int is_comm = PyObject_IsInstance(comm, comm_type.get());
    if (is_comm < 0) throw PyError{};
    if (is_comm == 0) raise(PyExc_TypeError, "comm must be an mpi4py communicator (mpi4py.MPI.Comm)");
    require_same_mpi();
    Ref handle = own(PyObject_CallMethod(comm, "py2f", nullptr));
    const MPI_Comm c = MPI_Comm_f2c(static_cast<MPI_Fint>(Converter<std::int64_t>::convert(handle.get())));
    if (c == MPI_COMM_NULL) raise(PyExc_ValueError, "comm is MPI.COMM_NULL");
    return c;
}

// A run that stopped because some rank was interrupted: the rank that got the Ctrl-C has
// KeyboardInterrupt pending already; the others raise it too, so every rank unwinds alike.
[[noreturn]] void raise_interrupted() {
    if (!PyErr_Occurred()) PyErr_SetNone(PyExc_KeyboardInterrupt);
    throw PyError{};
}

InterruptPoll::Check signal_check() {
    return [] { return PyErr_CheckSignals() != 0; };
}

template <class Run>
auto run_or_raise(Run&& run) {
    try {
        auto result = run();
        if (!result.ok()) raise_error(result.error());
        return std::move(result.value());
    } catch (const Interrupted&) {
        raise_interrupted();
    }
}

PyObject* run_dry(Call& c) {
    auto [q, p, n_steps, snap_every, out_dir, track, comm, start_step] =
        c.args<Shared<QField3D>, Shared<ActiveNematicParams3D>, u64, u64, OutputDirectory, bool, Ref, u64>();
    const MPI_Comm mc = comm_of(comm.get());
    out_dir.require_writable();
    auto run = run_or_raise([&] {
        return mpi3d::run_dry_active_nematic_3d(
            mc, *q, *p, {n_steps, snap_every, out_dir.path, track, start_step}, signal_check());
    });
    int rank = 0;
    MPI_Comm_rank(mc, &rank);
    PyObject* q_final = rank == 0 ? wrap(std::move(run.q)) : (Py_INCREF(Py_None), Py_None);
    return tuple_of(Ref(q_final), Ref(list_of_wrapped(std::move(run.stats))));
}

PyObject* run_bech(Call& c) {
    auto [q, phi, p, n_steps, snap_every, out_dir, track, comm, start_step] =
        c.args<Shared<QField3D>, Shared<ScalarField3D>, Shared<ActiveNematicParams3D>, u64, u64,
               OutputDirectory, bool, Ref, u64>();
    const MPI_Comm mc = comm_of(comm.get());
    out_dir.require_writable();
    auto run = run_or_raise([&] {
        return mpi3d::run_bech_3d(mc, *q, *phi, *p,
                                  {n_steps, snap_every, out_dir.path, track, start_step},
                                  signal_check());
    });
    int rank = 0;
    MPI_Comm_rank(mc, &rank);
    const bool root = rank == 0;
    PyObject* q_final = root ? wrap(std::move(run.q)) : (Py_INCREF(Py_None), Py_None);
    PyObject* phi_final = root ? wrap(std::move(run.phi)) : (Py_INCREF(Py_None), Py_None);
    return tuple_of(Ref(q_final), Ref(phi_final), Ref(list_of_wrapped(std::move(run.stats))));
}

const char kDistributed[] =
    "\n\nEvery rank of `comm` (an mpi4py communicator) calls it with the same arguments. The\n"
    "grid is split along x in slabs of nx // size planes (the first nx % size ranks take one\n"
    "more); a grid with fewer planes than ranks is refused with ValueError before any step.\n"
    "Snapshot files and stats.json are the ones the single-process run writes. The final\n"
    "fields come back whole on rank 0 and as None on the other ranks; the statistics on\n"
    "every rank. A Ctrl-C on any rank stops every rank with KeyboardInterrupt. `start_step`\n"
    "continues a run as in kestrane; progress reports are not offered here.";

int exec_module(PyObject* module) {
    return guarded(-1, [&] {
        Ref kestrane = own(PyImport_ImportModule("kestrane"));
        adopt<QField3D>(kestrane.get(), "QField3D");
        adopt<ScalarField3D>(kestrane.get(), "ScalarField3D");
        adopt<ActiveNematicParams3D>(kestrane.get(), "ActiveNematicParams3D");
        adopt<grid3d::SnapStats3D>(kestrane.get(), "SnapStats3D");
        adopt<grid3d::BechStats3D>(kestrane.get(), "BechStats3D");
        static const std::string dry_doc =
            std::string("Run the dry 3D active nematic model on the ranks of `comm`.\n\n"
                        "Arguments and results as kestrane.run_dry_active_nematic_3d.") + kDistributed;
        static const std::string bech_doc =
            std::string("Run the full BECH 3D model on the ranks of `comm`.\n\n"
                        "Arguments and results as kestrane.run_bech_3d; the fields agree with the\n"
                        "single-process run up to the rounding of the distributed transforms.") +
            kDistributed;
        register_function(module, function<run_dry>(
                                      "run_dry_active_nematic_3d",
                                      "q_init, params, n_steps, snap_every, out_dir, track_defects, comm, "
                                      "start_step=0",
                                      dry_doc.c_str()));
        register_function(module, function<run_bech>(
                                      "run_bech_3d",
                                      "q_init, phi_init, params, n_steps, snap_every, out_dir, "
                                      "track_defects, comm, start_step=0",
                                      bech_doc.c_str()));
        watch_interpreter_exit();
        return 0;
    });
}

PyModuleDef_Slot module_slots[] = {
    {Py_mod_exec, reinterpret_cast<void*>(&exec_module)},
    {0, nullptr},
};

PyModuleDef module_def = {
    PyModuleDef_HEAD_INIT, "kestrane_mpi",
    "The 3D runs of kestrane on MPI ranks (use with mpi4py).", 0, nullptr, module_slots,
    nullptr, nullptr, nullptr,
};

}  // namespace

}  // namespace kestrane::py

extern "C" __attribute__((visibility("default"))) PyObject* PyInit_kestrane_mpi() {
    return PyModuleDef_Init(&kestrane::py::module_def);
}
