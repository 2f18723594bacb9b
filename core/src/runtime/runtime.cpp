/*
 * Runs tasks on an elastic thread pool. Runtime forwards submitted jobs to Pool, which queues them
 * and starts a thread whenever queued jobs outnumber idle threads. TaskCore holds each task's
 * finished flag under its own mutex, wakes callers blocked in wait, and pushes a key into every
 * registered CompletionSignal. Threads that time out while idle move themselves to an exited list
 * that the next submit joins.
 */
#include "corvanite/runtime/runtime.hpp"

#include <cassert>
#include <system_error>
#include <thread>
#include <unordered_map>

namespace corvanite {

namespace {

std::string join_error_text(std::uint64_t task_id, JoinFailure failure) {
    const char* what = failure == JoinFailure::panicked ? " panicked" : " was cancelled";
    return "task " + std::to_string(task_id) + what;
}

// Real time: steady_clock and real waits.
class SystemClock final : public Clock {
public:
    time_point now() override { return std::chrono::steady_clock::now(); }

    // The predicate never holds, so the wait ends only when `length` passes or a stop is
    // requested. The result is true when the full length passed without a stop.
    bool sleep_for(duration length, const std::stop_token& stop) override {
        std::mutex mutex;
        std::condition_variable_any cv;
        std::unique_lock lock(mutex);
        cv.wait_for(lock, stop, length, [] { return false; });
        return !stop.stop_requested();
    }
};

std::shared_ptr<Clock> make_system_clock() { return std::make_shared<SystemClock>(); }

}  // namespace

Error join_error(std::uint64_t task_id, JoinFailure failure) {
    return Error::message(join_error_text(task_id, failure));
}

namespace detail {

// The key is queued under the lock, and the notify happens after the lock is released.
void CompletionSignal::push(std::size_t key) {
    {
        std::lock_guard lock(mutex_);
        keys_.push_back(key);
    }
    cv_.notify_all();
}

// A token without a source is never stopped: the wait ends with a key.
std::size_t CompletionSignal::pop() { return *pop(std::stop_token()); }

std::optional<std::size_t> CompletionSignal::pop(const std::stop_token& stop) {
    std::unique_lock lock(mutex_);
    // The wait returns false only when a stop is requested before any key is queued. Keys come out
    // in the order they were pushed.
    if (!cv_.wait(lock, stop, [&] { return !keys_.empty(); })) return std::nullopt;
    const std::size_t key = keys_.front();
    keys_.pop_front();
    return key;
}

bool TaskCore::finished() const {
    std::lock_guard lock(mutex_);
    return finished_;
}

void TaskCore::wait() const {
    std::unique_lock lock(mutex_);
    cv_.wait(lock, [&] { return finished_; });
}

bool TaskCore::wait_for(Clock::duration timeout) const {
    std::unique_lock lock(mutex_);
    return cv_.wait_for(lock, timeout, [&] { return finished_; });
}

// The finished check and the listener registration share the lock that finish() takes. A signal
// registered just before finishing is therefore pushed by finish(), and one registered after is
// pushed here, so no key is lost.
void TaskCore::notify_on_finish(std::shared_ptr<CompletionSignal> signal, std::size_t key) {
    {
        std::lock_guard lock(mutex_);
        if (!finished_) {
            listeners_.emplace_back(std::move(signal), key);
            return;
        }
    }
    signal->push(key);
}

// `store` runs under the lock, so a waiter that sees finished_ also sees the stored result.
// Listeners are pushed outside the lock, because a signal takes its own mutex.
void TaskCore::finish(const std::function<void()>& store) {
    std::vector<std::pair<std::shared_ptr<CompletionSignal>, std::size_t>> listeners;
    {
        std::lock_guard lock(mutex_);
        store();
        finished_ = true;
        listeners.swap(listeners_);
    }
    cv_.notify_all();
    for (auto& [signal, key] : listeners) signal->push(key);
}

// The elastic pool: a thread is started whenever the queue holds more jobs than there are
// idle threads; a thread idle for `idle_timeout` leaves.
class Pool {
public:
    explicit Pool(std::chrono::milliseconds idle_timeout) : idle_timeout_(idle_timeout) {}

