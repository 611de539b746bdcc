#pragma once
// The one way quarn-cli waits for work (run, doctor): the work runs as exactly one task on its own
// thread while the calling thread blocks on a semaphore with no time limit, serving nothing else.
// The task leaves its result in a shared cell and signals as its last step; the caller reads the cell
// only after the wait. An exception of the task is carried over and rethrown to the caller.
#include <exception>
#include <optional>
#include <semaphore>
#include <thread>
#include <type_traits>
#include <utility>

namespace quarn::cli {

template <class Work>
auto runAndWait(Work&& work) -> std::invoke_result_t<Work&> {
    using Result = std::invoke_result_t<Work&>;
    std::counting_semaphore<> done(0);
    std::exception_ptr error;
    std::conditional_t<std::is_void_v<Result>, bool, std::optional<Result>> cell{};
    std::thread task([&] {
        try {
            if constexpr (std::is_void_v<Result>)
                work();
            else
                cell.emplace(work());
        } catch (...) {
            error = std::current_exception();
        }
        done.release();
    });
    done.acquire();
    task.join();
    if (error) std::rethrow_exception(error);
    if constexpr (!std::is_void_v<Result>) return std::move(*cell);
}

}  // namespace quarn::cli
