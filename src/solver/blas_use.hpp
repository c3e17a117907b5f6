// How the engine calls BLAS and LAPACK, whichever build the machine provides.
//
// The process may load the reference BLAS or one of OpenBLAS's builds
// (single-threaded, pthreads, OpenMP); which one is the machine's choice, not
// the engine's. Two rules hold for every engine call that reaches BLAS:
// - correct with concurrent callers: a single-threaded OpenBLAS built without
//   locking shares one buffer pool between all callers, so calls into it are
//   serialised behind one process-wide lock (its configuration string tells);
// - one thread, hence one summation order: a threaded OpenBLAS is held at one
//   thread for the duration of the call, and the sparse package's OpenMP
//   regions run on the calling thread. The caller's settings are restored
//   when the last engine call leaves, so other users of the same library in
//   the process (a numpy, say) keep their threads.
//
// Wrap every call that may reach BLAS or LAPACK in a `BlasUse`.
#pragma once

namespace welv_solver {

class BlasUse {
 public:
  BlasUse();
  ~BlasUse();
  BlasUse(const BlasUse&) = delete;
  BlasUse& operator=(const BlasUse&) = delete;

 private:
  bool locked_ = false;
  int caller_omp_threads_ = 0;  // this thread's OpenMP thread count, 0: not changed
};

// What was found about the BLAS in the process, for tests and benchmarks.
struct BlasInfo {
  const char* blas_library;    // file that provides dgemm_, or "" when none was found
  const char* lapack_library;  // file that provides dpotrf_
  bool serialised;             // calls are serialised behind the engine's lock
  bool threaded;               // a threaded build, held at one thread during calls
};
BlasInfo blas_info();

}  // namespace welv_solver
