#include <pthread.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <limits>
#include <memory>
#include <optional>
#include <stdexcept>
#include <vector>
#include <string>
#include <thread>

#include <gtest/gtest.h>
#include <tbb/global_control.h>
#include <tbb/task_arena.h>
#include <tbb/task_group.h>

#include "common/accuracy_notes.hpp"
#include "common/cow_vector.hpp"
#include "common/extremes.hpp"
#include "common/free_memory.hpp"
#include "common/interrupt.hpp"
#include "common/number_text.hpp"
#include "common/out_of_memory.hpp"
#include "common/page_block.hpp"
#include "common/parallel.hpp"
#include "common/thread_exit.hpp"

using welv_common::Num;

TEST(NumberText, MessageRule) {
  struct Row {
    double v;
    const char* text;
  };
  const double inf = std::numeric_limits<double>::infinity();
  const Row rows[] = {
      {1e-7, "1e-7"},
      {-0.0, "-0"},
      {0.0, "0"},
      {1e20, "1e20"},
      {1e23, "1e23"},
      {-1.5e22, "-1.5e22"},
      {123.456, "123.456"},
      {5e-324, "5e-324"},
      {1.7976931348623157e308, "1.7976931348623157e308"},
      {28.0, "28"},
      {0.5, "0.5"},
      {0.1, "0.1"},
      {1.0 / 3.0, "0.3333333333333333"},
      {-2.5e-3, "-0.0025"},  // as long as -2.5e-3: plain on a tie
      {0.01, "0.01"},
      {1e-3, "1e-3"},
      {100.0, "100"},
      {1000.0, "1e3"},
      {1500.0, "1500"},
      {3000.5, "3000.5"},
      {-1e300, "-1e300"},
      {std::nan(""), "NaN"},
      {inf, "inf"},
      {-inf, "-inf"},
  };
  for (const auto& r : rows) {
    EXPECT_EQ(welv_common::message_number(r.v), r.text) << r.text;
    EXPECT_EQ(fmt::format("{}", Num{r.v}), r.text);
  }
}

TEST(NumberText, ExponentForm) {
  EXPECT_EQ(fmt::format("{:.2e}", Num{0.00241}), "2.41e-3");
  EXPECT_EQ(fmt::format("{:.3e}", Num{1e-10}), "1.000e-10");
  EXPECT_EQ(fmt::format("{:.3e}", Num{1234.6}), "1.235e3");
  EXPECT_EQ(fmt::format("{:.1e}", Num{3.0}), "3.0e0");
  EXPECT_EQ(fmt::format("{:.2e}", Num{-1.5e300}), "-1.50e300");
  EXPECT_EQ(fmt::format("{:.2e}", Num{std::nan("")}), "NaN");
  // Significant digits, then the message rule.
  EXPECT_EQ(fmt::format("{:.3g}", Num{0.123456}), "0.123");
  EXPECT_EQ(fmt::format("{:.4g}", Num{-8354054.118686643}), "-8354000");
  EXPECT_EQ(fmt::format("{:.4g}", Num{3.0594117081556714e155}), "3.059e155");
  EXPECT_EQ(fmt::format("{:.6g}", Num{0.2}), "0.2");
  EXPECT_EQ(fmt::format("{:.3g}", Num{0.0}), "0");
  EXPECT_EQ(fmt::format("{:.3g}", Num{-std::numeric_limits<double>::infinity()}), "-inf");
  EXPECT_EQ(welv_common::hex18(0xabcULL), "0x0000000000000abc");
  EXPECT_EQ(welv_common::hex18(~0ULL), "0xffffffffffffffff");
}

