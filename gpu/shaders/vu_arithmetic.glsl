// The vector units' float arithmetic, which rounds toward zero, from the GPU's round-to-nearest:
// each operation is computed with its exact error and stepped one unit toward zero when rounding
// went away from it. Every step is `precise` so that no compiler fuses or reorders it. The
// exact-product form (EXACT_PRODUCT) finds product errors by splitting, for devices whose fma is
// not fused.

float TowardZero(float x) { return uintBitsToFloat(floatBitsToUint(x) - 1u); }
float AwayFromZero(float x) { return uintBitsToFloat(floatBitsToUint(x) + 1u); }

// An infinite r came from an infinite operand (finite overflows are caught before): it stays.
float Fix(float r, float e) {
  if (e != 0.0 && r != 0.0 && !isinf(r) && ((e < 0.0) != (r < 0.0))) return TowardZero(r);
  return r;
}

// Halves of at most 12 significant bits each; |a| stays below 8e34 so that 4097 x a is finite.
void Split(float a, out float hi, out float lo) {
  precise float c = 4097.0 * a;
  precise float h = c - (c - a);
  precise float l = a - h;
  hi = h;
  lo = l;
}

// Huge factors are scaled down by 2^14 first, the product with them, and the error scaled back:
// powers of two keep it exact, where a high half rounded up past the largest float would not.
float ProductError(float a, float b, float r) {
  float back = 1.0;
  if (abs(a) > 8.0e34) {
    a *= exp2(-14.0);
    r *= exp2(-14.0);
    back *= exp2(14.0);
  }
  if (abs(b) > 8.0e34) {
    b *= exp2(-14.0);
    r *= exp2(-14.0);
    back *= exp2(14.0);
  }
  float ah, al, bh, bl;
  Split(a, ah, al);
  Split(b, bh, bl);
  precise float e = ((ah * bh - r) + ah * bl + al * bh) + al * bl;
  return e * back;
}

float ErrorOfProduct(float a, float b, float r) {
#ifdef EXACT_PRODUCT
  return ProductError(a, b, r);
#else
  precise float e = fma(a, b, -r);
  return e;
#endif
}

float MulNormal(float a, float b) {
  precise float r = a * b;
  // A finite product too large for a float rounds to the largest one toward zero.
  if (isinf(r) && !isinf(a) && !isinf(b)) return TowardZero(r);
  return Fix(r, ErrorOfProduct(a, b, r));
}

// A product near or below the smallest normal floats may have an error no float holds: it is
// made 2^64 times larger (through the smaller factor), rounded there, and scaled back truncating.
float Mul(float a, float b) {
  precise float r = a * b;
  if (r == 0.0 || abs(r) >= exp2(-100.0)) return MulNormal(a, b);
  const bool first = abs(a) <= abs(b);
  const float up = MulNormal(first ? a * exp2(64.0) : a, first ? b : b * exp2(64.0));
  precise float down = up * exp2(-64.0);
  precise float again = down * exp2(64.0);
  return abs(again) > abs(up) ? TowardZero(down) : down;
}

float Add(float a, float b) {
  precise float r = a + b;
  precise float bb = r - a;
  precise float e = (a - (r - bb)) + (b - bb);
  // Likewise a finite sum too large for a float, whose error is lost.
  if (isinf(r) && !isinf(a) && !isinf(b)) return TowardZero(r);
  return Fix(r, e);
}

float Sub(float a, float b) { return Add(a, -b); }
float Madd(float acc, float a, float b) { return Add(acc, Mul(a, b)); }
float Msub(float acc, float a, float b) { return Sub(acc, Mul(a, b)); }

// 1 - a x b, exactly before its one rounding.
float OneLess(float a, float b) {
#ifdef EXACT_PRODUCT
  precise float q = a * b;
  precise float r = (1.0 - q) - ProductError(a, b, q);
  return r;
#else
  precise float r = fma(-a, b, 1.0);
  return r;
#endif
}

