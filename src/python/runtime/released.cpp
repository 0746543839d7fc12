#include "python/runtime/released.hpp"

#include <unistd.h>

#include <atomic>
#include <thread>

#include "python/runtime/ref.hpp"

namespace kestrane::py {

namespace {

std::atomic<bool> g_exiting{false};
std::thread::id g_exit_thread;  // written before g_exiting is set, read after it is seen

PyObject* mark_exiting(PyObject*, PyObject*) {
    // The hook runs on the thread that runs the exit, the one thread that may go on using
    // Python until the interpreter is gone.
    g_exit_thread = std::this_thread::get_id();
    g_exiting.store(true, std::memory_order_release);
    Py_RETURN_NONE;
}

PyMethodDef mark_exiting_def = {"_kestrane_mark_exiting", mark_exiting, METH_NOARGS, nullptr};

}  // namespace

void watch_interpreter_exit() {
    static bool registered = false;
    if (registered) return;
    // atexit hooks run after the non-daemon threads are joined and before the interpreter
    // stops resuming threads, which is exactly when a thread still computing must stop asking
    // for the lock.
    Ref hook = own(PyCFunction_NewEx(&mark_exiting_def, nullptr, nullptr));
    Ref atexit = own(PyImport_ImportModule("atexit"));
    Ref done = own(PyObject_CallMethod(atexit.get(), "register", "O", hook.get()));
    registered = true;
}

bool interpreter_exiting() { return g_exiting.load(std::memory_order_acquire); }

bool python_gone_for_this_thread() {
    return interpreter_exiting() && std::this_thread::get_id() != g_exit_thread;
}

void sleep_through_exit() {
    PyEval_SaveThread();
    for (;;) pause();
}

void take_lock_back(PyThreadState* state) {
    if (interpreter_exiting()) {
        for (;;) pause();
    }
    PyEval_RestoreThread(state);
}

}  // namespace kestrane::py