// Views into one block: read in place, copied into storage of their own when read as a vector
// or changed, the block and the other views left as they were; the block lives as long as a view.
TEST(CowVector, ViewsOfABlock) {
  using welv_common::CowVector;
  auto block = std::make_shared<welv_common::PageBlock>(std::size_t{1} << 18);  // mapped pages
  ASSERT_EQ(block->values()[12345], 0.0);
  for (std::size_t i = 0; i < 6; ++i) block->data()[i] = static_cast<double>(i);
  const double* first = block->data();
  CowVector<double> a = CowVector<double>::view_of(block, first, 3);
  const CowVector<double> b = CowVector<double>::view_of(block, first + 3, 3);
  block.reset();  // the views keep it
  EXPECT_EQ(a.values().data(), first);
  EXPECT_EQ(a, (std::vector<double>{0, 1, 2}));
  EXPECT_EQ(b[2], 5.0);
  EXPECT_EQ(std::vector<double>(b.begin(), b.end()), (std::vector<double>{3, 4, 5}));

  const CowVector<double> shared = a;
  const std::vector<double>& whole = shared.get();  // a copy of its own
  EXPECT_NE(whole.data(), first);
  EXPECT_EQ(whole, (std::vector<double>{0, 1, 2}));
  a[0] = 9.0;  // a copy of its own as well
  EXPECT_EQ(first[0], 0.0);
  EXPECT_EQ(a, (std::vector<double>{9, 1, 2}));
  EXPECT_EQ(shared, (std::vector<double>{0, 1, 2}));
  EXPECT_EQ(b.values().data(), first + 3);  // still reading the block
}

TEST(Extremes, IgnoreNaN) {
  const double nan = std::nan("");
  EXPECT_EQ(welv_common::nan_min(nan, 2.0), 2.0);
  EXPECT_EQ(welv_common::nan_max(3.0, nan), 3.0);
  EXPECT_EQ(welv_common::nan_min(1.0, -1.0), -1.0);
  EXPECT_TRUE(std::isnan(welv_common::nan_max(nan, nan)));
}

TEST(Parallel, IdenticalBitsWhateverTheThreadCount) {
  auto run = [](int threads) {
    tbb::task_arena arena(threads);
    std::vector<double> out;
    arena.execute([&] {
      out = welv_common::parallel_map(10000, [](std::size_t i) {
        double s = 0.0;
        for (std::size_t k = 1; k <= 200; ++k) s += std::sin(double(i * k)) / double(k);
        return s;
      });
    });
    return out;
  };
  auto one = run(1);
  auto eight = run(8);
  ASSERT_EQ(one.size(), eight.size());
  EXPECT_EQ(0, std::memcmp(one.data(), eight.data(), one.size() * sizeof(double)));
}

namespace {

// A check that answers "stop" from its `after`-th run on.
std::atomic<int> g_checks{0};
int g_after = 0;
bool stop_after() { return ++g_checks >= g_after; }

}  // namespace

TEST(Interrupt, ScopesChecksAndStoppableLoops) {
  EXPECT_FALSE(welv_common::interrupt_requested());  // no scope: never
  g_checks = 0;
  g_after = 1;
  {
    const welv_common::InterruptScope scope(&stop_after);
    EXPECT_FALSE(scope.interrupted());
    EXPECT_TRUE(welv_common::interrupt_requested());
    {
      // A nested call keeps the request: it belongs to the whole call.
      const welv_common::InterruptScope inner(&stop_after);
      EXPECT_TRUE(welv_common::interrupt_requested());
    }
    EXPECT_TRUE(scope.interrupted());
    // A stoppable loop starts no item once a stop is requested; a plain one runs to its end.
    const auto stopped =
        welv_common::parallel_map_stoppable(100000, [](std::size_t) { return 1; }, 64);
    EXPECT_EQ(std::count(stopped.begin(), stopped.end(), 1), 0);
    const auto full = welv_common::parallel_map(1000, [](std::size_t) { return 1; }, 64);
    EXPECT_EQ(std::count(full.begin(), full.end(), 1), 1000);
  }
  EXPECT_FALSE(welv_common::interrupt_requested());  // the request ended with its scope
  // Looks between two runs of the check see no request: the loop ends at the third run.
  g_checks = 0;
  g_after = 3;
  const welv_common::InterruptScope scope(&stop_after);
  std::size_t looks = 1;
  while (!welv_common::interrupt_requested()) ++looks;
  EXPECT_EQ(g_checks.load(), 3);
  EXPECT_GT(looks, 3U);
}

