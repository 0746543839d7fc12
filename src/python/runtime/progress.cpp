#include "python/runtime/progress.hpp"

#include "python/runtime/call.hpp"
#include "python/runtime/errors.hpp"
#include "python/runtime/extras.hpp"
#include "python/runtime/interrupt.hpp"
#include "python/runtime/released.hpp"

namespace kestrane::py {

namespace {

// A few reports a second are enough to watch a run and cost nothing next to its steps.
constexpr auto kReportEvery = std::chrono::milliseconds(250);

}  // namespace

const char progress_doc[] =
    "`progress` is None (the default), a callable `progress(done, total)` called between steps\n"
    "at most four times a second and once when the run completes, or True for a tqdm bar\n"
    "(pip install 'kestrane[progress]'). An exception raised by it stops the run between steps\n"
    "as Ctrl-C does, and the call raises it.";

const char* with_progress_doc(const char* doc) {
    return keep(std::string(doc) + "\n\n" + progress_doc);
}

ProgressArg Converter<ProgressArg>::convert(PyObject* obj) {
    if (obj == Py_None || obj == Py_False) return {};
    if (obj == Py_True) return {Ref(), true};
    if (PyCallable_Check(obj)) return {Ref::borrowed(obj), false};
    raise(PyExc_TypeError, "expected None, True or a callable progress(done, total), got '" +
                               type_name(obj) + "'");
}

RunProgress::RunProgress(ProgressArg arg, std::uint64_t total)
    : callable_(std::move(arg.callable)),
      total_(total),
      next_(std::chrono::steady_clock::now() + kReportEvery) {
    if (!arg.bar) return;
    Ref tqdm = import_extra("tqdm", "tqdm", "progress", "progress=True");
    Ref make = own(PyObject_GetAttrString(tqdm.get(), "tqdm"));
    Ref args = own(PyTuple_New(0));
    Ref kwargs = own(PyDict_New());
    Ref total_obj = own(to_python(total));
    Ref unit = own(PyUnicode_FromString("step"));
    if (PyDict_SetItemString(kwargs.get(), "total", total_obj.get()) != 0 ||
        PyDict_SetItemString(kwargs.get(), "unit", unit.get()) != 0) {
        throw PyError{};
    }
    bar_ = own(PyObject_Call(make.get(), args.get(), kwargs.get()));
}

RunProgress::~RunProgress() {
    // A daemon thread that the exiting interpreter ends from inside a report gets here
    // without the lock: the bar is left open, for its stream may be gone already.
    if (python_gone_for_this_thread()) return;
    if (!bar_) return;
    // The call may be unwinding with an exception pending: it stays the call's exception.
    PyObject *type, *value, *traceback;
    PyErr_Fetch(&type, &value, &traceback);
    close_bar();
    PyErr_Clear();
    PyErr_Restore(type, value, traceback);
}

InterruptPoll RunProgress::poll() {
    if (!wanted()) return signal_poll();
    return InterruptPoll([this](std::uint64_t done, std::uint64_t) { return check(done); }, total_);
}

InterruptPoll RunProgress::poll_released() {
    if (!wanted()) return signal_poll_released();
    return InterruptPoll(
        [this](std::uint64_t done, std::uint64_t) {
            // At exit the run just stops, as without reports: asking for the lock would end
            // the thread here.
            if (interpreter_exiting()) return true;
            PyGILState_STATE state = PyGILState_Ensure();
            const bool stop = check(done);
            // A pending exception stays with the thread state when the lock is given back.
            PyGILState_Release(state);
            return stop;
        },
        total_);
}

bool RunProgress::check(std::uint64_t done) {
    // A daemon thread that got the lock after the exit began reports no more (any call into
    // Python may be where the interpreter ends it): it gives the lock to the exit and sleeps.
    if (python_gone_for_this_thread()) sleep_through_exit();
    if (PyErr_CheckSignals() != 0) return true;
    const auto now = std::chrono::steady_clock::now();
    if (now < next_) return false;
    next_ = now + kReportEvery;
    return !report(done);
}

bool RunProgress::report(std::uint64_t done) {
    if (callable_) {
        Ref done_obj(PyLong_FromUnsignedLongLong(done));
        Ref total_obj(PyLong_FromUnsignedLongLong(total_));
        if (!done_obj || !total_obj) return false;
        Ref result(PyObject_CallFunctionObjArgs(callable_.get(), done_obj.get(), total_obj.get(),
                                                nullptr));
        return static_cast<bool>(result);
    }
    if (bar_ && done > shown_) {
        Ref step(PyLong_FromUnsignedLongLong(done - shown_));
        if (!step) return false;
        Ref result(PyObject_CallMethod(bar_.get(), "update", "O", step.get()));
        if (!result) return false;
        shown_ = done;
    }
    return true;
}

void RunProgress::finish(std::uint64_t done) {
    if (!wanted()) return;
    if (!report(done)) throw PyError{};
    if (bar_) {
        close_bar();
        if (PyErr_Occurred()) throw PyError{};
    }
}

void RunProgress::close_bar() {
    Ref bar = std::move(bar_);
    Ref result(PyObject_CallMethod(bar.get(), "close", nullptr));
}

}  // namespace kestrane::py
