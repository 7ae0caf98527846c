#pragma once
// Unbounded FIFO handing values from producer threads to consumers that block
// until a value arrives or the queue is stopped. Values queued before stop are
// still delivered; a consumer learns to end only when the queue is stopped and
// empty.
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>

namespace zl::abap::util {

template <typename T> class ThreadSafeQueue {
public:
    ThreadSafeQueue() = default;
    ThreadSafeQueue(const ThreadSafeQueue&) = delete;
    ThreadSafeQueue& operator=(const ThreadSafeQueue&) = delete;

    // The owner must make sure no consumer is still waiting when the queue dies.
    ~ThreadSafeQueue()
    {
        clear();
        stop();
    }

    // Also appends after stop.
    void push(T&& value)
    {
        {
            std::lock_guard lock(mutex_);
            values_.push_back(std::move(value));
        }
        ready_.notify_one();
    }

    // The oldest value; empty once the queue is stopped and drained.
    std::optional<T> waitAndPop()
    {
        std::unique_lock lock(mutex_);
        ++waiting_;
        ready_.wait(lock, [this] { return !values_.empty() || stopped_; });
        --waiting_;
        return takeFront();
    }

    // The oldest value, or empty at once when there is none.
    std::optional<T> tryPop()
    {
        std::lock_guard lock(mutex_);
        return takeFront();
    }

    // Drops every queued value; waiting consumers stay asleep.
    void clear()
    {
        std::lock_guard lock(mutex_);
        values_.clear();
    }

    // Wakes every waiting consumer; irreversible.
    void stop()
    {
        {
            std::lock_guard lock(mutex_);
            stopped_ = true;
        }
        ready_.notify_all();
    }

    // Consumers blocked in waitAndPop (for tests and diagnostics).
    std::size_t waitingConsumers() const
    {
        std::lock_guard lock(mutex_);
        return waiting_;
    }

private:
    // Requires the mutex.
    std::optional<T> takeFront()
    {
        if (values_.empty())
            return std::nullopt;
        std::optional<T> value(std::move(values_.front()));
        values_.pop_front();
        return value;
    }

    mutable std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<T> values_;
    std::size_t waiting_ = 0;
    bool stopped_ = false;
};

} // namespace zl::abap::util
