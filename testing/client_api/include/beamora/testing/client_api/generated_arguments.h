#pragma once

// Arguments and values for client-API tables: a distinct value per parameter
// position, so that a swapped or dropped argument is caught, and the type
// helpers the tables use to take a method's shape apart.

#include <cstddef>
#include <functional>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>

#include "beamora/testing/client_api/scripted_module.h"
#include "marl/response.h"

namespace marl::client_api::test {

template <typename T>
struct CallbackValue {
  using type = EmptyData;
};
template <typename T>
struct CallbackValue<std::function<void(int, const std::string&, T)>> {
  using type = std::decay_t<T>;
};
template <typename T>
struct ResponseValue;
template <typename T>
struct ResponseValue<Response<T>> {
  using type = T;
};

// A value per parameter position: numbers, texts and enumerators differ
// between positions; records keep their declared defaults.
template <typename T>
T Generated(std::size_t position) {
  if constexpr (std::is_same_v<T, bool>) {
    return position % 2 == 0;
  } else if constexpr (std::is_enum_v<T>) {
    return static_cast<T>(1 + position % 2);
  } else if constexpr (std::is_arithmetic_v<T>) {
    return static_cast<T>(101 + 7 * position);
  } else if constexpr (std::is_same_v<T, std::string>) {
    return "arg" + std::to_string(position);
  } else if constexpr (IsVector<T>::value) {
    using Element = typename T::value_type;
    return T{Generated<Element>(position), Generated<Element>(position + 1)};
  } else {
    return T{};
  }
}

template <typename Tuple, std::size_t... I>
Tuple GeneratedTuple(std::index_sequence<I...>) {
  return Tuple{Generated<std::tuple_element_t<I, Tuple>>(I)...};
}

// The first `N` elements of a tuple type.
template <typename Tuple, typename Sequence>
struct Front;
template <typename Tuple, std::size_t... I>
struct Front<Tuple, std::index_sequence<I...>> {
  using type = std::tuple<std::tuple_element_t<I, Tuple>...>;
};

// The decayed parameter tuple of a client-API function or static method.
template <typename F>
struct ApiShape;
template <typename R, typename... P>
struct ApiShape<R (*)(P...) noexcept> {
  using Arguments = std::tuple<std::decay_t<P>...>;
  static constexpr std::size_t kCount = sizeof...(P);
};

// A tuple of generated values, one per position.
template <typename Tuple>
Tuple MakeArguments() {
  return GeneratedTuple<Tuple>(std::make_index_sequence<std::tuple_size_v<Tuple>>());
}

// Compares records with their own operator== (see Same).
struct NoFields {};

}  // namespace marl::client_api::test