    ~Pool() {
        std::deque<std::unique_ptr<Job>> dropped;
        std::unordered_map<std::thread::id, std::thread> threads;
        std::vector<std::thread> exited;
        {
            std::lock_guard lock(mutex_);
            // A pool thread destroying the pool would wait to join itself.
            assert(threads_.find(std::this_thread::get_id()) == threads_.end());
            stopping_ = true;
            // Queued jobs, thread handles and exited threads are all swapped out under the lock
            // and torn down after it. Threads still running a job finish it, then find the queue
            // empty with stopping_ set and return.
            dropped.swap(queue_);
            threads.swap(threads_);
            exited.swap(exited_);
        }
        work_cv_.notify_all();
        dropped.clear();
        for (auto& [id, thread] : threads) thread.join();
        for (auto& thread : exited) thread.join();
    }

    void submit(std::unique_ptr<Job> job) {
        std::vector<std::thread> exited;
        std::unique_lock lock(mutex_);
        if (stopping_) {
            lock.unlock();
            job.reset();  // dropped: its task ends as cancelled
            return;
        }
        queue_.push_back(std::move(job));
        exited.swap(exited_);
        // Example: with two idle threads, a third queued job starts a new thread.
        if (queue_.size() > idle_) start_thread_locked();
        lock.unlock();
        work_cv_.notify_one();
        // Threads that left since the last submit are joined here, outside the lock.
        for (auto& thread : exited) thread.join();
    }

    std::size_t thread_count() const {
        std::lock_guard lock(mutex_);
        return threads_.size();
    }

    std::size_t idle_count() const {
        std::lock_guard lock(mutex_);
        return idle_;
    }

private:
    void start_thread_locked() {
        try {
            // std::thread reports a failed start by throwing std::system_error, which the handler
            // below catches.
            std::thread thread([this] { work(); });
            const auto id = thread.get_id();
            threads_.emplace(id, std::move(thread));
        } catch (const std::system_error&) {
            // No thread to be had: an existing one takes the job when it is free; with none
            // at all the job is dropped rather than left waiting for ever.
            if (threads_.empty()) queue_.pop_back();
        }
    }

    void work() {
        std::unique_lock lock(mutex_);
        for (;;) {
            if (!wait_for_job(lock)) break;
            std::unique_ptr<Job> job = std::move(queue_.front());
            queue_.pop_front();
            lock.unlock();
            // The job runs, and is destroyed, without the pool lock held, so it may submit more
            // jobs.
            job->run();
            job.reset();
            lock.lock();
        }
        leave_locked();
    }

    // True when a job is queued; false when this thread should leave.
    bool wait_for_job(std::unique_lock<std::mutex>& lock) {
        // The deadline is fixed once per wait, so spurious wakeups do not extend a thread's idle
        // period.
        const auto deadline = std::chrono::steady_clock::now() + idle_timeout_;
        while (queue_.empty()) {
            if (stopping_) return false;
            // idle_ counts only threads that are blocked here, and submit reads it to decide
            // whether to start a thread.
            ++idle_;
            const auto status = work_cv_.wait_until(lock, deadline);
            --idle_;
            // A timeout that races with a newly queued job keeps the thread, so it takes the job.
            if (status == std::cv_status::timeout && queue_.empty()) return false;
        }
        return true;
    }

    void leave_locked() {
        const auto it = threads_.find(std::this_thread::get_id());
        if (it == threads_.end()) return;  // the destructor took it over and joins it
        exited_.push_back(std::move(it->second));
        threads_.erase(it);
    }

    const std::chrono::milliseconds idle_timeout_;
    mutable std::mutex mutex_;
    std::condition_variable work_cv_;
    std::deque<std::unique_ptr<Job>> queue_;
    std::unordered_map<std::thread::id, std::thread> threads_;
    std::vector<std::thread> exited_;  // threads that left, joined by the next submit
    std::size_t idle_ = 0;
    bool stopping_ = false;
};

}  // namespace detail

Runtime::Runtime() : Runtime(Options{}) {}

// A null clock in the options falls back to steady_clock and real sleeps.
Runtime::Runtime(Options options)
    : clock_(options.clock ? std::move(options.clock) : make_system_clock()),
      pool_(std::make_unique<detail::Pool>(options.idle_timeout)) {}

Runtime::~Runtime() = default;

bool Runtime::sleep_for(Clock::duration length, const std::stop_token& stop) { return clock_->sleep_for(length, stop); }

std::size_t Runtime::thread_count() const { return pool_->thread_count(); }

std::size_t Runtime::idle_thread_count() const { return pool_->idle_count(); }

// Relaxed ordering is enough, because each id only has to differ from the others. Each call
// returns the value after its own increment.
std::uint64_t Runtime::next_task_id() { return last_task_id_.fetch_add(1, std::memory_order_relaxed) + 1; }

void Runtime::submit(std::unique_ptr<detail::Job> job) { pool_->submit(std::move(job)); }

}  // namespace corvanite
