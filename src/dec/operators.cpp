/*
 * Builds a planar mesh's operator set in order: exterior derivatives, the three stars, the
 * separate star0 and star1 copies, and finally the Laplacian from d0 and those copies.
 */
#include "dec/operators.hpp"

#include <string>
#include <utility>

#include "core/error.hpp"
#include "dec/exterior.hpp"
#include "dec/hodge.hpp"
#include "dec/laplace.hpp"

namespace kestrane {

std::vector<double> DecOperators::inverse_star(int k) const {
    // Checking k before the cast keeps a negative or too-large k from indexing the array.
    if (k < 0 || k > 2) internal_failure("no Hodge star " + std::to_string(k));
    return kestrane::inverse_star(hodge_stars[static_cast<std::size_t>(k)]);
}

Result<DecOperators, DecError> assemble_operators(const TriangleMesh& mesh) {
    DecOperators ops;
    ops.exterior_derivatives = {exterior_d0(mesh), exterior_d1(mesh)};
    ops.hodge_stars = {hodge_star0(mesh), hodge_star1(mesh), hodge_star2(mesh)};
    ops.star0 = ops.hodge_stars[0];
    ops.star1 = ops.hodge_stars[1];
    // This needs d0, star0 and star1 already filled by the lines above.
    ops.laplacian = assemble_laplacian(ops.d0(), ops.star0, ops.star1);
    return ops;
}

}  // namespace kestrane
