#pragma once
// The JSON module: parsed values, the compact writer and typed records (see json_record.hpp).

#include "corvanite/json_reader.hpp"
#include "corvanite/json_record.hpp"
#include "corvanite/json_value.hpp"
#include "corvanite/json_writer.hpp"
