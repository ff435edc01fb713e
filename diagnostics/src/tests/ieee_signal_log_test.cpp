// The signal quality's own logarithms (midpoint integration after a range
// reduction by e): agreement with the C library over the whole range of
// positive doubles, the reduction's step counts and the answers for zero,
// negative and non-finite arguments.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>

#include "diagnostics/src/ieee_signal.h"

namespace ieee_signal_log_test {

double Relative(double got, double want) { return std::fabs(got - want) / std::fabs(want); }

TEST(IeeeLog, AgreesWithLog10OverEveryDecade) {
  // Decades 1e-300 .. 1e300 with a mantissa that walks through [1, 10).
  constexpr double kMantissas[] = {1.0, 1.37, 2.5, 3.9, 6.02, 7.9, 9.99};
  int n = 0;
  for (int decade = -300; decade <= 300; ++decade, ++n) {
    const double x = kMantissas[n % 7] * std::pow(10.0, decade);
    const double want = std::log10(x);
    const double got = _IeeeLog10(x);
    if (std::fabs(want) < 1e-3)
      EXPECT_NEAR(got, want, 1e-12) << x;
    else
      EXPECT_LT(Relative(got, want), 1e-9) << x << " " << got << " " << want;
  }
}

TEST(IeeeLog, NearOneWithinAnAbsoluteBound) {
  for (const double d : {1e-15, 1e-12, 1e-9, 1e-6, 1e-4, 1e-3, 0.01, 0.1}) {
    for (const double x : {1 + d, 1 - d}) {
      EXPECT_NEAR(_IeeeLog10(x), std::log10(x), 1e-12) << x;
      EXPECT_NEAR(_IeeeNaturalLog(x), std::log(x), 1e-12) << x;
    }
  }
  EXPECT_EQ(_IeeeLog10(1.0), 0.0);
  EXPECT_EQ(_IeeeNaturalLogCore(1.0), 0.0);
}

TEST(IeeeLog, ReductionStepsStayBelowTheLimit) {
  struct Case {
    double x;
    std::int32_t k;      // powers of e taken out
    std::int32_t steps;  // rounds, the last one finding the value in range
    double error = 1e-9;  // of the natural logarithm, relative (absolute below 1)
  };
  const Case kCases[] = {
      {1e300, 690, 691},
      {1e-300, -690, 691},
      {std::numeric_limits<double>::max(), 709, 710},
      {std::numeric_limits<double>::min(), -708, 709},
      // A subnormal keeps few mantissa bits: the first rounds of the
      // reduction round it coarsely (denorm_min times e becomes 3 units).
      {std::numeric_limits<double>::denorm_min(), -744, 745, 0.1 / 744.44},
      {1.0, 0, 1},
      {2.718281828459045, 0, 1},
      {0.36787944117144233, 0, 1},
      {3.0, 1, 2},
      {0.3, -1, 2},
      {1e10, 23, 24},
  };
  for (const Case& c : kCases) {
    double x = c.x;
    std::int32_t steps = 0;
    EXPECT_EQ(_IeeeReduceLogArgument(&x, &steps), c.k) << c.x;
    EXPECT_EQ(steps, c.steps) << c.x;
    EXPECT_GE(x, 0.36787944117144233) << c.x;
    EXPECT_LE(x, 2.718281828459045) << c.x;
    EXPECT_NEAR(_IeeeNaturalLog(c.x), std::log(c.x), c.error * std::fmax(1.0, std::fabs(std::log(c.x)))) << c.x;
  }
}

TEST(IeeeLog, ZeroNegativeAndNonFiniteArguments) {
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  for (const double x : {0.0, -0.0, -1.0, -1e-300, -inf, nan}) {
    EXPECT_EQ(_IeeeLog10(x), -1e308) << x;
  }
  for (const double x : {0.0, -0.0, -2.5, -inf}) {
    EXPECT_EQ(_IeeeNaturalLog(x), -1e308) << x;
    EXPECT_EQ(_IeeeNaturalLogCore(x), -1e37) << x;
  }
  // Infinity divides by e for the whole limit and stays infinite; NaN is
  // neither below nor above the range and is not reduced.
  double x = inf;
  std::int32_t steps = 0;
  EXPECT_EQ(_IeeeReduceLogArgument(&x, &steps), 800);
  EXPECT_EQ(steps, 800);
  EXPECT_EQ(x, inf);
  x = nan;
  EXPECT_EQ(_IeeeReduceLogArgument(&x, &steps), 0);
  EXPECT_EQ(steps, 1);
  EXPECT_TRUE(std::isnan(_IeeeNaturalLog(nan)));
  EXPECT_TRUE(std::isnan(_IeeeNaturalLog(inf)));
  EXPECT_TRUE(std::isnan(_IeeeLog10(inf)));
}

// The core is the integral of 1/t from 1 to x on its own, without reduction.
TEST(IeeeLog, CoreIntegratesFromOne) {
  for (const double x : {0.5, 2.0, 2.7, 5.0}) EXPECT_NEAR(_IeeeNaturalLogCore(x), std::log(x), 1e-9) << x;
}

}  // namespace ieee_signal_log_test
