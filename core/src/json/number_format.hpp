#pragma once
// Text forms of floating-point numbers shared by the JSON reader and writer.

#include <string>

namespace corvanite::json::detail {

// Plain decimal with the shortest digits that read back to `d`, never exponent notation,
// ".0" added when there is no fraction: 1e3 -> "1000.0", 1e-7 -> "0.0000001".
std::string plain_float_text(double d);

// JSON number text of a finite double, shortest digits: "1.0", "0.001", "1e16", "1.5e-7".
void append_json_float(std::string& out, double d);

}  // namespace corvanite::json::detail
