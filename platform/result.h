// The result of an operation of the program's own layers: a value, or the reason there is none
// as a kind the caller can act on and a text for the user or a log.
#pragma once

#include <string>
#include <utility>
#include <variant>

namespace platform {

enum class ErrorKind {
    failed,    // the operation could not be carried out (no resources, no worker, no input)
    timedOut,  // the time limit ran out, or the caller's front end asked for a stop
};

struct Error {
    ErrorKind kind = ErrorKind::failed;
    std::string text;
};

// `E`: the error type; a layer with its own kinds of failure (the HTTP engine's) names its own.
template <typename T, typename E = Error>
class Result {
  public:
    Result(T value) : state_(std::in_place_index<0>, std::move(value)) {}
    Result(E error) : state_(std::in_place_index<1>, std::move(error)) {}

    bool ok() const { return state_.index() == 0; }
    explicit operator bool() const { return ok(); }

    // Only when ok().
    T& value() & { return std::get<0>(state_); }
    const T& value() const& { return std::get<0>(state_); }
    T&& value() && { return std::get<0>(std::move(state_)); }
    // Only when !ok().
    const E& error() const { return std::get<1>(state_); }

    T valueOr(T fallback) const& { return ok() ? value() : std::move(fallback); }

  private:
    std::variant<T, E> state_;
};

}  // namespace platform
