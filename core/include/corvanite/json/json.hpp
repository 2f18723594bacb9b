#pragma once
// The JSON module: parsed values, the compact writer and typed records (see record.hpp).

#include "corvanite/json/reader.hpp"
#include "corvanite/json/record.hpp"
#include "corvanite/json/value.hpp"
#include "corvanite/json/writer.hpp"
