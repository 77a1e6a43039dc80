#pragma once

#include <concepts>
#include <cstddef>
#include <functional>
#include <new>
#include <type_traits>
#include <utility>

namespace Platform {

// A job for an executor: a move-only callable with room for a few pointers
// inside, so that the executor's common jobs (a task to resume, a shared
// handler and the vector of its chunk) are posted without an allocation of
// their own.
class Job {
public:
    Job() noexcept = default;

    template <class F, class Stored = std::decay_t<F>>
    requires(!std::same_as<Stored, Job> && std::invocable<Stored&>)
        Job(F&& callable) {  // NOLINT(google-explicit-constructor): any callable is a job
        if constexpr (fitsInside<Stored>) {
            ::new (static_cast<void*>(storage_)) Stored(std::forward<F>(callable));
            ops_ = &insideOps<Stored>;
        } else {
            ::new (static_cast<void*>(storage_)) Stored*(new Stored(std::forward<F>(callable)));
            ops_ = &outsideOps<Stored>;
        }
    }

    Job(Job&& other) noexcept { takeFrom(other); }
    Job& operator=(Job&& other) noexcept {
        if (this != &other) {
            reset();
            takeFrom(other);
        }
        return *this;
    }
    Job(const Job&) = delete;
    Job& operator=(const Job&) = delete;
    ~Job() { reset(); }

    explicit operator bool() const noexcept { return ops_ != nullptr; }

    void operator()() {
        if (!ops_) throw std::bad_function_call();
        ops_->call(storage_);
    }

private:
    struct Ops {
        void (*call)(void* storage);
        void (*move)(void* from, void* to) noexcept;  // leaves `from` destroyed
        void (*destroy)(void* storage) noexcept;
    };

    // Six: a shared pointer and a vector, with room to spare; a Job takes
    // the same 64 bytes with five.
    static constexpr std::size_t insideSize = 6 * sizeof(void*);

    template <class Stored>
    static constexpr bool fitsInside =
        sizeof(Stored) <= insideSize &&
        alignof(Stored) <= alignof(std::max_align_t) && std::is_nothrow_move_constructible_v<Stored>;

    template <class Stored>
    static Stored& inside(void* storage) {
        return *std::launder(static_cast<Stored*>(storage));
    }

    template <class Stored>
    static constexpr Ops insideOps{
        [](void* storage) { inside<Stored>(storage)(); },
        [](void* from, void* to) noexcept {
            ::new (to) Stored(std::move(inside<Stored>(from)));
            inside<Stored>(from).~Stored();
        },
        [](void* storage) noexcept { inside<Stored>(storage).~Stored(); },
    };

    template <class Stored>
    static constexpr Ops outsideOps{
        [](void* storage) { (*inside<Stored*>(storage))(); },
        [](void* from, void* to) noexcept { ::new (to) Stored*(inside<Stored*>(from)); },
        [](void* storage) noexcept { delete inside<Stored*>(storage); },
    };

    void takeFrom(Job& other) noexcept {
        if (!other.ops_) return;
        other.ops_->move(other.storage_, storage_);
        ops_ = std::exchange(other.ops_, nullptr);
    }
    void reset() noexcept {
        if (ops_) std::exchange(ops_, nullptr)->destroy(storage_);
    }

    alignas(std::max_align_t) unsigned char storage_[insideSize];
    const Ops* ops_ = nullptr;
};

}  // namespace Platform