// Items on the workers that run until they see a stop, under a check that only the calling
// thread runs: once the calling thread has no item left to take, it looks for the stop while
// they run, so they see it. A plain loop would wait for ever once the calling thread had no item
// of its own left. The calling thread's own items end at once, the first only after a worker
// has taken one, so that both kinds are met. What the workers note goes to the caller's call.
TEST(Interrupt, WatchedLoopCarriesTheCallersStopToTheWorkers) {
  g_checks = 0;
  g_after = 3;
  const welv_common::InterruptScope scope(&stop_after);
  const welv_common::AccuracyScope notes;
  std::atomic<int> on_workers{0};
  std::atomic<int> stopped{0};
  std::atomic<int> on_caller{0};
  const std::thread::id caller = std::this_thread::get_id();
  tbb::task_arena arena(2);
  arena.execute([&] {
    welv_common::parallel_for_index_watched(4, [&](std::size_t) {
      if (std::this_thread::get_id() == caller) {
        ++on_caller;
        while (on_workers.load() == 0) std::this_thread::yield();
        return;
      }
      ++on_workers;
      while (!welv_common::interrupt_requested()) std::this_thread::yield();
      ++stopped;
      welv_common::note_accuracy(1e-2, "noted on a worker");
    });
  });
  EXPECT_GE(on_caller.load(), 1);
  EXPECT_GE(on_workers.load(), 1);
  EXPECT_EQ(on_caller.load() + on_workers.load(), 4);
  EXPECT_EQ(stopped.load(), on_workers.load());
  EXPECT_TRUE(scope.interrupted());
  EXPECT_GE(g_checks.load(), 3);
  ASSERT_TRUE(notes.worst());
  EXPECT_EQ(notes.worst()->text, "noted on a worker");
}

namespace {

bool never() { return false; }
bool always() { return true; }

}  // namespace

// Calls open on two threads at once, opened and closed out of order (A, then B while A is open,
// A closing first: the order in which a call whose argument waits lets another thread's call in).
// Each call's stop request and notes stay its own, and once both have closed no thread refers to
// either: a later call starts with nothing of theirs. With one record for the process, B's notes
// went to A... or A's to B, the request of one stopped the other, and the record was left
// pointing into A's ended frame.
TEST(Interrupt, CallsOnTwoThreadsKeepTheirOwnRequestsAndNotes) {
  std::atomic<int> step{0};
  const auto go_to = [&](int n) { step.store(n); };
  const auto wait_for = [&](int n) {
    while (step.load() < n) std::this_thread::yield();
  };
  bool a_requested = false;
  bool a_interrupted = false;
  std::optional<welv_common::AccuracyNote> a_worst;
  bool b_requested = true;
  bool b_interrupted = true;
  std::optional<welv_common::AccuracyNote> b_worst;
  std::thread a([&] {
    {
      const welv_common::InterruptScope stop(&always);
      const welv_common::AccuracyScope notes;
      go_to(1);
      wait_for(2);  // B's call is open
      welv_common::note_accuracy(2e-2, "A's answer");
      a_requested = welv_common::interrupt_requested();
      go_to(3);
      wait_for(4);  // B has noted and looked
      a_interrupted = stop.interrupted();
      a_worst = notes.worst();
    }
    go_to(5);  // A's call has ended
  });
  std::thread b([&] {
    wait_for(1);  // A's call is open
    {
      const welv_common::InterruptScope stop(&never);
      const welv_common::AccuracyScope notes;
      go_to(2);
      wait_for(3);
      welv_common::note_accuracy(3e-3, "B's answer");
      b_requested = welv_common::interrupt_requested();
      go_to(4);
      wait_for(5);  // closes after A
      b_interrupted = stop.interrupted();
      b_worst = notes.worst();
    }
    // A call made afterwards sees neither.
    const welv_common::InterruptScope stop(&never);
    const welv_common::AccuracyScope notes;
    welv_common::note_accuracy(5e-4, "a later answer");
    EXPECT_FALSE(welv_common::interrupt_requested());
    ASSERT_TRUE(notes.worst());
    EXPECT_EQ(notes.worst()->text, "a later answer");
  });
  a.join();
  b.join();
  EXPECT_TRUE(a_requested);
  EXPECT_TRUE(a_interrupted);
  ASSERT_TRUE(a_worst);
  EXPECT_EQ(a_worst->text, "A's answer");
  EXPECT_FALSE(b_requested);
  EXPECT_FALSE(b_interrupted);
  ASSERT_TRUE(b_worst);
  EXPECT_EQ(b_worst->text, "B's answer");
  // Outside any call nothing is requested, and a note is dropped.
  EXPECT_FALSE(welv_common::interrupt_requested());
}

