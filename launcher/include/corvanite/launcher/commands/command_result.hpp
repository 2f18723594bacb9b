#pragma once
// What a command gives: its reply as a JSON value, or an error whose outermost message is
// the rejection the page shows.

#include "corvanite/json/value.hpp"
#include "corvanite/result.hpp"

namespace corvanite::launcher {

using CommandResult = Result<json::Value>;

}  // namespace corvanite::launcher
