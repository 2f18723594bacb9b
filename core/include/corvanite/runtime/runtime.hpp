#pragma once
// The program's one run time: tasks, blocking jobs, interruptible sleeps, joining.
//
// It is built on threads, not coroutines. Every I/O facility of this program blocks (libcurl
// easy handles, file I/O, GTK dialogs waited on from workers), so each await of a coroutine
// design would still end in a blocked thread. Here a task is a job on an elastic thread pool
// and awaiting it is blocking on its completion. The pool starts a new thread whenever a job
// finds no idle one, so a task that waits for other tasks never starves them; threads that
// stay idle for a while exit.
//
// One Runtime is owned by the application and passed by reference; there is no global one.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "corvanite/result.hpp"

namespace corvanite {

// How a task can end without a result of its own.
enum class JoinFailure {
    panicked,   // the job threw
    cancelled,  // the job was dropped before it ran (the run time was shutting down)
};

// The run time's own description of such an end, e.g. "task 7 panicked".
Error join_error(std::uint64_t task_id, JoinFailure failure);

// Time as the run time sees it. Tests substitute a clock whose waits pass at once.
class Clock {
public:
    using duration = std::chrono::steady_clock::duration;
    using time_point = std::chrono::steady_clock::time_point;

    virtual ~Clock() = default;
    virtual time_point now() = 0;
    // Waits `length` unless `stop` is requested first; true when the whole wait passed.
    virtual bool sleep_for(duration length, const std::stop_token& stop) = 0;
};

namespace detail {

// Something a finished task tells: a key is pushed once per finished task, in finishing order.
class CompletionSignal {
public:
    void push(std::size_t key);
    // Waits for the next key.
    std::size_t pop();
    // Waits for the next key; none once `stop` is requested while there is none.
    std::optional<std::size_t> pop(const std::stop_token& stop);

private:
    std::mutex mutex_;
    std::condition_variable_any cv_;
    std::deque<std::size_t> keys_;
};

class TaskCore {
public:
    explicit TaskCore(std::uint64_t id) : id_(id) {}
    std::uint64_t id() const { return id_; }
    bool finished() const;
    void wait() const;
    bool wait_for(Clock::duration timeout) const;
    // `signal` gets `key` when the task finishes (at once when it already has).
    void notify_on_finish(std::shared_ptr<CompletionSignal> signal, std::size_t key);

protected:
    // Marks the task finished while `store` runs under the lock, then tells the listeners.
    void finish(const std::function<void()>& store);

private:
    const std::uint64_t id_;
    mutable std::mutex mutex_;
    mutable std::condition_variable cv_;
    bool finished_ = false;
    std::vector<std::pair<std::shared_ptr<CompletionSignal>, std::size_t>> listeners_;
};

template <class T>
class TaskState : public TaskCore {
public:
    using TaskCore::TaskCore;
    void set(Result<T> result) {
        finish([&] { result_.emplace(std::move(result)); });
    }
    void fail(JoinFailure failure) { set(join_error(id(), failure)); }
    Result<T> take() {
        wait();
        return std::move(*result_);
    }

private:
    std::optional<Result<T>> result_;
};

// The value type of a task whose job returns R: Result<X> gives X, anything else itself.
template <class R>
struct job_value {
    using type = R;
};
template <class X>
struct job_value<Result<X>> {
    using type = X;
};
template <class F>
using job_value_t = typename job_value<std::invoke_result_t<std::decay_t<F>&>>::type;

// One unit of work on the pool. Destroyed without having run, it counts as dropped.
class Job {
public:
    virtual ~Job() = default;
    virtual void run() = 0;
};

template <class F, class T>
class TaskJob final : public Job {
public:
    TaskJob(F job, std::shared_ptr<TaskState<T>> state) : job_(std::move(job)), state_(std::move(state)) {}
    ~TaskJob() override {
        if (!ran_) state_->fail(JoinFailure::cancelled);
    }
    void run() override {
        ran_ = true;
        try {
            if constexpr (std::is_void_v<std::invoke_result_t<F&>>) {
                job_();
                state_->set(Result<void>());
            } else {
                state_->set(job_());
            }
        } catch (...) {
            state_->fail(JoinFailure::panicked);
        }
    }

private:
    F job_;
    std::shared_ptr<TaskState<T>> state_;
    bool ran_ = false;
};

class Pool;

}  // namespace detail

// Handle of a running task. Dropping it does not stop the task; its result is then lost.
template <class T>
class Task {
public:
    Task() = default;
    bool valid() const { return state_ != nullptr; }
    std::uint64_t id() const { return state_->id(); }
    bool finished() const { return state_->finished(); }
    // True when the task finished within `timeout`.
    bool wait_for(Clock::duration timeout) const { return state_->wait_for(timeout); }
    // Waits for the end and takes the result (once): the job's own, or the run time's error
    // when the job threw or was dropped.
    Result<T> join() {
        auto state = std::move(state_);
        return state->take();
    }

private:
    friend class Runtime;
    template <class>
    friend class TaskSet;
    template <class... Ts>
    friend std::size_t wait_any(const Task<Ts>&... tasks);
    explicit Task(std::shared_ptr<detail::TaskState<T>> state) : state_(std::move(state)) {}
    std::shared_ptr<detail::TaskState<T>> state_;
};

class Runtime {
public:
    struct Options {
        std::chrono::milliseconds idle_timeout{10'000};  // how long an idle thread stays
        std::shared_ptr<Clock> clock;                    // none: real time
    };

