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
  std::string_view name;
  Step step;
  std::int32_t start;
  std::int32_t operand; // used by add and sum only
  std::int32_t expected;
};

constexpr std::array cases{
    Case{"IncrementNegative", Step::increment, -5, 0, -4},
    Case{"IncrementMinusOneToZero", Step::increment, -1, 0, 0},
    Case{"IncrementWrapsAtMax", Step::increment, max, 0, min},
    Case{"IncrementMin", Step::increment, min, 0, min + 1},

    Case{"AbsoluteOfNegative", Step::makeAbsolute, -4, 0, 4},
    Case{"AbsoluteOfZero", Step::makeAbsolute, 0, 0, 0},
    Case{"AbsoluteOfPositive", Step::makeAbsolute, 7, 0, 7},
    Case{"AbsoluteOfMinusOne", Step::makeAbsolute, -1, 0, 1},
    Case{"AbsoluteOfMinPlusOne", Step::makeAbsolute, min + 1, 0, max},
    Case{"AbsoluteOfMinStaysMin", Step::makeAbsolute, min, 0, min},

    Case{"AddPositive", Step::add, 4, 10, 14},
    Case{"AddNegative", Step::add, 14, -20, -6},
    Case{"AddWrapsAboveMax", Step::add, max, 1, min},
    Case{"AddWrapsBelowMin", Step::add, min, -1, max},
    Case{"AddMinToMin", Step::add, min, min, 0},

    Case{"SumPositive", Step::sum, 14, 10, 24},
    Case{"SumWrapsAboveMax", Step::sum, max, 1, min},
    Case{"SumWrapsBelowMin", Step::sum, min, -1, max},
    Case{"SumMaxToMax", Step::sum, max, max, -2},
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

// Constant evaluation rejects undefined behaviour, so this also proves that
// no case, the wraps at both ends among them, overflows a signed integer.
static_assert(std::ranges::all_of(cases, holds));

// Names the case in GoogleTest's messages, which look for this name.
void PrintTo(const Case &c, std::ostream *out) { // NOLINT(readability-identifier-naming)
  *out << c.name;
}

class Arithmetic : public testing::TestWithParam<Case> {};

TEST_P(Arithmetic, GivesExpectedValue) {
  const Case &c = GetParam();
  const Outcome out = run(c);
  EXPECT_EQ(out.value, c.expected);
  EXPECT_EQ(out.object, objectAfter(c));
  EXPECT_EQ(out.operand, c.operand) << "the operand is taken by copy";
}

INSTANTIATE_TEST_SUITE_P(IntValue, Arithmetic, testing::ValuesIn(cases),
                         [](const testing::TestParamInfo<Case> &param_info) {
                           return std::string{param_info.param.name};
                         });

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
