// The BLAS in the process is found once, by the library that provides dgemm_
// (BLAS) and dpotrf_ (LAPACK) to this module: dlsym with RTLD_DEFAULT searches
// the caller's own lookup scope, which is the one the sparse package's calls
// resolve in. OpenBLAS tells its threading model (openblas_get_parallel) and
// its build options (openblas_get_config); a library without these entry
// points (the reference BLAS) needs nothing from the engine.
#include "solver/blas_use.hpp"

#include <dlfcn.h>

#include <cstring>
#include <mutex>
#include <string>

namespace welv_solver {

namespace {

using IntGetter = int (*)();
using IntSetter = void (*)(int);
using TextGetter = char* (*)();

// One library that provides BLAS or LAPACK entry points.
struct Provider {
  std::string file;
  bool threaded = false;   // a pthreads or OpenMP OpenBLAS
  bool serialise = false;  // single-threaded OpenBLAS built without locking
  // A threaded OpenBLAS's process-wide thread count (pthreads build); the
  // OpenMP build follows the calling thread's OpenMP thread count instead.
  IntGetter get_threads = nullptr;
  IntSetter set_threads = nullptr;
};

// OpenBLAS's openblas_get_parallel: 0 single-threaded, 1 pthreads, 2 OpenMP.
constexpr int kSingleThreaded = 0;
constexpr int kPthreads = 1;

Provider provider_of(const char* symbol) {
  Provider p;
  void* address = dlsym(RTLD_DEFAULT, symbol);
  Dl_info info{};
  if (address == nullptr || dladdr(address, &info) == 0 || info.dli_fname == nullptr) return p;
  p.file = info.dli_fname;
  // The entry points may live in a library the provider depends on (Debian's
  // libblas.so.3 of an OpenBLAS build forwards to libopenblas.so.0); a handle
  // search covers the provider and its dependencies. The handle is kept: the
  // library stays loaded for the process's life anyway.
  void* handle = dlopen(info.dli_fname, RTLD_LAZY | RTLD_NOLOAD);
  if (handle == nullptr) return p;
  auto parallel = reinterpret_cast<IntGetter>(dlsym(handle, "openblas_get_parallel"));
  auto config = reinterpret_cast<TextGetter>(dlsym(handle, "openblas_get_config"));
  if (parallel == nullptr) return p;
  const int model = parallel();
  p.threaded = model != kSingleThreaded;
  if (model == kSingleThreaded) {
    const char* text = config != nullptr ? config() : nullptr;
    p.serialise = text == nullptr || std::strstr(text, "USE_LOCKING") == nullptr;
  } else if (model == kPthreads) {
    p.get_threads = reinterpret_cast<IntGetter>(dlsym(handle, "openblas_get_num_threads"));
    p.set_threads = reinterpret_cast<IntSetter>(dlsym(handle, "openblas_set_num_threads"));
    if (p.get_threads == nullptr || p.set_threads == nullptr) p.get_threads = nullptr;
  }
  return p;
}

struct State {
  Provider blas = provider_of("dgemm_");
  Provider lapack = provider_of("dpotrf_");
  bool serialise = blas.serialise || lapack.serialise;

  // The OpenMP runtime of the sparse package (and of an OpenMP OpenBLAS).
  IntGetter omp_get_max_threads = reinterpret_cast<IntGetter>(dlsym(RTLD_DEFAULT, "omp_get_max_threads"));
  IntSetter omp_set_num_threads = reinterpret_cast<IntSetter>(dlsym(RTLD_DEFAULT, "omp_set_num_threads"));
  IntGetter omp_get_max_active_levels =
      reinterpret_cast<IntGetter>(dlsym(RTLD_DEFAULT, "omp_get_max_active_levels"));
  IntSetter omp_set_max_active_levels =
      reinterpret_cast<IntSetter>(dlsym(RTLD_DEFAULT, "omp_set_max_active_levels"));

  std::mutex call_lock;  // serialises calls into a BLAS that cannot take concurrent callers

  // Process-wide settings held while any engine call is inside BLAS: the
  // threaded OpenBLAS thread counts and the OpenMP runtime's active levels
  // (a process-wide value in the runtime: with none active, the sparse
  // package's parallel regions run on the calling thread alone). The first
  // call in saves the caller's values, the last one out restores them.
  std::mutex settings_lock;
  int calls_inside = 0;
  int saved_blas_threads = 0;
  int saved_lapack_threads = 0;
  int saved_active_levels = 0;

  void enter() {
    std::lock_guard guard(settings_lock);
    if (calls_inside++ > 0) return;
    if (blas.get_threads != nullptr) {
      saved_blas_threads = blas.get_threads();
      if (saved_blas_threads != 1) blas.set_threads(1);
    }
    if (lapack.get_threads != nullptr && lapack.set_threads != blas.set_threads) {
      saved_lapack_threads = lapack.get_threads();
      if (saved_lapack_threads != 1) lapack.set_threads(1);
    }
    if (omp_get_max_active_levels != nullptr && omp_set_max_active_levels != nullptr) {
      saved_active_levels = omp_get_max_active_levels();
      if (saved_active_levels != 0) omp_set_max_active_levels(0);
    }
  }

  void leave() {
    std::lock_guard guard(settings_lock);
    if (--calls_inside > 0) return;
    if (blas.get_threads != nullptr && saved_blas_threads != 1) blas.set_threads(saved_blas_threads);
    if (lapack.get_threads != nullptr && lapack.set_threads != blas.set_threads &&
        saved_lapack_threads != 1) {
      lapack.set_threads(saved_lapack_threads);
    }
    if (omp_set_max_active_levels != nullptr && saved_active_levels != 0) {
      omp_set_max_active_levels(saved_active_levels);
    }
  }
};

State& state() {
  static State s;
  return s;
}

}  // namespace

BlasUse::BlasUse() {
  State& s = state();
  if (s.serialise) {
    s.call_lock.lock();
    locked_ = true;
  }
  s.enter();
  // The OpenMP thread count is the calling thread's own setting; an OpenMP
  // OpenBLAS reads it on every call.
  if (s.omp_get_max_threads != nullptr && s.omp_set_num_threads != nullptr) {
    const int threads = s.omp_get_max_threads();
    if (threads != 1) {
      caller_omp_threads_ = threads;
      s.omp_set_num_threads(1);
    }
  }
}

BlasUse::~BlasUse() {
  State& s = state();
  if (caller_omp_threads_ != 0) s.omp_set_num_threads(caller_omp_threads_);
  s.leave();
  if (locked_) s.call_lock.unlock();
}

BlasInfo blas_info() {
  State& s = state();
  return {s.blas.file.c_str(), s.lapack.file.c_str(), s.serialise,
          s.blas.threaded || s.lapack.threaded};
}

}  // namespace welv_solver
