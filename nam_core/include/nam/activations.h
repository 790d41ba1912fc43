#pragma once

namespace nam::activations
{
class Activation
{
public:
    // Makes every "Tanh" activation built afterwards use the library's fast
    // approximation. Idempotent and thread-safe.
    static void enable_fast_tanh();
    static void disable_fast_tanh();
    static bool fast_tanh_enabled();
};
} // namespace nam::activations