// A watched loop whose helpers no worker takes (the arena's one worker is held by a task that
// waits for the loop to end) is run by the calling thread. Under a process-wide cap the loops
// count the threads the cap leaves. An item that throws ends any loop with its exception, the
// items under way ending first. Each fault made a loop wait for ever, or end the process: the
// alarm ends the program instead.
TEST(Parallel, LoopsNeverWaitForWorkNobodyRunsAndCarryAThrow) {
  alarm(120);
  tbb::task_arena two(2);
  two.execute([&] {
    std::atomic<bool> held{false};
    std::atomic<bool> loop_done{false};
    tbb::task_group holder;
    holder.run([&] {
      held = true;
      while (!loop_done) std::this_thread::yield();
    });
    while (!held) std::this_thread::yield();
    ASSERT_EQ(welv_common::worker_count(), 2U);
    std::vector<int> done(5, 0);
    welv_common::parallel_for_index_watched(done.size(), [&](std::size_t i) { done[i] = 1; });
    loop_done = true;
    holder.wait();
    EXPECT_EQ(done, std::vector<int>(5, 1));
  });
  {
    const tbb::global_control one(tbb::global_control::max_allowed_parallelism, 1);
    two.execute([] { EXPECT_EQ(welv_common::worker_count(), 1U); });
  }
  tbb::task_arena four(4);
  four.execute([&] {
    const auto throws_at_5 = [](std::size_t i) {
      if (i == 5) throw std::bad_alloc();
    };
    EXPECT_THROW(welv_common::parallel_for_index_watched(64, throws_at_5), std::bad_alloc);
    EXPECT_THROW(welv_common::parallel_for_index(6400, throws_at_5), std::bad_alloc);
    EXPECT_THROW(welv_common::parallel_map_stoppable(6400, [&](std::size_t i) {
                   throws_at_5(i);
                   return 0;
                 }),
                 std::bad_alloc);
    welv_common::TaskGroup group;
    group.run([] { throw std::runtime_error("task"); });
    EXPECT_THROW(group.wait(), std::runtime_error);
  });
  alarm(0);
}

// A process forked after the pool started has none of its threads: every loop and task group
// runs there on the calling thread, to the same results, and a watched loop's items see the
// caller's stop directly. The child reports by its exit status; the alarm ends a child that
// waits for ever.
TEST(Parallel, LoopsRunInAProcessForkedAfterThePoolStarted) {
  const auto item = [](std::size_t i) {
    double s = 0.0;
    for (std::size_t k = 1; k <= 50; ++k) s += std::sin(double(i * k)) / double(k);
    return s;
  };
  const std::vector<double> expected = welv_common::parallel_map(5000, item, 16);
  ASSERT_GT(welv_common::worker_count(), 1U) << "the pool must have been started";
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    alarm(60);
    int failures = 0;
    const auto check = [&](bool ok) { failures += ok ? 0 : 1; };
    check(welv_common::worker_count() == 1);
    check(welv_common::parallel_map(5000, item, 16) == expected);
    check(welv_common::parallel_map_stoppable(5000, item, 16) == expected);
    check(welv_common::run_with_workers(true, [&] {
            return welv_common::parallel_map(5000, item, 16);
          }) == expected);
    check(welv_common::run_with_workers(false, [&] { return 7; }) == 7);
    std::vector<double> watched(64, 0.0);
    welv_common::parallel_for_index_watched(watched.size(),
                                            [&](std::size_t i) { watched[i] = item(i); });
    check(std::equal(watched.begin(), watched.end(), expected.begin()));
    int side = 0;
    welv_common::TaskGroup group;
    group.run([&] { side = 1; });
    group.run([&] { side += 2; });
    group.wait();
    check(side == 3);
    g_checks = 0;
    g_after = 2;
    const welv_common::InterruptScope scope(&stop_after);
    std::atomic<int> stopped{0};
    welv_common::parallel_for_index_watched(3, [&](std::size_t) {
      while (!welv_common::interrupt_requested()) {
      }
      ++stopped;
    });
    check(stopped.load() == 3);
    std::_Exit(failures);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status)) << "the child was ended by signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 0) << "checks failed in the child";
}

