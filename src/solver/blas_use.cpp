// The library is opened with dlopen(RTLD_LOCAL): its entry points stay out of the process's
// global scope, and nothing else in the process resolves a BLAS symbol to it (nor it to theirs).
// The sparse package, linked into the engine statically, calls BLAS and LAPACK by their plain
// Fortran names; those names are defined at the end of this file, hidden in the engine, and
// forward to the same library.
#include "solver/blas_use.hpp"

#include <dlfcn.h>
#include <omp.h>
#include <pthread.h>
#include <sched.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>

namespace welv_solver {

namespace {

constexpr const char* kPrefix = "scipy_";

struct Library {
  std::string path;
  void* handle = nullptr;
  Lapack entries{};
  int (*get_threads)() = nullptr;
  void (*set_threads)(int) = nullptr;
  char* (*config)() = nullptr;
  char* (*core)() = nullptr;
};

std::mutex load_lock;
std::atomic<const Library*> loaded{nullptr};

// Opens the library without a thread pool. OpenBLAS sizes its pool when it is loaded, from its
// environment variables capped by the processors the loading thread may run on
// (sched_getaffinity). The loading thread is therefore held on one of its own processors for
// the length of the dlopen and given its own set back at once: the library starts no worker, and
// nothing the process or another library sees changes (no environment variable is written,
// which other threads may be reading, and other threads keep their affinity). A library that
// is already loaded (someone imported the package) is shared as it is: its pool exists, and
// `BlasUse` holds it at one thread during engine calls.
void* open_without_pool(const std::string& path) {
  if (void* h = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NOLOAD)) return h;
  cpu_set_t own;
  const pthread_t self = pthread_self();
  const bool pinned = [&] {
    if (pthread_getaffinity_np(self, sizeof own, &own) != 0) return false;
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
      if (!CPU_ISSET(cpu, &own)) continue;
      cpu_set_t one;
      CPU_ZERO(&one);
      CPU_SET(cpu, &one);
      return pthread_setaffinity_np(self, sizeof one, &one) == 0;
    }
    return false;
  }();
  void* h = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (pinned) pthread_setaffinity_np(self, sizeof own, &own);
  return h;
}

template <class F>
bool bind(void* handle, const char* name, F& out, std::string& missing) {
  const std::string symbol = std::string(kPrefix) + name;
  out = reinterpret_cast<F>(dlsym(handle, symbol.c_str()));
  if (out == nullptr && missing.empty()) missing = symbol;
  return out != nullptr;
}

std::expected<const Library*, std::string> open_library(const std::string& path) {
  void* h = open_without_pool(path);
  if (h == nullptr) {
    const char* why = dlerror();
    return std::unexpected(path + ": " + (why != nullptr ? why : "cannot be loaded"));
  }
  auto lib = std::make_unique<Library>();
  lib->path = path;
  lib->handle = h;
  Lapack& e = lib->entries;
  std::string missing;
  bind(h, "dgemm_", e.dgemm, missing);
  bind(h, "dsyrk_", e.dsyrk, missing);
  bind(h, "dsyr2k_", e.dsyr2k, missing);
  bind(h, "dsymm_", e.dsymm, missing);
  bind(h, "dtrsm_", e.dtrsm, missing);
  bind(h, "dgemv_", e.dgemv, missing);
  bind(h, "dtrsv_", e.dtrsv, missing);
  bind(h, "dpotrf_", e.dpotrf, missing);
  bind(h, "dsygs2_", e.dsygs2, missing);
  bind(h, "dlatrd_", e.dlatrd, missing);
  bind(h, "dsytd2_", e.dsytd2, missing);
  bind(h, "dsterf_", e.dsterf, missing);
  bind(h, "dstedc_", e.dstedc, missing);
  bind(h, "dlaed2_", e.dlaed2, missing);
  bind(h, "dlaed4_", e.dlaed4, missing);
  bind(h, "dlamrg_", e.dlamrg, missing);
  bind(h, "dormqr_", e.dormqr, missing);
  bind(h, "zgemm_", e.zgemm, missing);
  bind(h, "zgemv_", e.zgemv, missing);
  bind(h, "zherk_", e.zherk, missing);
  bind(h, "zpotrf_", e.zpotrf, missing);
  bind(h, "ztrsm_", e.ztrsm, missing);
  bind(h, "ztrsv_", e.ztrsv, missing);
  bind(h, "sgemm_", e.sgemm, missing);
  bind(h, "sgemv_", e.sgemv, missing);
  bind(h, "ssyrk_", e.ssyrk, missing);
  bind(h, "spotrf_", e.spotrf, missing);
  bind(h, "strsm_", e.strsm, missing);
  bind(h, "strsv_", e.strsv, missing);
  bind(h, "cgemm_", e.cgemm, missing);
  bind(h, "cgemv_", e.cgemv, missing);
  bind(h, "cherk_", e.cherk, missing);
  bind(h, "cpotrf_", e.cpotrf, missing);
  bind(h, "ctrsm_", e.ctrsm, missing);
  bind(h, "ctrsv_", e.ctrsv, missing);
  bind(h, "openblas_get_num_threads", lib->get_threads, missing);
  bind(h, "openblas_set_num_threads", lib->set_threads, missing);
  bind(h, "openblas_get_config", lib->config, missing);
  bind(h, "openblas_get_corename", lib->core, missing);
  if (!missing.empty()) {
    // The handle is kept: a library that was loaded may have started threads, and unloading
    // it under them is not safe.
    return std::unexpected(path + ": no entry point " + missing);
  }
  return lib.release();  // kept for the process's life
}

