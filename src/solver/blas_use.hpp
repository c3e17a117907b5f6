// The BLAS and LAPACK of the engine: one library, loaded once, one thread per call.
//
// Every dense BLAS and LAPACK call of the engine (the dense kit of the dynamics, the solver's
// supernodal kernels, the sparse package's supernodal factorisation) runs on the OpenBLAS build
// of the scientific Python stack (the PyPI package scipy-openblas32): a current OpenBLAS with
// LAPACK whose kernels are chosen at run time for the processor, and whose entry points carry a
// prefix of their own, so that it sits beside the machine's BLAS and numpy's without touching
// either. The machine's BLAS is never loaded by the engine.
//
// The library is loaded without the thread pool OpenBLAS would start for the cores (the engine
// never uses it: a pool only holds memory and keeps a process from exiting under a tight address
// space limit). Two rules hold for every engine call that reaches it:
// - one thread, hence one summation order: when the library was loaded by someone else first
//   (a script that imported the package itself) and runs more threads, it is held at one thread
//   for the duration of the call, and the caller's count is restored when the last engine call
//   leaves; the sparse package's OpenMP regions run on the calling thread, each call holding
//   the OpenMP active levels of its own thread (a per-thread setting) at none and giving the
//   thread its value back when it leaves;
// - concurrent callers are safe: the library is built for threads, each call works in buffers
//   of its own.
//
// Wrap every call that may reach the library in a `BlasUse`, and make the calls through it.
#pragma once

#include <cstddef>
#include <expected>
#include <string>