    Runtime();
    explicit Runtime(Options options);
    // Drops the jobs that have not started and waits for the running ones. Must not run on
    // one of the run time's own threads.
    ~Runtime();
    Runtime(const Runtime&) = delete;
    Runtime& operator=(const Runtime&) = delete;

    // Starts `job` on the pool at once; the handle may be dropped (fire and forget).
    template <class F>
    Task<detail::job_value_t<F>> spawn(F&& job) {
        using T = detail::job_value_t<F>;
        auto state = std::make_shared<detail::TaskState<T>>(next_task_id());
        submit(std::make_unique<detail::TaskJob<std::decay_t<F>, T>>(std::forward<F>(job), state));
        return Task<T>(std::move(state));
    }

    // Runs `job` on the pool and waits for its result.
    template <class F>
    Result<detail::job_value_t<F>> run_blocking(F&& job) {
        return spawn(std::forward<F>(job)).join();
    }

    // Sleeps on the run time's clock; false when `stop` cut the sleep short.
    bool sleep_for(Clock::duration length, const std::stop_token& stop = {});
    Clock& clock() { return *clock_; }
    const std::shared_ptr<Clock>& shared_clock() const { return clock_; }

    // Threads alive and idle threads, for tests and diagnostics.
    std::size_t thread_count() const;
    std::size_t idle_thread_count() const;

private:
    std::uint64_t next_task_id();
    void submit(std::unique_ptr<detail::Job> job);

    std::shared_ptr<Clock> clock_;
    std::atomic<std::uint64_t> last_task_id_{0};
    std::unique_ptr<detail::Pool> pool_;
};

// Tasks of one kind whose results are taken in the order in which they finish.
template <class T>
class TaskSet {
public:
    explicit TaskSet(Runtime& runtime) : runtime_(runtime) {}

    // Starts `job`; its key is the number of jobs started before it in this set.
    template <class F>
    std::size_t spawn(F&& job) {
        static_assert(std::is_same_v<detail::job_value_t<F>, T>);
        const std::size_t key = tasks_.size();
        tasks_.push_back(runtime_.spawn(std::forward<F>(job)));
        tasks_.back().state_->notify_on_finish(signal_, key);
        ++outstanding_;
        return key;
    }

    // Tasks started whose results were not taken yet.
    std::size_t outstanding() const { return outstanding_; }

    // Waits for the next task to finish and takes its key and result; none when no task is
    // outstanding.
    std::optional<std::pair<std::size_t, Result<T>>> next() {
        if (outstanding_ == 0) return std::nullopt;
        const std::size_t key = signal_->pop();
        --outstanding_;
        return std::pair<std::size_t, Result<T>>(key, tasks_[key].join());
    }

    // As next(), but gives up (none, the tasks still outstanding) once `stop` is requested while
    // no task has finished.
    std::optional<std::pair<std::size_t, Result<T>>> next(const std::stop_token& stop) {
        if (outstanding_ == 0) return std::nullopt;
        const std::optional<std::size_t> key = signal_->pop(stop);
        if (!key) return std::nullopt;
        --outstanding_;
        return std::pair<std::size_t, Result<T>>(*key, tasks_[*key].join());
    }

    // Destroying the set drops the handles: outstanding tasks run on, their results are lost.

private:
    Runtime& runtime_;
    std::shared_ptr<detail::CompletionSignal> signal_ = std::make_shared<detail::CompletionSignal>();
    std::vector<Task<T>> tasks_;
    std::size_t outstanding_ = 0;
};

// Waits until one of the tasks has finished; gives the position of one that has.
template <class... Ts>
std::size_t wait_any(const Task<Ts>&... tasks) {
    static_assert(sizeof...(Ts) > 0);
    auto signal = std::make_shared<detail::CompletionSignal>();
    std::size_t key = 0;
    (tasks.state_->notify_on_finish(signal, key++), ...);
    return signal->pop();
}

// Waits for every task and takes their results, in the order given.
template <class T>
std::vector<Result<T>> join_all(std::vector<Task<T>> tasks) {
    std::vector<Result<T>> results;
    results.reserve(tasks.size());
    for (auto& task : tasks) results.push_back(task.join());
    return results;
}

}  // namespace corvanite