const Library& library() {
  if (const Library* lib = loaded.load(std::memory_order_acquire)) return *lib;
#ifdef WELV_BLAS_LIBRARY
  if (auto ok = load_blas(WELV_BLAS_LIBRARY); !ok) {
    std::fprintf(stderr, "welv: %s\n", ok.error().c_str());
    std::abort();
  }
  return *loaded.load(std::memory_order_acquire);
#else
  // The module loads the library at import and refuses to import without it.
  std::fprintf(stderr, "welv: BLAS used before the library of scipy-openblas32 was loaded\n");
  std::abort();
#endif
}

// The library's thread count, a process-wide setting, held at one while any engine call is
// inside the library: the first call in saves the caller's count, the last one out restores it.
struct Held {
  std::mutex lock;
  int calls_inside = 0;
  int saved_threads = 1;

  void enter(const Library& lib) {
    std::lock_guard guard(lock);
    if (calls_inside++ > 0) return;
    saved_threads = lib.get_threads();
    if (saved_threads != 1) lib.set_threads(1);
  }

  void leave(const Library& lib) {
    std::lock_guard guard(lock);
    if (--calls_inside > 0) return;
    if (saved_threads != 1) lib.set_threads(saved_threads);
  }
};

Held& held() {
  static Held h;
  return h;
}

}  // namespace

std::expected<void, std::string> load_blas(const std::string& path) {
  std::lock_guard guard(load_lock);
  if (loaded.load(std::memory_order_relaxed) != nullptr) return {};
  auto lib = open_library(path);
  if (!lib) return std::unexpected(std::move(lib.error()));
  loaded.store(*lib, std::memory_order_release);
  return {};
}

// The OpenMP runtime's active levels belong to each thread (a setting of its data
// environment): they are set and given back on the calling thread, by each call on its own.
// With none active, the sparse package's parallel regions run on the calling thread alone.
BlasUse::BlasUse()
    : entries_(&library().entries), caller_levels_(omp_get_max_active_levels()) {
  if (caller_levels_ != 0) omp_set_max_active_levels(0);
  held().enter(library());
}

BlasUse::~BlasUse() {
  held().leave(library());
  if (caller_levels_ != 0) omp_set_max_active_levels(caller_levels_);
}

BlasInfo blas_info() {
  const Library& lib = library();
  return {lib.path, lib.config(), lib.core(), lib.get_threads()};
}

void* blas_symbol(const char* name) {
  return dlsym(library().handle, (std::string(kPrefix) + name).c_str());
}

}  // namespace welv_solver

// The BLAS and LAPACK entry points the sparse package calls, in its own prototypes (C callers:
// no lengths of character arguments, which are passed here as 1). Hidden: they serve the engine
// alone and are never seen by another library of the process.
#define WELV_ENTRY extern "C" __attribute__((visibility("hidden"))) void

namespace {
const welv_solver::Lapack& lapack() { return welv_solver::library().entries; }
}  // namespace

