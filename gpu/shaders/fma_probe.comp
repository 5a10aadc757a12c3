#version 450
// Whether fma() is fused on this device: the product's rounding error, which only a fused
// multiply-add can see (0 when fma rounds the product first).
layout(local_size_x = 1) in;
layout(set = 0, binding = 0) buffer Result { float error_term; };
layout(push_constant) uniform Factors {
  float a;
  float b;
};

void main() {
  precise float product = a * b;
  error_term = fma(a, b, -product);
}
