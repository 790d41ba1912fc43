#include "nam/activations.h"

#include <atomic>

namespace nam::activations
{
namespace
{
std::atomic<bool> fastTanh { false };
}

void Activation::enable_fast_tanh() { fastTanh.store (true); }
void Activation::disable_fast_tanh() { fastTanh.store (false); }
bool Activation::fast_tanh_enabled() { return fastTanh.load(); }
} // namespace nam::activations