WELV_ENTRY dgemm_(const char* ta, const char* tb, const int* m, const int* n, const int* k,
                  const double* alpha, const double* a, const int* lda, const double* b,
                  const int* ldb, const double* beta, double* c, const int* ldc) {
  lapack().dgemm(ta, tb, m, n, k, alpha, a, lda, b, ldb, beta, c, ldc, 1, 1);
}
WELV_ENTRY dgemv_(const char* trans, const int* m, const int* n, const double* alpha,
                  const double* a, const int* lda, const double* x, const int* incx,
                  const double* beta, double* y, const int* incy) {
  lapack().dgemv(trans, m, n, alpha, a, lda, x, incx, beta, y, incy, 1);
}
WELV_ENTRY dsyrk_(const char* uplo, const char* trans, const int* n, const int* k,
                  const double* alpha, const double* a, const int* lda, const double* beta,
                  double* c, const int* ldc) {
  lapack().dsyrk(uplo, trans, n, k, alpha, a, lda, beta, c, ldc, 1, 1);
}
WELV_ENTRY dtrsm_(const char* side, const char* uplo, const char* transa, const char* diag,
                  const int* m, const int* n, const double* alpha, const double* a,
                  const int* lda, double* b, const int* ldb) {
  lapack().dtrsm(side, uplo, transa, diag, m, n, alpha, a, lda, b, ldb, 1, 1, 1, 1);
}
WELV_ENTRY dtrsv_(const char* uplo, const char* trans, const char* diag, const int* n,
                  const double* a, const int* lda, double* x, const int* incx) {
  lapack().dtrsv(uplo, trans, diag, n, a, lda, x, incx, 1, 1, 1);
}
WELV_ENTRY dpotrf_(const char* uplo, const int* n, double* a, const int* lda, int* info) {
  lapack().dpotrf(uplo, n, a, lda, info, 1);
}
WELV_ENTRY zgemm_(const char* ta, const char* tb, const int* m, const int* n, const int* k,
                  const double* alpha, const double* a, const int* lda, const double* b,
                  const int* ldb, const double* beta, double* c, const int* ldc) {
  lapack().zgemm(ta, tb, m, n, k, alpha, a, lda, b, ldb, beta, c, ldc, 1, 1);
}
WELV_ENTRY zgemv_(const char* trans, const int* m, const int* n, const double* alpha,
                  const double* a, const int* lda, const double* x, const int* incx,
                  const double* beta, double* y, const int* incy) {
  lapack().zgemv(trans, m, n, alpha, a, lda, x, incx, beta, y, incy, 1);
}
WELV_ENTRY zherk_(const char* uplo, const char* trans, const int* n, const int* k,
                  const double* alpha, const double* a, const int* lda, const double* beta,
                  double* c, const int* ldc) {
  lapack().zherk(uplo, trans, n, k, alpha, a, lda, beta, c, ldc, 1, 1);
}
WELV_ENTRY ztrsm_(const char* side, const char* uplo, const char* transa, const char* diag,
                  const int* m, const int* n, const double* alpha, const double* a,
                  const int* lda, double* b, const int* ldb) {
  lapack().ztrsm(side, uplo, transa, diag, m, n, alpha, a, lda, b, ldb, 1, 1, 1, 1);
}
WELV_ENTRY ztrsv_(const char* uplo, const char* trans, const char* diag, const int* n,
                  const double* a, const int* lda, double* x, const int* incx) {
  lapack().ztrsv(uplo, trans, diag, n, a, lda, x, incx, 1, 1, 1);
}
WELV_ENTRY zpotrf_(const char* uplo, const int* n, double* a, const int* lda, int* info) {
  lapack().zpotrf(uplo, n, a, lda, info, 1);
}

// The single precision entry points, real (s) and complex (c), each forwarded as its double
// precision kin above.
#define WELV_SINGLE_ENTRIES(p)                                                                  \
  WELV_ENTRY p##gemm_(const char* ta, const char* tb, const int* m, const int* n, const int* k, \
                      const float* alpha, const float* a, const int* lda, const float* b,       \
                      const int* ldb, const float* beta, float* c, const int* ldc) {            \
    lapack().p##gemm(ta, tb, m, n, k, alpha, a, lda, b, ldb, beta, c, ldc, 1, 1);               \
  }                                                                                             \
  WELV_ENTRY p##gemv_(const char* trans, const int* m, const int* n, const float* alpha,        \
                      const float* a, const int* lda, const float* x, const int* incx,          \
                      const float* beta, float* y, const int* incy) {                           \
    lapack().p##gemv(trans, m, n, alpha, a, lda, x, incx, beta, y, incy, 1);                    \
  }                                                                                             \
  WELV_ENTRY p##trsm_(const char* side, const char* uplo, const char* transa, const char* diag, \
                      const int* m, const int* n, const float* alpha, const float* a,           \
                      const int* lda, float* b, const int* ldb) {                               \
    lapack().p##trsm(side, uplo, transa, diag, m, n, alpha, a, lda, b, ldb, 1, 1, 1, 1);        \
  }                                                                                             \
  WELV_ENTRY p##trsv_(const char* uplo, const char* trans, const char* diag, const int* n,      \
                      const float* a, const int* lda, float* x, const int* incx) {              \
    lapack().p##trsv(uplo, trans, diag, n, a, lda, x, incx, 1, 1, 1);                           \
  }                                                                                             \
  WELV_ENTRY p##potrf_(const char* uplo, const int* n, float* a, const int* lda, int* info) {   \
    lapack().p##potrf(uplo, n, a, lda, info, 1);                                                \
  }
WELV_SINGLE_ENTRIES(s)
WELV_SINGLE_ENTRIES(c)
#undef WELV_SINGLE_ENTRIES

WELV_ENTRY ssyrk_(const char* uplo, const char* trans, const int* n, const int* k,
                  const float* alpha, const float* a, const int* lda, const float* beta,
                  float* c, const int* ldc) {
  lapack().ssyrk(uplo, trans, n, k, alpha, a, lda, beta, c, ldc, 1, 1);
}
WELV_ENTRY cherk_(const char* uplo, const char* trans, const int* n, const int* k,
                  const float* alpha, const float* a, const int* lda, const float* beta,
                  float* c, const int* ldc) {
  lapack().cherk(uplo, trans, n, k, alpha, a, lda, beta, c, ldc, 1, 1);
}
