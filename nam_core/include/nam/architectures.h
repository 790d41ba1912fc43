#pragma once

// Parsers of the model library's simple architectures. Each is the
// ConfigParserFunction registered under its name ("Linear", "ConvNet", "LSTM")
// when the library is loaded.
//
// Weight layouts (the document's "weights", read front to back):
//
// "Linear"  config {"receptive_field": R, "bias": bool}
//   R taps, tap 0 = oldest input (delay R-1), tap R-1 = current input;
//   then 1 bias when "bias" is true.
//   y[n] = sum_k w[k] x[n - (R-1-k)] (+ b)
//
// "ConvNet" config {"channels": C, "dilations": [d...], "batchnorm": bool,
//                   "activation": name or object, "kernel_size": K (default 2)}
//   per layer l (input channels 1 for the first layer, C after):
//     conv weights K*in*C: output channel outermost, then input channel,
//       tap innermost (tap 0 = oldest, delay (K-1-k)*d);
//     batchnorm false: C conv biases;
//     batchnorm true:  C running means, C running variances, C scales,
//       C shifts, 1 epsilon, folded at load into y = a*conv + b;
//     then the activation.
//   head: C weights, 1 bias (linear map of the last layer's channels).
//
// "LSTM"    config {"num_layers": L, "input_size": 1, "hidden_size": H}
//   per layer (input size I = input_size for the first, H after):
//     gate matrix 4H x (I + H), row-major; rows in gate order
//       input, forget, cell candidate, output; columns input first, then the
//       previous hidden state;
//     4H gate biases (same order);
//     H initial hidden state, H initial cell state (the state after Reset).
//   head: H weights, 1 bias on the last layer's hidden state.
//   i = sig, f = sig, g = tanh, o = sig; c = f c + i g; h = o tanh(c).

#include "nam/model_config.h"

namespace nam
{
std::unique_ptr<ModelConfig> parseLinearConfig (const nlohmann::json& config, double sampleRate);
std::unique_ptr<ModelConfig> parseConvNetConfig (const nlohmann::json& config, double sampleRate);
std::unique_ptr<ModelConfig> parseLstmConfig (const nlohmann::json& config, double sampleRate);
} // namespace nam
