// The engine's BLAS and LAPACK library, found and loaded when a module of ours is imported.
#pragma once

namespace welv {

// Loads the library of the installed package scipy-openblas32 into the engine: 0, or -1 with an
// ImportError set that names the package (not installed, no library in it, or a library the
// loader refuses). The package is located without importing it: its __init__ would load the
// same library globally, with a thread pool the engine does not use.
int load_engine_blas();

}  // namespace welv
