#include <gtest/gtest.h>

#include <algorithm>
#include <thread>
#include <vector>

#include "Korrin/SpinBarrier.h"

namespace {

// Every round each thread writes its own slot, waits, checks that every slot holds this round (what the
// others wrote before their wait is visible after ours), and waits again before the next round writes.
// A barrier that let a thread through early, or did not reset between rounds, fails the check or hangs;
// ThreadSanitizer sees a missing ordering as a race on the plain slots. Every 50th round one thread comes
// late, after the others have given up spinning and sleep; in the team larger than the machine threads
// lose their cores while the others wait.
TEST(SpinBarrier, EveryRoundSeesAllWritesOfTheRoundForAnyTeamSize) {
  const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
  for (const unsigned threads : {1u, 2u, 5u, std::min(2 * cores + 1, 33u)}) {
    SCOPED_TRACE(threads);
    constexpr int Rounds = 300;
    Korrin::SpinBarrier barrier;
    std::vector<int> slots(threads, -1);
    std::vector<int> failures(threads, 0);
    std::vector<std::thread> team;
    for (unsigned t = 0; t < threads; ++t)
      team.emplace_back([&, t] {
        for (int round = 0; round < Rounds; ++round) {
          if (t == 0 && round % 50 == 0) std::this_thread::sleep_for(4 * Korrin::SpinBarrier::SpinTime);
          slots[t] = round;
          barrier.wait(threads);
          for (unsigned u = 0; u < threads; ++u)
            if (slots[u] != round) ++failures[t];
          barrier.wait(threads);
        }
      });
    for (std::thread& thread : team) thread.join();
    for (unsigned t = 0; t < threads; ++t) EXPECT_EQ(failures[t], 0) << "thread " << t;
    EXPECT_EQ(std::count(slots.begin(), slots.end(), Rounds - 1), static_cast<long>(threads));
  }
}

}  // namespace