const float kLargest = 3.4028234663852886e38;

float Recip(float x) {
  if (x == 0.0) return (floatBitsToUint(x) & 0x80000000u) != 0u ? -kLargest : kLargest;
  const float ax = abs(x);
  precise float q = 1.0 / ax;
  if (isinf(q) || q == 0.0) return x < 0.0 ? -q : q;
  precise float refined = q + q * OneLess(ax, q);
  q = refined;
  for (int i = 0; i < 2; ++i) {
    if (OneLess(q, ax) < 0.0) q = TowardZero(q);
  }
  if (OneLess(AwayFromZero(q), ax) >= 0.0) q = AwayFromZero(q);
  return x < 0.0 ? -q : q;
}

// Whether y x y x x > 1, with y x y carried exactly as a sum of two floats. Both are first scaled
// by powers of two (y up, x down, or the reverse) so that y x y stays clear of the denormals that
// GPUs flush.
bool Past(float y, float x) {
  int exponent;
  frexp(x, exponent);
  const int halfExponent = exponent / 2;
  const float ys = ldexp(y, halfExponent);
  const float xs = ldexp(x, -2 * halfExponent);
  precise float yy = ys * ys;
  const float yyError = ErrorOfProduct(ys, ys, yy);
  precise float high = yy * xs;
  const float highError = ErrorOfProduct(yy, xs, high);
  precise float rest = (high - 1.0) + (highError + yyError * xs);
  return rest > 0.0;
}

float Rsqrt(float x) {
  if (x == 0.0) return kLargest;
  precise float y = inversesqrt(x);
  if (isinf(y) || y == 0.0) return y;
  precise float refined = y * (1.5 - 0.5 * x * y * y);
  y = refined;
  for (int i = 0; i < 2; ++i) {
    if (Past(y, x)) y = TowardZero(y);
  }
  if (!Past(AwayFromZero(y), x)) y = AwayFromZero(y);
  return y;
}

// r x r - x, exactly before its one rounding.
float SquareLess(float r, float x) {
  precise float rr = r * r;
  precise float e = (rr - x) + ErrorOfProduct(r, r, rr);
  return e;
}

float SqrtTZ(float x) {
  const float ax = abs(x);
  if (ax == 0.0) return 0.0;
  precise float r = sqrt(ax);
  for (int i = 0; i < 2; ++i) {
    if (SquareLess(r, ax) > 0.0) r = TowardZero(r);
  }
  if (SquareLess(AwayFromZero(r), ax) <= 0.0) r = AwayFromZero(r);
  return r;
}

int Ftoi(float y) {
  if (y >= 2147483648.0) return 0x7FFFFFFF;
  // NaN too, as the CPU's conversion gives it.
  if (!(y >= -2147483648.0)) return int(0x80000000u);
  return int(y);
}

// Dropping the bits below the 24 a float holds is the conversion toward zero; what is left
// converts exactly. Converting back to check is no use: compilers fold int(float(i)) to i.
float ItofTZ(int i) {
  if (i == int(0x80000000u)) return -2147483648.0;
  uint magnitude = uint(abs(i));
  const int top = findMSB(magnitude);
  if (top > 23) magnitude = (magnitude >> uint(top - 23)) << uint(top - 23);
  const float f = float(magnitude);
  return i < 0 ? -f : f;
}

float Itof12(int i) { return ItofTZ(i) / 4096.0; }

int VuOrder(float f) {
  const uint bits = floatBitsToUint(f);
  const int magnitude = int(bits & 0x7FFFFFFFu);
  return (bits & 0x80000000u) != 0u ? -magnitude : magnitude;
}

float VuMax(float a, float b) { return VuOrder(a) < VuOrder(b) ? b : a; }
float VuMin(float a, float b) { return VuOrder(b) < VuOrder(a) ? b : a; }
float Unorm8(uint v) { return float(v & 0xFFu) / 255.0; }
