#pragma once

#include <cstdint>
#include <iostream>
#include <type_traits>

namespace elaborazioni {

// A signed 32-bit integer whose arithmetic wraps modulo 2^32.
//
// Signed overflow is undefined behaviour in C++, so every operation computes
// on the unsigned representation, where wrapping is defined, and converts
// back; since C++20 that conversion is defined to be modular as well.
struct IntValue {
  std::int32_t value;

  constexpr explicit IntValue(std::int32_t v) noexcept : value{v} {}

  constexpr void increment() noexcept { value = fromBits(toBits(value) + 1U); }

  // -2147483648 has no positive counterpart and stays as it is.
  constexpr void makeAbsolute() noexcept {
    if (value < 0) {
      value = fromBits(0U - toBits(value));
    }
  }

  constexpr void add(IntValue other) noexcept {
    value = fromBits(toBits(value) + toBits(other.value));
  }

  [[nodiscard]] constexpr IntValue sum(IntValue other) const noexcept {
    IntValue result{*this};
    result.add(other);
    return result;
  }

  // Plain decimal text on std::cout, without a line end or a flush. A failed
  // write stays in the stream's error state for the caller to look at.
  void print() const { std::cout << value; }

private:
  [[nodiscard]] static constexpr std::uint32_t toBits(std::int32_t v) noexcept {
    return static_cast<std::uint32_t>(v);
  }

  [[nodiscard]] static constexpr std::int32_t fromBits(std::uint32_t u) noexcept {
    return static_cast<std::int32_t>(u);
  }
};

// Costs nothing over the integer it wraps.
static_assert(sizeof(IntValue) == sizeof(std::int32_t));
static_assert(alignof(IntValue) == alignof(std::int32_t));
static_assert(std::is_trivially_copyable_v<IntValue>);
static_assert(std::is_standard_layout_v<IntValue>);

} // namespace elaborazioni
