#pragma once
// Arithmetic on a few doubles at once (GCC vector extensions, split by the
// compiler into as many SSE2 or AVX2 registers as the target has), with the same
// operations written once for plain doubles so that formulas can be shared by
// the one-parcel and the several-parcel ascents. exp and log here are
// polynomial: within a few units in the last place of the correctly rounded
// value over the range the ascent meets, not the bits of the C library.
#include <cstddef>
#include <cstdint>

// The helpers are always inlined, so no four-double vector crosses a call
// between code built with and without AVX: the ABI note does not apply.
#pragma GCC diagnostic ignored "-Wpsabi"

namespace plumera::detail::lanes {

typedef double D2 __attribute__((vector_size(16)));
typedef std::int64_t I2 __attribute__((vector_size(16)));
typedef std::uint64_t U2 __attribute__((vector_size(16)));
typedef double D4 __attribute__((vector_size(32)));
typedef std::int64_t I4 __attribute__((vector_size(32)));
typedef std::uint64_t U4 __attribute__((vector_size(32)));
typedef double D8 __attribute__((vector_size(64)));
typedef std::int64_t I8 __attribute__((vector_size(64)));
typedef std::uint64_t U8 __attribute__((vector_size(64)));

template <class V>
struct Traits;
template <>
struct Traits<double> {
  using Mask = bool;
  static constexpr std::size_t width = 1;
};
template <>
struct Traits<D2> {
  using Mask = I2;
  using Int = I2;
  using Bits = U2;
  static constexpr std::size_t width = 2;
};
template <>
struct Traits<D4> {
  using Mask = I4;
  using Int = I4;
  using Bits = U4;
  static constexpr std::size_t width = 4;
};

template <>
struct Traits<D8> {
  using Mask = I8;
  using Int = I8;
  using Bits = U8;
  static constexpr std::size_t width = 8;
};

template <class V>
using MaskOf = typename Traits<V>::Mask;

template <class V>
[[gnu::always_inline]] inline V splat(double x) {
  if constexpr (Traits<V>::width == 1) {
    return x;
  } else {
    return V{} + x;
  }
}

// a where the mask holds, else b (masks are all-ones or all-zeros lanes).
template <class V>
[[gnu::always_inline]] inline V select(MaskOf<V> m, V a, V b) {
  if constexpr (Traits<V>::width == 1) {
    return m ? a : b;
  } else {
    using Int = typename Traits<V>::Int;
    return (V)(((Int)a & m) | ((Int)b & ~m));
  }
}

// std::max and std::min, NaN handling included: the first argument unless the comparison holds.
template <class V>
[[gnu::always_inline]] inline V max_of(V a, V b) {
  return select<V>(a < b, b, a);
}
template <class V>
[[gnu::always_inline]] inline V min_of(V a, V b) {
  return select<V>(b < a, b, a);
}

template <class V>
[[gnu::always_inline]] inline bool any_lane(MaskOf<V> m) {
  for (std::size_t i = 0; i < Traits<V>::width; ++i) {
    if (m[i]) return true;
  }
  return false;
}

// e^x for vectors; arguments below -700 give e^-700, above 700 e^700.
template <class V>
[[gnu::always_inline]] inline V exp_lanes(V x) {
  using Int = typename Traits<V>::Int;
  x = select<V>(x < -700.0, splat<V>(-700.0), x);
  x = select<V>(x > 700.0, splat<V>(700.0), x);
  const V shifter = splat<V>(0x1.8p52);
  // k = x / ln 2 rounded to an integer, as the low bits of t.
  const V t = x * 1.4426950408889634 + shifter;
  const V k = t - shifter;
  const Int ki = (Int)t - (Int)shifter;
  // ln 2 in two parts, the first with enough trailing zeros that k * it is exact.
  V r = x - k * 0x1.62e42fee00000p-1;
  r = r - k * 0x1.a39ef35793c76p-33;
  // |r| <= 0.347: the Taylor series to r^13 leaves less than 1e-17. Summed
  // in Estrin's order (pairs, then pairs of pairs) for a short dependency chain.
  const V r2 = r * r;
  const V r4 = r2 * r2;
  const V r8 = r4 * r4;
  const V q0 = 1.0 + r;
  const V q1 = 1.0 / 2.0 + r * (1.0 / 6.0);
  const V q2 = 1.0 / 24.0 + r * (1.0 / 120.0);
  const V q3 = 1.0 / 720.0 + r * (1.0 / 5040.0);
  const V q4 = 1.0 / 40320.0 + r * (1.0 / 362880.0);
  const V q5 = 1.0 / 3628800.0 + r * (1.0 / 39916800.0);
  const V q6 = 1.0 / 479001600.0 + r * (1.0 / 6227020800.0);
  const V low = (q0 + r2 * q1) + r4 * (q2 + r2 * q3);
  const V high = (q4 + r2 * q5) + r4 * q6;
  const V p = low + r8 * high;
  const Int scale = (ki + 1023) << 52;
  return p * (V)scale;
}

// e^x as exp_lanes, by the Taylor series alone where every |x| <= 0.01
// (where the terms past x^6 are below 2e-19 of the sum).
template <class V>
[[gnu::always_inline]] inline V exp_near_zero_lanes(V x) {
  if (any_lane<V>(!((x <= 0.01) & (x >= -0.01)))) return exp_lanes(x);
  const V p = 1.0 / 120.0 + x * (1.0 / 720.0);
  const V q = 1.0 / 6.0 + x * (1.0 / 24.0) + (x * x) * p;
  return 1.0 + x * (1.0 + x * (0.5 + x * q));
}

// Natural logarithm for vectors of positive normal numbers; NaN for zero,
// negative and NaN arguments.
template <class V>
[[gnu::always_inline]] inline V log_lanes(V x) {
  using Bits = typename Traits<V>::Bits;
  const Bits bits = (Bits)x;
  const Bits biased = (bits >> 52) & 0x7ff;
  V m = (V)((bits & 0x000fffffffffffffULL) | 0x3ff0000000000000ULL);  // in [1, 2)
  V e = ((V)(biased | 0x4330000000000000ULL) - 0x1p52) - 1023.0;       // exact
  const MaskOf<V> high = m > 1.4142135623730951;
  m = select<V>(high, m * 0.5, m);
  e = select<V>(high, e + 1.0, e);
  // log m = 2 atanh(s), s = (m - 1) / (m + 1), |s| <= 0.1716: the series to s^23.
  const V s = (m - 1.0) / (m + 1.0);
  const V s2 = s * s;
  const V s4 = s2 * s2;
  const V s8 = s4 * s4;
  const V a0 = (1.0 / 3.0 + s2 * (1.0 / 5.0)) + s4 * (1.0 / 7.0 + s2 * (1.0 / 9.0));
  const V a1 = (1.0 / 11.0 + s2 * (1.0 / 13.0)) + s4 * (1.0 / 15.0 + s2 * (1.0 / 17.0));
  const V a2 = (1.0 / 19.0 + s2 * (1.0 / 21.0)) + s4 * (1.0 / 23.0);
  const V p = a0 + s8 * (a1 + s8 * a2);
  const V log_m = 2.0 * s + 2.0 * s * (s2 * p);
  const V result = e * 0x1.62e42fee00000p-1 + (e * 0x1.a39ef35793c76p-33 + log_m);
  const V nan = splat<V>(__builtin_nan(""));
  return select<V>(x > 0.0, select<V>(biased == 0x7ff, x, result), nan);
}

}  // namespace plumera::detail::lanes
