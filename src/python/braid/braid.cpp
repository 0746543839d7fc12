// BraidWord and the braid family's module functions.
#include "braid/braid_word.hpp"

#include <cmath>

#include "braid/detect.hpp"
#include "braid/entropy.hpp"
#include "braid/extract.hpp"
#include "braid/loop_entropy.hpp"
#include "braid/windows.hpp"
#include "core/format.hpp"
#include "python/braid/cell_inputs.hpp"
#include "python/families.hpp"
#include "python/runtime/classdef.hpp"
#include "python/runtime/interrupt.hpp"
#include "python/runtime/pickle.hpp"
#include "python/runtime/released.hpp"

namespace kestrane::py {

namespace {

using T = BraidWord;
using u64 = std::uint64_t;
using Frames = std::vector<std::vector<std::tuple<double, double, std::int64_t>>>;

BraidWord checked_word(u64 n_strands, const std::vector<std::int32_t>& codes) {
    // make_braid_word takes 64-bit codes, so the 32-bit codes from Python are widened first.
    std::vector<std::int64_t> wide(codes.begin(), codes.end());
    Result<BraidWord, std::string> word = make_braid_word(n_strands, wide);
    // An invalid strand count or code raises ValueError with make_braid_word's own message.
    if (!word.ok()) raise(PyExc_ValueError, word.error());
    return std::move(word.value());
}

// Keeps the order of the frames and of the defects within each frame, converting each (x, y,
// charge) tuple into a DefectTriple.
std::vector<std::vector<DefectTriple>> defect_frames(const Frames& frames) {
    std::vector<std::vector<DefectTriple>> converted;
    converted.reserve(frames.size());
    for (const auto& frame : frames) {
        // Every frame gets its own vector, even an empty one, so frame indices are kept.
        std::vector<DefectTriple>& out = converted.emplace_back();
        for (const auto& [x, y, charge] : frame) out.push_back({x, y, charge});
    }
    return converted;
}

BraidWord word_from_frames(const Frames& frames) {
    // Failure of tracking raises ValueError with the tracker's message.
    Result<BraidWord, std::string> word = braid_word_from_frames(defect_frames(frames));
    if (!word.ok()) raise(PyExc_ValueError, word.error());
    return std::move(word.value());
}

PyObject* codes_list(const std::vector<std::int64_t>& values) { return list_of(values); }

// ---- BraidWord ----

PyObject* construct(Call& c) {
    // Python's arguments bind to a u64 strand count and a list of 32-bit codes, then pass the same
    // check as the module function.
    auto [n_strands, codes] = c.args<u64, std::vector<std::int32_t>>();
    return wrap(checked_word(n_strands, codes));
}

PyObject* from_frames(Call& c) {
    auto [frames] = c.args<Frames>();
    return wrap(word_from_frames(frames));
}

PyObject* get_codes(const T& w) { return codes_list(codes(w)); }

// Shared<T> holds `self` for the call, keeping its word alive.
PyObject* perm(Call& c) { return list_of(permutation(*Shared<T>(c.self()))); }
PyObject* exp_sum(Call& c) { return to_python(exponent_sum(*Shared<T>(c.self()))); }
PyObject* period(Call& c) { return codes_list(fundamental_period(*Shared<T>(c.self()))); }
PyObject* entropy(Call& c) {
    // The optional method is checked before the word is read, so a wrong name raises ValueError on
    // any word.
    const std::string method = c.get<std::string>(0, "burau");
    if (method != "burau" && method != "loops") {
        raise(PyExc_ValueError, "method must be \"burau\" or \"loops\", got \"" + method + "\"");
    }
    Shared<T> w(c.self());
    // The Burau method runs with the interpreter lock held.
    if (method == "burau") return to_python(braid_topological_entropy(*w));
    // A word is immutable and `w` keeps it alive: it is read without the interpreter lock.
    const BraidWord& word = *w;
    // The lock is released for the loop method; signal_poll_released lets a Ctrl-C stop it, which
    // the docstring gives as KeyboardInterrupt.
    const double h = without_lock([&] { return loop_topological_entropy(word, signal_poll_released()); });
    return to_python(h);
}

PyObject* windows_from_frames(Call& c) {
    const Frames frames = c.get<Frames>(0);
    const double max_step = c.get<double>(1);
    // Positions 2 and 3 are optional: no box means open positions, and the rule defaults to
    // "skip".
    const auto box = c.get<std::optional<std::array<double, 2>>>(2, std::nullopt);
    const std::string rule = c.get<std::string>(3, "skip");
    WrapRule on_wrap = WrapRule::skip;
    // The Python names map onto WrapRule: "raise" is refuse, "keep" is keep, "skip" is skip.
    if (rule == "raise") {
        on_wrap = WrapRule::refuse;
    } else if (rule == "keep") {
        on_wrap = WrapRule::keep;
    } else if (rule != "skip") {
        raise(PyExc_ValueError, "on_wrap must be \"skip\", \"raise\" or \"keep\", got \"" + rule + "\"");
    }
    Result<std::vector<BraidWindow>, std::string> windows =
        braid_windows(defect_frames(frames), max_step, box, on_wrap);
    if (!windows.ok()) raise(PyExc_ValueError, windows.error());
    std::vector<BraidWindow>& found = windows.value();
    // The list is made at its final length and each slot set once; PyList_SetItem takes over the
    // tuple's reference.
    Ref list = own(PyList_New(static_cast<Py_ssize_t>(found.size())));
    for (std::size_t k = 0; k < found.size(); ++k) {
        BraidWindow& w = found[k];
        // Each entry is (first_frame, last_frame, word); the word is moved into its Python
        // wrapper, since `found` is not used again.
        PyList_SetItem(list.get(), static_cast<Py_ssize_t>(k),
                       tuple_of(Ref(to_python(static_cast<std::uint64_t>(w.first_frame))),
                                Ref(to_python(static_cast<std::uint64_t>(w.last_frame))),
                                Ref(wrap(std::move(w.word)))));
    }
    // Hands the list's reference to the caller.
    return list.release();
}

// len() of a word is its number of generators.
std::size_t length(const T& w) { return w.generators.size(); }

PyObject* str_slot(PyObject* self) {
    // nullptr is what guarded gives back when the body fails.
    return guarded<PyObject*>(nullptr, [&] { return to_python(to_text(*Shared<T>(self))); });
}

// Equality with another word only; no ordering, and no hash (words are unhashable).
PyObject* compare(PyObject* self, PyObject* other, int op) {
    return guarded<PyObject*>(nullptr, [&]() -> PyObject* {
        // Other comparisons, or another type, give NotImplemented, so Python tries the other
        // operand's comparison.
        if ((op != Py_EQ && op != Py_NE) || !is_instance<T>(other)) return Py_NewRef(Py_NotImplemented);
        Shared<T> a(self);
        Shared<T> b(other);
        // For Py_EQ this is a == b; for Py_NE its negation.
        return to_python((*a == *b) == (op == Py_EQ));
    });
}

// Travels as the arguments of the constructor.
PyObject* word_state(PyObject*, const T& w) {
    // The state is (n_strands, codes), the constructor's arguments, so an unpickled word goes
    // through the same checks as a new one.
    return tuple_of(Ref(to_python(w.n_strands)), Ref(codes_list(codes(w))));
}

ClassSpec describe() {
    // Setting Py_tp_hash to PyObject_HashNotImplemented makes hash() raise TypeError.
    ClassSpec spec{
        "BraidWord",
        "A braid word in the Artin generators.",
        {
            static_method<T, from_frames>(
                "from_frames", "frames",
                "Track defect frames into worldlines and read off their braid.\n\n"
                "frames: a list of frames, each a list of (x, y, charge) triples."),
            method<T, perm>("permutation", "",
                            "The permutation induced on the strands: `perm[i]` is the final position "
                            "of the strand that started at position `i`."),
            method<T, exp_sum>("exponent_sum", "",
                               "Exponent sum (abelianisation): `+1` per `sigma_i`, `-1` per `sigma_i^-1`."),
            method<T, period>("fundamental_period", "",
                              "The shortest generating period if the word is an exact repetition, else "
                              "the whole word (as signed codes)."),
            static_method<T, windows_from_frames>(
                "windows_from_frames", "frames, max_step, box=None, on_wrap=\"skip\"",
                "Braid words of the stretches of a defect trajectory in which no defect is created\n"
                "or destroyed.\n\n"
                "frames: a list of frames, each a list of (x, y, charge) triples, as for\n"
                "`from_frames`, but the defects may come and go. Each defect is linked to a defect\n"
                "of the next frame with the same charge at most `max_step` away, nearest pairs\n"
                "first. With `box=(Lx, Ly)` the positions are periodic in a box of those lengths:\n"
                "steps are taken through the boundary and each window is read as in an open box\n"
                "(`max_step` must then be less than half the smaller length): its first frame is\n"
                "unwrapped so that its defects lie together (the cut through the box moved into the\n"
                "widest gap between them, along each axis), so a cluster that straddles the seam is\n"
                "read as one, and each strand is followed from there. A window whose defects come\n"
                "to span a whole box length along an axis has a strand that went round the box\n"
                "relative to another, which no braid of the open box describes: `on_wrap=\"skip\"`\n"
                "(the default) leaves such a window out, `\"raise\"` raises ValueError naming it,\n"
                "`\"keep\"` reads it all the same (the braid of the box cut open). The frames are cut\n"
                "into maximal windows in which every defect of every frame is linked to the next;\n"
                "a window's strands are the defects of its first frame, and its word is read along\n"
                "the first of a fixed list of directions (the x axis first) in which no two defects\n"
                "of one frame share a coordinate, so that exact ties lose no frame. Windows of fewer\n"
                "than two frames or two strands are left out.\n\n"
                "Returns a list of `(first_frame, last_frame, BraidWord)`, the frame indices\n"
                "inclusive. Raises ValueError naming the frame and defect of a coordinate that is\n"
                "not finite, and for a `max_step` or box that is not positive and finite."),
            method<T, entropy>(
                "entropy", "method=\"burau\"",
                "Topological entropy: `log` of the dilatation (Burau at `t = -1`).\n\n"
                "`method=\"burau\"` (the default) takes the spectral radius of the Burau matrix at\n"
                "`t = -1`, a lower bound that is exact on three strands but can read 0 for a braid\n"
                "that mixes (`sigma_1 sigma_2 sigma_3^-1` on four strands). `method=\"loops\"`\n"
                "iterates the loop coordinates of a generic curve system under the word and reads\n"
                "the exact dilatation off the linear piece the iterates settle in, for any number\n"
                "of strands and any length of word; 0 for periodic and other zero-entropy braids.\n"
                "Strands that the word splits into blocks (an index `i` no `sigma_i` uses) are\n"
                "measured block by block and the largest entropy taken. On a block of more than 66\n"
                "strands the value is the growth of the settled iterate, to about 1e-12 relative,\n"
                "rather than an eigenvalue. The coordinates are scaled by powers of two as they\n"
                "grow, so no entropy is too large. `\"loops\"` runs without the interpreter lock and\n"
                "stops with KeyboardInterrupt on Ctrl-C. Its time is the word's length times the\n"
                "iterations it needs (tens to a few hundred; at most 4e6 generators in all, or 200\n"
                "applications of a longer word), plus a small eigenproblem per try on blocks of up\n"
                "to 66 strands: 0.015 s for 1000 generators on 1000 strands, where `\"burau\"`\n"
                "takes 0.1 to 2 s."),
        },
        {
            field<&T::n_strands>("n_strands", "Number of strands `n` (the braid lives in `B_n`)."),
            getter<T, get_codes>("codes", "The signed 1-based generator codes."),
        },
        {
            {Py_tp_repr, reinterpret_cast<void*>(&repr_slot<T, to_repr>)},
            {Py_tp_str, reinterpret_cast<void*>(&str_slot)},
            {Py_sq_length, reinterpret_cast<void*>(&len_slot<T, length>)},
            {Py_tp_richcompare, reinterpret_cast<void*>(&compare)},
            {Py_tp_hash, reinterpret_cast<void*>(&PyObject_HashNotImplemented)},
        },
        "",
    };
    // The constructor is added after the listed slots and names its two arguments.
    spec.slots.push_back(constructor<T, construct>(spec, "n_strands, codes"));
    // Pickling uses word_state to take a word apart and construct to rebuild it.
    travels_by<T, word_state, construct>(spec);
    return spec;
}

// ---- functions ----

PyObject* triples(const std::vector<DefectTriple>& defects) {
    // Builds one (x, y, charge) tuple per defect, in the detector's order.
    Ref list = own(PyList_New(static_cast<Py_ssize_t>(defects.size())));
    for (std::size_t k = 0; k < defects.size(); ++k) {
        const DefectTriple& d = defects[k];
        PyList_SetItem(list.get(), static_cast<Py_ssize_t>(k),
                       tuple_of(Ref(to_python(d.x)), Ref(to_python(d.y)), Ref(to_python(d.charge))));
    }
    return list.release();
}

PyObject* detect(Call& c) {
    // Arguments are converted in position order, and the threshold is checked only after all of
    // them are converted.
    CellFloats qxx = cell_floats(c.bound(0), "qxx");
    CellFloats qxy = cell_floats(c.bound(1), "qxy");
    const u64 nx = c.get<u64>(2), ny = c.get<u64>(3);
    const double threshold = c.get<double>(4);
    CellMask mask = cell_mask(c.bound(5), "mask");
    // It bounds a magnitude: a negative one means nothing more than 0 (zero densities are never
    // marked), and NaN or infinity would silently find nothing.
    if (!(std::isfinite(threshold) && threshold >= 0.0)) {
        // format_shortest prints the threshold that was given in the message.
        raise(PyExc_ValueError, "threshold must be finite and not negative, got " + format_shortest(threshold));
    }
    // Each of the three grids must match nx by ny; the argument's name appears in the error.
    check_grid(qxx.grid, "qxx", nx, ny);
    check_grid(qxy.grid, "qxy", nx, ny);
    check_grid(mask.grid, "mask", nx, ny);
    // Every argument is converted: the arrays' data pointers are read only now.
    std::span<const double> xx = qxx.flat.values(), xy = qxy.flat.values();
    std::span<const std::uint8_t> in = mask.flat.values();
    // The detector gets the threshold; the winding detector below needs none.
    return triples(braid_detect_defects(xx, xy, nx, ny, threshold, in));
}

PyObject* detect_winding(Call& c) {
    CellFloats qxx = cell_floats(c.bound(0), "qxx");
    CellFloats qxy = cell_floats(c.bound(1), "qxy");
    const u64 nx = c.get<u64>(2), ny = c.get<u64>(3);
    // The mask is argument 4 here, as this detector takes no threshold.
    CellMask mask = cell_mask(c.bound(4), "mask");
    check_grid(qxx.grid, "qxx", nx, ny);
    check_grid(qxy.grid, "qxy", nx, ny);
    check_grid(mask.grid, "mask", nx, ny);
    std::span<const double> xx = qxx.flat.values(), xy = qxy.flat.values();
    std::span<const std::uint8_t> in = mask.flat.values();
    return triples(braid_detect_defects_winding(xx, xy, nx, ny, in));
}

PyObject* from_frames_fn(Call& c) {
    auto [frames] = c.args<Frames>();
    BraidWord word = word_from_frames(frames);
    // Returns the plain (n_strands, codes) tuple rather than a BraidWord, in the same form as a
    // word's pickled state.
    return tuple_of(Ref(to_python(word.n_strands)), Ref(codes_list(codes(word))));
}

PyObject* entropy_fn(Call& c) {
    auto [n_strands, codes] = c.args<u64, std::vector<std::int32_t>>();
    // The codes pass the same check as the constructor; the Burau entropy then runs with the
    // interpreter lock held.
    return to_python(braid_topological_entropy(checked_word(n_strands, codes)));
}

}  // namespace

// What the grid detectors take, shared by their docstrings.
#define CELL_ARGS \
    "`qxx`, `qxy`: the Q components per cell, either 2-D arrays of shape `(nx, ny)` (cell\n" \
    "(i, j) at `[i, j]`: `q.to_numpy().reshape(nx, ny, 2)[..., 0]` and `[..., 1]` of a\n" \
    "`QField2D`), or flat sequences of `nx * ny` values in row-major order (entry\n" \
    "`i * ny + j`: `q.to_numpy()[:, 0]`); arrays of any real dtype are read as\n" \
    "float64. `mask`: the cells inside the domain, a bool array of shape `(nx, ny)` or a flat\n" \
    "sequence of bools. A 2-D argument of another shape raises ValueError, an array of\n" \
    "another dtype (a mask of 0/1 integers, complex Q) TypeError, both naming what was\n" \
    "wanted and what was given. A flat argument may be longer than `nx * ny` (the rest is\n" \
    "ignored); a shorter one raises the internal-failure exception.\n\n"

void register_braid(PyObject* module) {
    // The class is registered before the four module functions.
    register_class<BraidWord>(module, "BraidWord", describe);
    register_function(
        module,
        function<detect>(
            "braid_detect_defects", "qxx, qxy, nx, ny, threshold, mask",
            "Saddle-splay defect detector on a masked grid.\n\n"
            "`threshold` bounds the saddle-splay quantity `d_x Qxy d_y Qxx - d_x Qxx d_y Qxy`,\n"
            "taken by central differences; it is not an angle. Its scale follows the field's own\n"
            "gradients: a typical value is `0.05 * S0`, about 0.07 for `S0 = sqrt 2`; an angle such\n"
            "as `pi / 2` is 22 times too large and finds nothing on a smooth field. It must be\n"
            "finite and not negative (ValueError otherwise); 0 marks every cell of non-zero density.\n"
            "Prefer `braid_detect_defects_winding`, which needs no threshold.\n\n"
            CELL_ARGS
            "Returns a list of (x, y, charge) triples at whole-cell centroids in grid-index units\n"
            "(cell (i, j) at (i, j)), charges in half units (+1 for a +1/2 defect, -1 for a -1/2\n"
            "defect)."));
    register_function(
        module,
        function<detect_winding>(
            "braid_detect_defects_winding", "qxx, qxy, nx, ny, mask",
            "Winding defect detector on a masked grid.\n\n"
            "Sums the wrapped director increments round each grid plaquette; a plaquette is read\n"
            "only where all four of its corners are in the mask.\n\n"
            CELL_ARGS
            "Returns a list of (x, y, charge) triples at plaquette centres in grid-index units\n"
            "(cell (i, j) at (i, j), so a centre at (i + 0.5, j + 0.5)), charges in half units (+1\n"
            "for a +1/2 defect, -1 for a -1/2 defect)."));
    register_function(
        module, function<from_frames_fn>(
                    "braid_word_from_frames", "frames",
                    "Track defect frames into worldlines and read off their braid.\n\n"
                    "frames: a list of frames, each a list of (x, y, charge) triples.\n"
                    "Returns (n_strands, codes)."));
    register_function(module,
                      function<entropy_fn>("braid_topological_entropy", "n_strands, codes",
                                           "Topological entropy of the braid given by `(n_strands, codes)`."));
}

#undef CELL_ARGS

}  // namespace kestrane::py