// Memory that runs out says what was being built: an allocation that fails inside `building`
// takes its text, one that already says what it built (an inner step's) keeps its own.
// The unwind of a thread that exits (as the interpreter ends a thread while it shuts down) is
// told apart from a C++ exception inside a catch-all, which must pass it on: swallowed, the C
// library ends the process. Catching it by the runtime's own type bound a reference to no object.
TEST(ThreadExit, TheUnwindOfAnExitingThreadIsToldFromAnException) {
  struct Seen {
    bool exception_told = true;
    bool exit_told = false;
    bool ran_on = false;
  };
  Seen seen;
  pthread_t thread;
  auto body = [](void* p) -> void* {
    auto& s = *static_cast<Seen*>(p);
    try {
      throw std::runtime_error("an error of the engine");
    } catch (...) {
      s.exception_told = welv_common::handling_thread_exit();
    }
    try {
      pthread_exit(nullptr);
    } catch (...) {
      s.exit_told = welv_common::handling_thread_exit();
      throw;
    }
    s.ran_on = true;
    return nullptr;
  };
  ASSERT_EQ(pthread_create(&thread, nullptr, body, &seen), 0);
  ASSERT_EQ(pthread_join(thread, nullptr), 0);
  EXPECT_FALSE(seen.exception_told);
  EXPECT_TRUE(seen.exit_told);
  EXPECT_FALSE(seen.ran_on);
}

TEST(OutOfMemory, SaysWhatWasBeingBuilt) {
  using welv_common::OutOfMemory;
  using welv_common::out_of_memory_text;
  EXPECT_EQ(out_of_memory_text("a list", 0.0), "out of memory building a list");
  EXPECT_EQ(out_of_memory_text("a list", 9e5), "out of memory building a list");
  EXPECT_EQ(out_of_memory_text("a list", 2.5e8), "out of memory building a list, about 250 MB");
  EXPECT_EQ(out_of_memory_text("a list", 3.14e9), "out of memory building a list, about 3.1 GB");
  const auto outer = [] { return std::string("outer"); };
  const auto text_of = [&](auto&& f) {
    try {
      welv_common::building(outer, f);
    } catch (const std::bad_alloc& e) {
      return std::string(e.what());
    }
    return std::string("no throw");
  };
  EXPECT_EQ(text_of([] { throw std::bad_alloc(); }), "outer");
  EXPECT_EQ(text_of([] { throw OutOfMemory("inner"); }), "inner");
  EXPECT_EQ(welv_common::building(outer, [] { return 7; }), 7);
}

// The memory available is no more than an address-space limit leaves unmapped (nothing once the
// process has mapped past it), and what the system has free without one.
TEST(FreeMemory, AnAddressSpaceLimitCounts) {
  const auto free_now = welv_common::available_memory();
  ASSERT_TRUE(free_now.has_value());
  EXPECT_GT(*free_now, 0U);
  rlimit old{};
  ASSERT_EQ(getrlimit(RLIMIT_AS, &old), 0);
  std::uint64_t mapped_pages = 0;
  std::ifstream("/proc/self/statm") >> mapped_pages;
  const std::uint64_t mapped = mapped_pages * static_cast<std::uint64_t>(sysconf(_SC_PAGESIZE));
  const std::uint64_t room = std::uint64_t{256} << 20;
  for (const std::uint64_t cap : {mapped + room, mapped / 2}) {
    rlimit limited = old;
    limited.rlim_cur = cap;
    ASSERT_EQ(setrlimit(RLIMIT_AS, &limited), 0);
    const auto available = welv_common::available_memory();
    ASSERT_EQ(setrlimit(RLIMIT_AS, &old), 0);
    ASSERT_TRUE(available.has_value());
    if (cap > mapped) {
      // The few pages mapped since the count above are all that may differ.
      EXPECT_LE(*available, std::min(room, *free_now));
      EXPECT_GT(*available, std::min(room, *free_now) - (std::uint64_t{16} << 20));
    } else {
      EXPECT_EQ(*available, 0U);
    }
  }
}

