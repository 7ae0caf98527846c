/*
 * Exercises blocking, stopping and draining of the queue with real threads. Tests that need a
 * sleeping consumer watch waitingConsumers first, so that the push, clear or stop that follows
 * meets a blocked thread and not one still starting. The last test runs two consumers against one
 * producer and checks that no value is lost, doubled or out of order.
 */
#include "ThreadSafeQueue.h"

#include <future>
#include <gtest/gtest.h>
#include <memory>
#include <thread>
#include <vector>

using zl::abap::util::ThreadSafeQueue;

namespace {
// Starts a consumer and returns once it is blocked inside waitAndPop.
template <typename T> std::future<std::optional<T>> blockedConsumer(ThreadSafeQueue<T>& queue)
{
    // The async policy is required: a deferred task would not run before get(), and the loop below
    // would never end.
    auto result = std::async(std::launch::async, [&queue] { return queue.waitAndPop(); });
    while (queue.waitingConsumers() == 0)
        std::this_thread::yield();
    return result;
}
} // namespace

TEST(ThreadSafeQueue, BlockedConsumerGetsALaterPush)
{
    ThreadSafeQueue<std::unique_ptr<int>> queue;
    auto consumer = blockedConsumer(queue);
    queue.push(std::make_unique<int>(7));
    const auto value = consumer.get();
    ASSERT_TRUE(value && *value);
    EXPECT_EQ(**value, 7);
}

TEST(ThreadSafeQueue, StopWakesEveryBlockedConsumer)
{
    ThreadSafeQueue<int> queue;
    auto first = blockedConsumer(queue);
    // blockedConsumer waits only for a count above zero, which the first consumer already
    // satisfies, so the second is awaited by hand.
    auto second = std::async(std::launch::async, [&queue] { return queue.waitAndPop(); });
    while (queue.waitingConsumers() < 2)
        std::this_thread::yield();
    queue.stop();
    EXPECT_EQ(first.get(), std::nullopt);
    EXPECT_EQ(second.get(), std::nullopt);
}

TEST(ThreadSafeQueue, ClearThenStopReleasesABlockedConsumerEmptyHanded)
{
    ThreadSafeQueue<int> queue;
    auto consumer = blockedConsumer(queue);
    queue.clear();
    queue.stop();
    EXPECT_EQ(consumer.get(), std::nullopt);
}

TEST(ThreadSafeQueue, DrainsInOrderAfterStop)
{
    ThreadSafeQueue<int> queue;
    queue.push(1);
    queue.push(2);
    queue.stop();
    // Stopping ends the waiting, not the queue: this value must still come out, after the older
    // two.
    queue.push(3);
    EXPECT_EQ(queue.waitAndPop(), 1);
    EXPECT_EQ(queue.tryPop(), 2);
    EXPECT_EQ(queue.waitAndPop(), 3);
    EXPECT_EQ(queue.waitAndPop(), std::nullopt);
    EXPECT_EQ(queue.waitAndPop(), std::nullopt);
}

TEST(ThreadSafeQueue, TryPopNeverBlocks)
{
    ThreadSafeQueue<int> queue;
    EXPECT_EQ(queue.tryPop(), std::nullopt);
    queue.push(4);
    EXPECT_EQ(queue.tryPop(), 4);
    EXPECT_EQ(queue.tryPop(), std::nullopt);
}

TEST(ThreadSafeQueue, EveryValueReachesExactlyOneConsumerInOrder)
{
    constexpr int kValues = 20000;
    ThreadSafeQueue<int> queue;
    std::vector<int> taken[2];
    std::thread consumers[2];
    for (int c = 0; c < 2; ++c)
        consumers[c] = std::thread([&, c] {
            while (auto value = queue.waitAndPop())
                taken[c].push_back(*value);
        });
    std::thread producer([&] {
        // push takes an rvalue, so int(i) makes a temporary from the loop variable.
        for (int i = 0; i < kValues; ++i)
            queue.push(int(i));
        queue.stop();
    });
    producer.join();
    for (auto& consumer : consumers)
        consumer.join();
    EXPECT_EQ(taken[0].size() + taken[1].size(), std::size_t(kValues));
    // How the values split between the consumers is left open, but each share must ascend.
    for (const auto& values : taken)
        EXPECT_TRUE(std::is_sorted(values.begin(), values.end()));
    std::vector<int> all(taken[0]);
    all.insert(all.end(), taken[1].begin(), taken[1].end());
    std::sort(all.begin(), all.end());
    for (int i = 0; i < kValues; ++i)
        ASSERT_EQ(all[std::size_t(i)], i);
}
