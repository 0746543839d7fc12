// PlaneCurve: the wall of a confined run.
#include "mesher/plane_curve.hpp"

#include <cmath>
#include <numbers>

#include "mesher/epitrochoid.hpp"
#include "mesher/spline.hpp"
#include "python/confined/confined.hpp"
#include "python/runtime/classdef.hpp"
#include "python/runtime/interrupt.hpp"
#include "python/runtime/pickle.hpp"

namespace kestrane::py {

namespace {

using T = PlaneCurve;
using u64 = std::uint64_t;
using Features = std::optional<std::vector<double>>;

// Shared by all three builders: a failed Result becomes a ValueError carrying the builder's
// message, and a success is wrapped as a Python PlaneCurve.
PyObject* made(Result<PlaneCurve, std::string> curve) {
    if (!curve.ok()) raise(PyExc_ValueError, curve.error());
    return wrap(std::move(curve.value()));
}

// Lays the spline's knots out as (n, 2) rows, the same layout from_points accepts, so the output
// can be passed back to it unchanged.
PyObject* spline_points(const SplineCurve& s) {
    std::vector<double> values;
    values.reserve(2 * s.xs().size());
    for (std::size_t k = 0; k < s.xs().size(); ++k) {
        values.push_back(s.xs()[k]);
        values.push_back(s.ys()[k]);
    }
    return array_from(std::move(values), {static_cast<Py_ssize_t>(s.xs().size()), 2});
}

PyObject* pair(Vec2 v) { return tuple_of(Ref(to_python(v.x)), Ref(to_python(v.y))); }

// d defaults to 0.99 and r to 1.0; make_epitrochoid checks the ranges of all three parameters.
PyObject* epitrochoid(Call& c) {
    const double q = c.get<double>(0);
    const double d = c.get<double>(1, 0.99);
    const double r = c.get<double>(2, 1.0);
    return made(make_epitrochoid(q, d, r));
}

// Both dimensions of the shape are passed on, so make_from_points checks the row width itself.
PyObject* from_points(Call& c) {
    ArrayLike<2, 2> points = c.get<ArrayLike<2, 2>>(0);
    const Features features = c.get<Features>(1, std::nullopt);
    const auto& shape = points.in.shape;
    return made(make_from_points(points.in.values, static_cast<std::size_t>(shape[0]),
                                 static_cast<std::size_t>(shape[1]), features));
}

// One point of the callable's wall: a tuple of two finite floats, or the stated failure.
Vec2 call_point(PyObject* f, double u) {
    // Calls f with one float argument. A null result from f's own exception is left to own and the
    // caller, as the trailing comment states.
    Ref argument = own(PyFloat_FromDouble(u));
    Ref result = own(PyObject_CallFunctionObjArgs(f, argument.get(), nullptr));  // f's own errors pass
    // Only a tuple of exactly two items is accepted; a list [x, y] or a 3-tuple is a shape fault
    // at this u.
    if (!PyTuple_Check(result.get()) || PyTuple_Size(result.get()) != 2) {
        raise(PyExc_ValueError, callable_shape_message(u));
    }
    Vec2 p;
    try {
        p.x = Converter<double>::convert(PyTuple_GetItem(result.get(), 0));
        p.y = Converter<double>::convert(PyTuple_GetItem(result.get(), 1));
    } catch (const PyError&) {
        // A value that is not a number is the callable's shape fault; anything else (an
        // item's own __float__ raising) reaches the caller as it is.
        if (!PyErr_ExceptionMatches(PyExc_TypeError)) throw;
        PyErr_Clear();
        raise(PyExc_ValueError, callable_shape_message(u));
    }
    // NaN and infinite coordinates get their own message, separate from a wrongly shaped result.
    if (!std::isfinite(p.x) || !std::isfinite(p.y)) raise(PyExc_ValueError, callable_non_finite_message(u));
    return p;
}

// samples and period are checked before f is ever called. Each u_i comes from callable_parameter,
// and the loop polls for interrupts between calls so a long sampling can be stopped.
PyObject* from_callable(Call& c) {
    Ref f = c.get<Ref>(0);
    const u64 samples = c.get<u64>(1, 1024);
    const double period = c.get<double>(2, 2.0 * std::numbers::pi);
    const Features features = c.get<Features>(3, std::nullopt);
    if (auto fault = check_callable_arguments(samples, period)) raise(PyExc_ValueError, *fault);
    std::vector<double> xs, ys;
    InterruptPoll poll = signal_poll();
    for (u64 i = 0; i < samples; ++i) {
        const Vec2 p = call_point(f.get(), callable_parameter(i, samples, period));
        xs.push_back(p.x);
        ys.push_back(p.y);
        poll.between_steps();
    }
    return made(make_from_callable_samples(std::move(xs), std::move(ys), period, features));
}

// Both getters go through the curve held by the wrapper.
PyObject* get_period(const T& c) { return to_python(c.curve->period()); }
PyObject* get_features(const T& c) { return list_of(c.curve->features()); }

// Each evaluator takes a shared borrow and passes u straight to the curve; a Vec2 result becomes
// an (x, y) tuple.
PyObject* point(Call& c) {
    Shared<T> curve(c.self());
    return pair(curve->curve->point(c.get<double>(0)));
}
PyObject* tangent(Call& c) {
    Shared<T> curve(c.self());
    return pair(curve->curve->tangent(c.get<double>(0)));
}
PyObject* inward_normal(Call& c) {
    Shared<T> curve(c.self());
    return pair(curve->curve->inward_normal(c.get<double>(0)));
}
PyObject* curvature_radius(Call& c) {
    Shared<T> curve(c.self());
    return to_python(curve->curve->curvature_radius(c.get<double>(0)));
}
PyObject* speed(Call& c) {
    Shared<T> curve(c.self());
    return to_python(curve->curve->speed(c.get<double>(0)));
}

// Returns n points spread over one circuit as an (n, 2) array.
PyObject* sample(Call& c) {
    Shared<T> curve(c.self());
    const u64 n = c.get<u64>(0);
    // n = 0 is refused before any allocation.
    if (n == 0) raise(PyExc_ValueError, "n must be positive");
    // The array needs 2n doubles of 8 bytes, or 16n bytes, which must fit in Py_ssize_t; a larger
    // n throws bad_alloc before reserve is tried.
    if (n > static_cast<u64>(PY_SSIZE_T_MAX / 16)) throw std::bad_alloc();
    std::vector<double> values;
    values.reserve(2 * n);
    for (const Vec2& p : curve->curve->sample(n)) {
        values.push_back(p.x);
        values.push_back(p.y);
    }
    return array_from(std::move(values), {static_cast<Py_ssize_t>(n), 2});
}

// A curve travels as the arguments of the constructor that made it. One made from a callable
// holds only the callable's samples, not the callable: rebuilt from points it would be
// another curve (its label and parametrisation differ), so it refuses.
PyObject* curve_state(PyObject*, const T& c) {
    // The label is tested before the kind tests, so a curve built from a callable refuses whatever
    // kind it is.
    if (c.label.starts_with("from_callable(")) {
        refuse_to_travel("PlaneCurve",
                         "it was built from a Python callable, which does not travel with it; "
                         "tabulate it first, e.g. PlaneCurve.from_points(curve.sample(int(curve.period)), "
                         "curve.features)");
    }
    // An epitrochoid travels as its three parameters, which rebuild the same curve.
    if (const auto* e = dynamic_cast<const Epitrochoid*>(c.curve.get())) {
        return tuple_of(Ref(to_python(std::string("PlaneCurve.epitrochoid"))),
                        Ref(tuple_of(Ref(to_python(e->q())), Ref(to_python(e->d())), Ref(to_python(e->r())))));
    }
    // A spline travels as its knots and features, in the form from_points takes.
    if (const auto* s = dynamic_cast<const SplineCurve*>(c.curve.get())) {
        return tuple_of(Ref(to_python(std::string("PlaneCurve.from_points"))),
                        Ref(tuple_of(Ref(spline_points(*s)), Ref(list_of(s->features())))));
    }
    refuse_to_travel("PlaneCurve", "its kind of curve cannot be rebuilt");
}

ClassSpec describe() {
    ClassSpec spec{
        "kestrane.PlaneCurve",
        "A closed plane curve, the wall a confined run is meshed against.\n\n"
        "Build one with `PlaneCurve.epitrochoid`, `PlaneCurve.from_points` or\n"
        "`PlaneCurve.from_callable`; pass it to `confined_mesh`. Features are the parameters of\n"
        "corners and cusps: they set the local element size of the mesh.",
        {
            static_method<T, epitrochoid>(
                "epitrochoid", "q, d=0.99, r=1.0",
                "The regularised epitrochoid with 2(q - 1) cusps, whose cusp parameters are exact.\n\n"
                "x(u) = a [(k+1) cos u + d cos((k+1) u)], y(u) = a [(k+1) sin u + d sin((k+1) u)],\n"
                "k = 2(q - 1), a = r / (k + 2), for u in [0, 2 pi). q = 1 is a circle, 1.5 the cardioid,\n"
                "2 the nephroid, 2.5 the trefoiloid, 3 the quatrefoiloid; d = 1 gives true cusps,\n"
                "d < 1 rounds them. q must be a half-integer from 1 to 50001 (at most 100000 cusps),\n"
                "d in (0, 1], r between 1e-100 and 1e100."),
            static_method<T, from_points>(
                "from_points", "points, features=None",
                "A periodic cubic spline through the rows of `points`, an `(n, 2)` array-like, in\n"
                "order along the wall and without repeating the first point at the end.\n\n"
                "The curve is parametrised by sample index: `point(k)` is row `k` and the period is\n"
                "`n`. `features` lists corner parameters in [0, n). Coordinates must stay within\n"
                "1e100 of the origin and the wall must span at least 1e-100: beyond those no mesh\n"
                "can be built, so change the unit of length."),
            static_method<T, from_callable>(
                "from_callable", "f, samples=1024, period=..., features=None",
                "A periodic cubic spline through `samples` points of the callable `f`.\n\n"
                "`f(u)` must return a tuple `(x, y)` of two finite floats; it is called at\n"
                "u_i = i * period / samples (period defaults to 2 pi). The curve is parametrised by\n"
                "sample index, so its `period` is `samples`; `features` are given in the callable's\n"
                "own parameter and converted, so a feature at u = pi lands on the same point of the\n"
                "wall. An exception raised by `f` reaches the caller unchanged."),
            method<T, point>("point", "u", "Position at parameter `u`."),
            method<T, tangent>("tangent", "u", "Unit tangent at parameter `u`."),
            method<T, inward_normal>("inward_normal", "u", "Inward unit normal at parameter `u`."),
            method<T, curvature_radius>("curvature_radius", "u",
                                        "Radius of curvature at parameter `u`, `inf` where the wall is straight."),
            method<T, speed>("speed", "u", "|r'(u)|, the speed of the parametrisation."),
            method<T, sample>("sample", "n",
                              "`n` points spread uniformly in the parameter over one circuit, as an\n"
                              "`(n, 2)` float64 array; independent of any mesh."),
        },
        {
            getter<T, get_period>("period", "Parameter length of one circuit."),
            getter<T, get_features>("features", "Parameters of the corners and cusps."),
        },
        {
            {Py_tp_repr, reinterpret_cast<void*>(&repr_slot<T, curve_repr>)},
        },
        "",
    };
    // These names must match the strings curve_state emits, since restoring calls the constructor
    // registered under each name.
    restorable_by<T, epitrochoid>("PlaneCurve.epitrochoid");
    restorable_by<T, from_points>("PlaneCurve.from_points");
    travels_one_of<T, curve_state>(spec);
    return spec;
}

}  // namespace

// Builds a Python PlaneCurve for a mesh's wall by remaking it from its parameters. The starting
// Result holds the error used when the curve is of neither known kind.
PyObject* plane_curve_of(const std::shared_ptr<const Curve>& curve) {
    Result<PlaneCurve, std::string> made = std::string("its kind of curve cannot be rebuilt");
    if (const auto* e = dynamic_cast<const Epitrochoid*>(curve.get())) {
        made = make_epitrochoid(e->q(), e->d(), e->r());
    } else if (const auto* s = dynamic_cast<const SplineCurve*>(curve.get())) {
        std::vector<double> values;
        for (std::size_t k = 0; k < s->xs().size(); ++k) {
            values.push_back(s->xs()[k]);
            values.push_back(s->ys()[k]);
        }
        made = make_from_points(values, s->xs().size(), 2, s->features());
    }
    if (!made.ok()) refuse_to_travel("ConfinedMesh", "its wall cannot be rebuilt: " + made.error());
    // The rebuilt wrapper is then pointed at the mesh's own shared curve, so the returned wall is
    // the one the mesh used. The rebuild serves only to fill the rest of the wrapper and to
    // confirm the curve can be remade.
    made.value().curve = curve;  // the very wall the mesh was built on
    return wrap(std::move(made.value()));
}

// Registers the class under the module with describe as its spec.
void register_plane_curve(PyObject* module) { register_class<PlaneCurve>(module, "PlaneCurve", describe); }

}  // namespace kestrane::py