// The room a memory cgroup leaves: its limit less its usage, where the inactive file pages (the
// cache the kernel takes back before the limit is enforced) do not count as used.
TEST(FreeMemory, CgroupRoom) {
  struct Row {
    const char* what;
    const char* limit;
    const char* usage;
    const char* stat;
    std::optional<std::uint64_t> room;
  };
  const Row rows[] = {
      {"version 2, no stat", "1073741824\n", "536870912\n", "", 536870912},
      {"no limit", "max\n", "536870912\n", "", std::nullopt},
      {"limit not read", "", "536870912\n", "", std::nullopt},
      {"usage not read", "1073741824\n", "", "", std::nullopt},
      {"not a count", "1073741824 kB\n", "5\n", "", std::nullopt},
      {"usage at the limit", "1000\n", "1000\n", "", 0},
      {"usage past the limit", "1000\n", "1200\n", "", 0},
      {"inactive file pages", "1000000\n", "800000\n", "anon 500000\nactive_file 100000\ninactive_file 300000\n",
       500000},
      {"version 1: the hierarchy's figure first", "1000000\n", "800000\n",
       "inactive_file 10\ntotal_active_file 7\ntotal_inactive_file 300000\n", 500000},
      {"more inactive than used", "1000\n", "800\n", "inactive_file 5000\n", 1000},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(welv_common::cgroup_room(row.limit, row.usage, row.stat), row.room) << row.what;
  }
}

// The memory cgroups that bound the process: on the version-2 hierarchy and the version-1 memory
// hierarchy, its own and those above it, up to what their mount shows.
TEST(FreeMemory, MemoryCgroupDirs) {
  const std::string v2 = "30 23 0:26 / /sys/fs/cgroup rw,nosuid shared:4 - cgroup2 cgroup2 rw,nsdelegate\n";
  const std::string v1 =
      "32 23 0:29 / /sys/fs/cgroup rw,relatime - tmpfs tmpfs rw,mode=755\n"
      "33 32 0:30 / /sys/fs/cgroup/cpu rw,relatime - cgroup cgroup rw,cpu\n"
      "36 32 0:33 / /sys/fs/cgroup/memory rw,relatime - cgroup cgroup rw,memory\n"
      "42 32 0:39 / /sys/fs/cgroup/unified rw,relatime - cgroup2 cgroup2 rw\n";
  // A container without its own cgroup namespace: the mount shows its cgroup as the root.
  const std::string docker =
      "700 690 0:33 /docker/abc /sys/fs/cgroup/memory ro,nosuid master:12 - cgroup cgroup rw,cpu,memory\n";
  struct Row {
    const char* what;
    std::string cgroups;
    std::string mountinfo;
    std::vector<std::string> dirs;
  };
  const Row rows[] = {
      {"version 2, own namespace", "0::/\n", v2, {"/sys/fs/cgroup"}},
      {"version 2, nested",
       "0::/user.slice/session-3.scope\n",
       v2,
       {"/sys/fs/cgroup/user.slice/session-3.scope", "/sys/fs/cgroup/user.slice", "/sys/fs/cgroup"}},
      {"version 1 beside an empty version 2",
       "8:pids:/\n4:memory:/api/b8e9\n1:cpu:/\n0::/\n",
       v1,
       {"/sys/fs/cgroup/memory/api/b8e9", "/sys/fs/cgroup/memory/api", "/sys/fs/cgroup/memory",
        "/sys/fs/cgroup/unified"}},
      {"version 1, mounted from the cgroup", "5:cpu,memory:/docker/abc\n", docker, {"/sys/fs/cgroup/memory"}},
      {"version 1, below the mount's root", "5:cpu,memory:/docker/abc/job\n", docker,
       {"/sys/fs/cgroup/memory/job", "/sys/fs/cgroup/memory"}},
      {"a mount that does not reach it", "5:cpu,memory:/docker/abcd\n", docker, {}},
      {"no memory controller", "4:cpu:/a\n", v1, {}},
      {"not mounted", "0::/a\n", "33 32 0:30 / /sys/fs/cgroup/cpu rw - cgroup cgroup rw,cpu\n", {}},
      {"outside the namespace", "0::/../../other\n", v2, {}},
      {"escaped mount point", "0::/a\n", "30 23 0:26 / /mnt/cg\\040two rw - cgroup2 none rw\n",
       {"/mnt/cg two/a", "/mnt/cg two"}},
      {"a path with a colon", "0::/a:b\n", v2, {"/sys/fs/cgroup/a:b", "/sys/fs/cgroup"}},
      {"nothing read", "", "", {}},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(welv_common::memory_cgroup_dirs(row.cgroups, row.mountinfo), row.dirs) << row.what;
  }
}
