// A value or an error value: what an operation returns when it can fail on user input.
#pragma once

#include <utility>
#include <variant>

#include "core/error.hpp"

namespace kestrane {

template <class T, class E = KestraneError>
class Result {
public:
    Result(T value) : state_(std::in_place_index<0>, std::move(value)) {}
    Result(E error) : state_(std::in_place_index<1>, std::move(error)) {}

    bool ok() const { return state_.index() == 0; }
    T& value() { return std::get<0>(state_); }
    const T& value() const { return std::get<0>(state_); }
    const E& error() const { return std::get<1>(state_); }

private:
    std::variant<T, E> state_;
};

}  // namespace kestrane
