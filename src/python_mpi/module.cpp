// kestrane_mpi: the 3D runs on the ranks of an mpi4py communicator. The fields, parameters
// and records are kestrane's own classes: this module adopts their types from the kestrane
// module built beside it (same sources, same layout), so values pass between the two modules
// without conversion.
#include <mpi.h>

#include "mpi3d/comm_times.hpp"
#include "mpi3d/runs.hpp"
#include "mpi3d/slab.hpp"
#include "python/runtime/call.hpp"
#include "python/runtime/classdef.hpp"
#include "python/runtime/errors.hpp"
#include "python/runtime/paths.hpp"
#include "python/runtime/progress.hpp"
#include "python/runtime/released.hpp"
#include "python/runtime/seed.hpp"
#include "python_mpi/field_or_file.hpp"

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

// The stop check of this rank: Ctrl-C everywhere, and the progress reports on rank 0 (the
// other ranks show none). A rank that stops says why, so that every rank raises alike.
mpi3d::StopCheck rank_check(InterruptPoll& local) {
    return {[&local](std::uint64_t done) {
        try {
            local.between_steps(done);
            return mpi3d::kGoOn;
        } catch (const Interrupted&) {
            return PyErr_ExceptionMatches(PyExc_KeyboardInterrupt) ? mpi3d::kInterrupted : mpi3d::kCallerFailed;
        }
    }};
}

// A run stopped between steps: the rank whose check stopped it has its exception pending
// (KeyboardInterrupt, or what the progress callable raised); the others raise
// KeyboardInterrupt for a Ctrl-C and RuntimeError otherwise, so that every rank unwinds.
[[noreturn]] void raise_stopped(const mpi3d::StopCheck& stop) {
    if (!PyErr_Occurred()) {
        if (stop.agreed == mpi3d::kInterrupted) {
            PyErr_SetNone(PyExc_KeyboardInterrupt);
        } else {
            PyErr_SetString(PyExc_RuntimeError,
                            "the run was stopped on every rank: the progress report of rank 0 raised");
        }
    }
    throw PyError{};
}

template <class Run>
auto run_on_ranks(MPI_Comm comm, ProgressArg progress, std::uint64_t n_steps, Run&& run) {
    int rank = 0;
    MPI_Comm_rank(comm, &rank);
    RunProgress watch(rank == 0 ? std::move(progress) : ProgressArg{}, n_steps);
    InterruptPoll local = watch.poll();
    mpi3d::StopCheck stop = rank_check(local);
    try {
        auto result = run(&stop);
        // Every rank has the same error: a file that cannot be read is an OSError everywhere.
        if (!result.ok()) {
            raise_error(result.error(), result.error().kind == KestraneError::Kind::Io ? PyExc_OSError : nullptr);
        }
        // The last report too can raise; every rank learns of it, as of one between steps.
        int failed = 0;
        try {
            watch.finish(n_steps);
        } catch (const PyError&) {
            failed = 1;
        }
        mpi3d::check_mpi(MPI_Bcast(&failed, 1, MPI_INT, 0, comm), "MPI_Bcast");
        if (failed != 0) {
            stop.agreed = mpi3d::kCallerFailed;
            raise_stopped(stop);
        }
        return std::move(result.value());
    } catch (const Interrupted&) {
        raise_stopped(stop);
    }
}

// A folder that one rank cannot write in stops every rank, not that rank alone (the others
// would wait for it in the run's first collective).
void require_writable_on_every_rank(MPI_Comm comm, const OutputDirectory& out_dir) {
    int failed = 0;
    try {
        out_dir.require_writable();
    } catch (const PyError&) {
        failed = 1;
    }
    int any = failed;
    mpi3d::check_mpi(MPI_Allreduce(MPI_IN_PLACE, &any, 1, MPI_INT, MPI_MAX, comm), "MPI_Allreduce");
    if (failed != 0) throw PyError{};
    if (any != 0) raise(PyExc_OSError, "out_dir cannot be written in on another rank of comm");
}

PyObject* none() {
    Py_INCREF(Py_None);
    return Py_None;
}

bool is_root(MPI_Comm comm) {
    int rank = 0;
    MPI_Comm_rank(comm, &rank);
    return rank == 0;
}

PyObject* run_dry(Call& c) {
    auto [q, p, n_steps, snap_every, out_dir, track, comm, start_step, progress] =
        c.args<FieldOrFile<QField3D>, Shared<ActiveNematicParams3D>, u64, u64, OutputDirectory, bool, Ref, u64,
               ProgressArg>();
    const bool gather = c.get<bool>(9, true);
    const SeedArg seed = c.get<SeedArg>(10, SeedArg{});
    const MPI_Comm mc = comm_of(comm.get());
    require_writable_on_every_rank(mc, out_dir);
    auto run = run_on_ranks(mc, std::move(progress), n_steps, [&](mpi3d::StopCheck* stop) {
        return mpi3d::run_dry_active_nematic_3d(mc, q.initial(), *p,
                                                {n_steps, snap_every, out_dir.path, track, start_step, seed.value},
                                                {stop, gather});
    });
    PyObject* q_final = gather && is_root(mc) ? wrap(std::move(run.q)) : none();
    return tuple_of(Ref(q_final), Ref(list_of_wrapped(std::move(run.stats))));
}

