// A visitor made of lambdas, for std::visit over the variants of records and errors.
#pragma once

namespace welv_common {

template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};

}  // namespace welv_common
