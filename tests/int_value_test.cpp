#include <algorithm>
#include <array>
#include <cstdint>
#include <iostream>
#include <limits>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>

#include <gtest/gtest.h>

#include <int_value/int_value.hpp>

namespace {

using elaborazioni::IntValue;

constexpr std::int32_t min = std::numeric_limits<std::int32_t>::min();
constexpr std::int32_t max = std::numeric_limits<std::int32_t>::max();

enum class Step { increment, makeAbsolute, add, sum };

struct Case {
  Step step;
  std::int32_t start;
  std::int32_t operand; // used by add and sum only
  std::int32_t expected;
};

constexpr std::array cases{
    Case{Step::increment, -5, 0, -4},
    Case{Step::increment, -1, 0, 0},
    Case{Step::increment, max, 0, min}, // wraps
    Case{Step::increment, min, 0, min + 1},

    Case{Step::makeAbsolute, -4, 0, 4},
    Case{Step::makeAbsolute, 0, 0, 0},
    Case{Step::makeAbsolute, 7, 0, 7},
    Case{Step::makeAbsolute, -1, 0, 1},
    Case{Step::makeAbsolute, min + 1, 0, max}, // the largest absolute value
    Case{Step::makeAbsolute, min, 0, min},     // -min does not fit: it stays min

    Case{Step::add, 4, 10, 14},
    Case{Step::add, 14, -20, -6},
    Case{Step::add, max, 1, min},  // wraps
    Case{Step::add, min, -1, max}, // wraps
    Case{Step::add, min, min, 0},  // wraps

    Case{Step::sum, 14, 10, 24},
    Case{Step::sum, max, 1, min},  // wraps
    Case{Step::sum, min, -1, max}, // wraps
    Case{Step::sum, max, max, -2}, // wraps
};

struct Outcome {
  std::int32_t value;   // the object after the step, or the sum it returned
  std::int32_t object;  // the object after the step
  std::int32_t operand; // the operand after the step
};

constexpr Outcome run(const Case &c) noexcept {
  IntValue object{c.start};
  const IntValue operand{c.operand};
  std::int32_t value = 0;
  switch (c.step) {
  case Step::increment:
    object.increment();
    value = object.value;
    break;
  case Step::makeAbsolute:
    object.makeAbsolute();
    value = object.value;
    break;
  case Step::add:
    object.add(operand);
    value = object.value;
    break;
  case Step::sum:
    value = object.sum(operand).value;
    break;
  }
  return {value, object.value, operand.value};
}

// sum leaves the object as it was; the other steps leave their result in it.
constexpr std::int32_t objectAfter(const Case &c) noexcept {
  return c.step == Step::sum ? c.start : c.expected;
}

constexpr bool holds(const Case &c) noexcept {
  const Outcome out = run(c);
  return out.value == c.expected && out.object == objectAfter(c) && out.operand == c.operand;
}

// Checked where the compiler can prove it: constant evaluation rejects
// undefined behaviour, so this also proves that no case, the wraps at both
// ends among them, overflows a signed integer. A failed case stops the build.
static_assert(std::ranges::all_of(cases, holds));

// Records what reaches std::cout and how often the stream is flushed.
class CountingBuffer : public std::stringbuf {
public:
  int flushes = 0;

protected:
  int sync() override {
    ++flushes;
    return std::stringbuf::sync();
  }
};

class Print : public testing::Test {
protected:
  void SetUp() override { saved_ = std::cout.rdbuf(&output_); }
  void TearDown() override { std::cout.rdbuf(saved_); }

  [[nodiscard]] CountingBuffer &output() { return output_; }

private:
  CountingBuffer output_;
  std::streambuf *saved_ = nullptr;
};

TEST_F(Print, WritesPlainDecimalWithoutLineEndOrFlush) {
  const std::array<std::pair<std::int32_t, std::string_view>, 5> expected{{
      {14, "14"},
      {-4, "-4"},
      {0, "0"},
      {max, "2147483647"},
      {min, "-2147483648"},
  }};
  for (const auto &[number, text] : expected) {
    output().str("");
    IntValue{number}.print();
    EXPECT_EQ(output().str(), text);
  }
  EXPECT_EQ(output().flushes, 0);
}

} // namespace