namespace welv_solver {

// The entry points the engine uses, Fortran calling convention: every argument by address, the
// lengths of character arguments appended by value.
struct Lapack {
  using Len = std::size_t;
  void (*dgemm)(const char* transa, const char* transb, const int* m, const int* n, const int* k,
                const double* alpha, const double* a, const int* lda, const double* b,
                const int* ldb, const double* beta, double* c, const int* ldc, Len, Len);
  void (*dsyrk)(const char* uplo, const char* trans, const int* n, const int* k,
                const double* alpha, const double* a, const int* lda, const double* beta,
                double* c, const int* ldc, Len, Len);
  void (*dsyr2k)(const char* uplo, const char* trans, const int* n, const int* k,
                 const double* alpha, const double* a, const int* lda, const double* b,
                 const int* ldb, const double* beta, double* c, const int* ldc, Len, Len);
  void (*dsymm)(const char* side, const char* uplo, const int* m, const int* n,
                const double* alpha, const double* a, const int* lda, const double* b,
                const int* ldb, const double* beta, double* c, const int* ldc, Len, Len);
  void (*dtrsm)(const char* side, const char* uplo, const char* transa, const char* diag,
                const int* m, const int* n, const double* alpha, const double* a, const int* lda,
                double* b, const int* ldb, Len, Len, Len, Len);
  void (*dgemv)(const char* trans, const int* m, const int* n, const double* alpha,
                const double* a, const int* lda, const double* x, const int* incx,
                const double* beta, double* y, const int* incy, Len);
  void (*dtrsv)(const char* uplo, const char* trans, const char* diag, const int* n,
                const double* a, const int* lda, double* x, const int* incx, Len, Len, Len);
  void (*dpotrf)(const char* uplo, const int* n, double* a, const int* lda, int* info, Len);
  void (*dsygs2)(const int* itype, const char* uplo, const int* n, double* a, const int* lda,
                 const double* b, const int* ldb, int* info, Len);
  void (*dlatrd)(const char* uplo, const int* n, const int* nb, double* a, const int* lda,
                 double* e, double* tau, double* w, const int* ldw, Len);
  void (*dsytd2)(const char* uplo, const int* n, double* a, const int* lda, double* d, double* e,
                 double* tau, int* info, Len);
  void (*dsterf)(const int* n, double* d, double* e, int* info);
  void (*dstedc)(const char* compz, const int* n, double* d, double* e, double* z,
                 const int* ldz, double* work, const int* lwork, int* iwork, const int* liwork,
                 int* info, Len);
  void (*dlaed2)(int* k, const int* n, const int* n1, double* d, double* q, const int* ldq,
                 int* indxq, double* rho, double* z, double* dlamda, double* w, double* q2,
                 int* indx, int* indxc, int* indxp, int* coltyp, int* info);
  void (*dlaed4)(const int* n, const int* i, const double* d, const double* z, double* delta,
                 const double* rho, double* dlam, int* info);
  void (*dlamrg)(const int* n1, const int* n2, const double* a, const int* dtrd1,
                 const int* dtrd2, int* index);
  void (*dormqr)(const char* side, const char* trans, const int* m, const int* n, const int* k,
                 const double* a, const int* lda, const double* tau, double* c, const int* ldc,
                 double* work, const int* lwork, int* info, Len, Len);
  // The complex entry points the sparse package links against (it factors complex matrices
  // too; the engine never asks it to). Complex values are pairs of doubles.
  void (*zgemm)(const char*, const char*, const int*, const int*, const int*, const double*,
                const double*, const int*, const double*, const int*, const double*, double*,
                const int*, Len, Len);
  void (*zgemv)(const char*, const int*, const int*, const double*, const double*, const int*,
                const double*, const int*, const double*, double*, const int*, Len);
  void (*zherk)(const char*, const char*, const int*, const int*, const double*, const double*,
                const int*, const double*, double*, const int*, Len, Len);
  void (*zpotrf)(const char*, const int*, double*, const int*, int*, Len);
  void (*ztrsm)(const char*, const char*, const char*, const char*, const int*, const int*,
                const double*, const double*, const int*, double*, const int*, Len, Len, Len,
                Len);
  void (*ztrsv)(const char*, const char*, const char*, const int*, const double*, const int*,
                double*, const int*, Len, Len, Len);
  // The single precision entry points, real and complex, that newer releases of the sparse
  // package link against as well (it factors in single precision too; the engine never asks
  // it to). Complex values are pairs of floats; the scalars of cherk are real.
  void (*sgemm)(const char*, const char*, const int*, const int*, const int*, const float*,
                const float*, const int*, const float*, const int*, const float*, float*,
                const int*, Len, Len);
  void (*sgemv)(const char*, const int*, const int*, const float*, const float*, const int*,
                const float*, const int*, const float*, float*, const int*, Len);
  void (*ssyrk)(const char*, const char*, const int*, const int*, const float*, const float*,
                const int*, const float*, float*, const int*, Len, Len);
  void (*spotrf)(const char*, const int*, float*, const int*, int*, Len);
  void (*strsm)(const char*, const char*, const char*, const char*, const int*, const int*,
                const float*, const float*, const int*, float*, const int*, Len, Len, Len, Len);
  void (*strsv)(const char*, const char*, const char*, const int*, const float*, const int*,
                float*, const int*, Len, Len, Len);
  void (*cgemm)(const char*, const char*, const int*, const int*, const int*, const float*,
                const float*, const int*, const float*, const int*, const float*, float*,
                const int*, Len, Len);
  void (*cgemv)(const char*, const int*, const int*, const float*, const float*, const int*,
                const float*, const int*, const float*, float*, const int*, Len);
  void (*cherk)(const char*, const char*, const int*, const int*, const float*, const float*,
                const int*, const float*, float*, const int*, Len, Len);
  void (*cpotrf)(const char*, const int*, float*, const int*, int*, Len);
  void (*ctrsm)(const char*, const char*, const char*, const char*, const int*, const int*,
                const float*, const float*, const int*, float*, const int*, Len, Len, Len, Len);
  void (*ctrsv)(const char*, const char*, const char*, const int*, const float*, const int*,
                float*, const int*, Len, Len, Len);
};

// Loads the library at `path` for the whole process, once: later calls change nothing and
// succeed. The text tells why a load failed (the file, and what the loader or a missing entry
// point said). Without a call, the first engine call loads the copy found when the engine was
// built (the C++ tests and benchmarks rely on it).
std::expected<void, std::string> load_blas(const std::string& path);

class BlasUse {
 public:
  BlasUse();
  ~BlasUse();
  BlasUse(const BlasUse&) = delete;
  BlasUse& operator=(const BlasUse&) = delete;

  const Lapack* operator->() const { return entries_; }

 private:
  const Lapack* entries_;
  int caller_levels_;  // this thread's OpenMP active levels, given back on leaving
};

// What the engine runs on, for tests and benchmarks: the library's file, its build
// configuration, the kernel it chose for this processor, and its thread count now (1 unless
// someone else raised it).
struct BlasInfo {
  std::string library;
  std::string config;
  std::string core;
  int threads = 0;
};
BlasInfo blas_info();

// An entry point of the library by its unprefixed name ("dsygvd_"), or nullptr: for benchmarks
// that time the library alone on the same kernel.
void* blas_symbol(const char* name);

}  // namespace welv_solver
