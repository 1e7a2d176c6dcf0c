// The worker crew: each task of a round runs once, round after round on the
// same threads, and a crew without helpers leaves all of it to the caller.
#include "platform/threads.h"

#include <gtest/gtest.h>

#include <atomic>
#include <vector>

TEST(WorkerCrew, RunsEveryTaskOnceInEveryRound)
{
    struct Case {
        int helpers, count;
    };
    for (const Case c : {Case{0, 5}, Case{3, 1}, Case{3, 0}, Case{3, 40}, Case{7, 3}}) {
        TWorkerCrew crew(c.helpers);
        EXPECT_EQ(crew.helpers(), c.helpers);
        for (int round = 0; round < 50; ++round) {
            std::vector<std::atomic<int>> runs(size_t(c.count));
            crew.Run(c.count, [&](int k) { runs[size_t(k)].fetch_add(1); });
            for (int k = 0; k < c.count; ++k)
                ASSERT_EQ(runs[size_t(k)].load(), 1)
                    << c.helpers << " helpers, " << c.count << " tasks, round " << round << ", task " << k;
        }
    }
}
