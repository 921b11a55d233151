#pragma once
// A barrier for the threads of one parallel region that spins before it sleeps, for the short steps of a
// sweep.
//
//   Korrin::SpinBarrier barrier;
//   #pragma omp parallel
//   for (step ...) { ... this thread's share of the step ...; barrier.wait(omp_get_num_threads()); }
//
// An OpenMP barrier (or the join of a loop) under OMP_WAIT_POLICY=passive puts every waiting thread to
// sleep in the kernel at once and wakes it again: some ten microseconds per step, as long as a step of a
// colour class takes on eight threads. This barrier spins first, for at most `SpinTime`, which covers the
// waits of balanced steps on a quiet machine, and only then sleeps: on an oversubscribed machine the thread
// everyone waits for may have lost its core for milliseconds, and spinning longer would keep it from
// getting one back.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

namespace Korrin {

/// A reusable barrier for a fixed team: `wait(threads)` returns once `threads` callers have reached it in
/// this round. Everything a thread wrote before its `wait` is visible to every thread after theirs.
/// Cost: one atomic increment per thread and round, then a read-only spin on one shared word; a thread
/// still waiting after `SpinTime` sleeps on a condition variable, which the last arrival then notifies.
/// Threads: all callers of one round pass the same `threads`; rounds follow each other without reset.
class SpinBarrier {
 public:
  /// How long a waiting thread spins before it sleeps. Measured on the V-cycles of 16³ hexahedra at 8
  /// threads, median of five runs, on 15 cores: quiet 0.145 / 0.098 / 0.043 / 0.043 s spinning 0 / 50 /
  /// 200 / 1000 µs (0.226 s with one OpenMP loop per colour class); beside 15 busy processes 0.37 / 0.50 /
  /// 0.24 / 0.60 s (0.64 s).
  static constexpr std::chrono::microseconds SpinTime{200};

  void wait(unsigned threads) {
    if (threads <= 1) return;
    const unsigned round = _round.load(std::memory_order_relaxed);
    if (_arrived.fetch_add(1, std::memory_order_acq_rel) + 1 == threads) {
      // The last one in: reset the count for the next round before the others may start it.
      _arrived.store(0, std::memory_order_relaxed);
      _round.store(round + 1);
      if (_sleepers.load() > 0) {
        // A sleeper counted itself before it checked the round: it either saw the new round or is
        // waiting (or about to, holding the mutex) for this notice.
        { const std::lock_guard<std::mutex> lock(_mutex); }
        _woken.notify_all();
      }
      return;
    }
    if (_spin(round)) return;
    std::unique_lock<std::mutex> lock(_mutex);
    _sleepers.fetch_add(1);
    while (_round.load() == round) _woken.wait(lock);
    _sleepers.fetch_sub(1);
  }

 private:
  // Spins until the round passes (true) or `SpinTime` is over (false); the clock is read every few checks.
  bool _spin(unsigned round) const {
    const auto end = std::chrono::steady_clock::now() + SpinTime;
    for (;;) {
      for (int check = 0; check < 16; ++check) {
        if (_round.load(std::memory_order_acquire) != round) return true;
        _pause();
      }
      if (std::chrono::steady_clock::now() >= end) return false;
    }
  }
  static void _pause() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
  }

  // Apart, so that the spinning readers of the round do not share a cache line with the arrivals.
  alignas(64) std::atomic<unsigned> _arrived{0};
  alignas(64) std::atomic<unsigned> _round{0};
  std::atomic<unsigned> _sleepers{0};
  std::mutex _mutex;
  std::condition_variable _woken;
};

}  // namespace Korrin