PyObject* run_bech(Call& c) {
    auto [q, phi, p, n_steps, snap_every, out_dir, track, comm, start_step, progress] =
        c.args<FieldOrFile<QField3D>, FieldOrFile<ScalarField3D>, Shared<ActiveNematicParams3D>, u64, u64,
               OutputDirectory, bool, Ref, u64, ProgressArg>();
    const bool gather = c.get<bool>(10, true);
    const SeedArg seed = c.get<SeedArg>(11, SeedArg{});
    const MPI_Comm mc = comm_of(comm.get());
    require_writable_on_every_rank(mc, out_dir);
    auto run = run_on_ranks(mc, std::move(progress), n_steps, [&](mpi3d::StopCheck* stop) {
        return mpi3d::run_bech_3d(mc, q.initial(), phi.initial(), *p,
                                  {n_steps, snap_every, out_dir.path, track, start_step, seed.value},
                                  {stop, gather});
    });
    const bool root = gather && is_root(mc);
    PyObject* q_final = root ? wrap(std::move(run.q)) : none();
    PyObject* phi_final = root ? wrap(std::move(run.phi)) : none();
    return tuple_of(Ref(q_final), Ref(phi_final), Ref(list_of_wrapped(std::move(run.stats))));
}

// Where the last run's time went on this rank, for the benchmark.
PyObject* comm_times(Call&) {
    const mpi3d::CommTimes& t = mpi3d::comm_times();
    Ref d = own(PyDict_New());
    const auto put = [&](const char* key, PyObject* value) {
        Ref v = own(value);
        if (PyDict_SetItemString(d.get(), key, v.get()) != 0) throw PyError{};
    };
    put("halo", PyFloat_FromDouble(t.halo));
    put("transforms", PyFloat_FromDouble(t.transforms));
    put("redistribute", PyFloat_FromDouble(t.redistribute));
    put("steps", PyLong_FromUnsignedLongLong(t.steps));
    return d.release();
}

const char kDistributed[] =
    "\n\nEvery rank of `comm` (an mpi4py communicator) calls it with the same arguments; ranks\n"
    "given different grids, step counts, snapshot cadences, output folders, gather values or\n"
    "initial fields (in memory, or which files), or a rank refusing its own, make every rank\n"
    "raise before any step instead of waiting for each other. The grid is split along x in\n"
    "slabs of nx // size planes (the first nx % size ranks take one more); a grid with fewer\n"
    "planes than ranks is refused with ValueError before any step. Snapshot files and\n"
    "stats.json are the ones the single-process run writes. The final\n"
    "fields come back whole on rank 0 and as None on the other ranks; the statistics on\n"
    "every rank. `start_step` and `seed` work as in kestrane (every rank passes the same\n"
    "seed). A Ctrl-C on any rank stops\n"
    "every rank with KeyboardInterrupt; `progress` is reported by rank 0 only (the other\n"
    "ranks' is ignored), and when it raises, rank 0 raises that and the other ranks\n"
    "RuntimeError.\n\n"
    "Memory: a field passed in is whole on every rank, and so is the result on rank 0. For a\n"
    "grid larger than one rank's memory, pass an initial field as the path (str or\n"
    "os.PathLike) of a .npy file as the runs write their snapshots (float64, C order, shape\n"
    "(nx, ny, nz, components); (nx, ny, nz) also for phi): each rank reads only its own\n"
    "planes, and the params give the grid and spacing. A file that cannot be read raises\n"
    "OSError, one of another grid, dtype, order or component count, or cut short, ValueError,\n"
    "on every rank before any step. With `start_step` it continues a run from its snapshot.\n"
    "With gather=False no rank assembles the final fields: they come back as None on every\n"
    "rank (the snapshot files hold them), and a rank holds only its slab and work buffers.\n\n";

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
                        "Arguments and results as kestrane.run_dry_active_nematic_3d; the files\n"
                        "and fields are the single-process run's bit for bit.") +
            kDistributed + progress_doc;
        static const std::string bech_doc =
            std::string("Run the full BECH 3D model on the ranks of `comm`.\n\n"
                        "Arguments and results as kestrane.run_bech_3d; the fields agree with the\n"
                        "single-process run up to the rounding of the distributed transforms.") +
            kDistributed + progress_doc;
        register_function(module, function<run_dry>(
                                      "run_dry_active_nematic_3d",
                                      "q_init, params, n_steps, snap_every, out_dir, track_defects, comm, "
                                      "start_step=0, progress=None, gather=True, seed=None",
                                      dry_doc.c_str()));
        register_function(module, function<run_bech>(
                                      "run_bech_3d",
                                      "q_init, phi_init, params, n_steps, snap_every, out_dir, "
                                      "track_defects, comm, start_step=0, progress=None, gather=True, "
                                      "seed=None",
                                      bech_doc.c_str()));
        register_function(module, function<comm_times>(
                                      "_comm_times", "",
                                      "Seconds this rank spent in the last run's halo exchanges, "
                                      "distributed transforms and moves between the run's and the "
                                      "transforms' splits, and its steps (for bench/bench_mpi.py)."));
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
