// Optional Python packages that some members use (a progress bar, file writers). They are
// imported when first needed, never at module import, and their absence is an ImportError
// that names the extra to install.
#pragma once

#include "python/runtime/ref.hpp"

namespace kestrane::py {

// The module `module` of the optional package `package`, or ImportError "<what> needs the
// optional package <package>: install it with pip install 'kestrane[<extra>]'" chained from
// the original error.
Ref import_extra(const char* module, const char* package, const char* extra, const char* what);

}  // namespace kestrane::py
