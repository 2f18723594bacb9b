#pragma once
// Names for the rows of parameterized tests, made from the rows' own descriptions.

#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <string_view>

namespace corvanite::test_support {

// `description` as a GoogleTest name: its letters and digits, every other run of characters one '_'
// ("status down, manifest reachable" gives "status_down_manifest_reachable").
inline std::string case_name(std::string_view description) {
    std::string name;
    bool gap = false;
    for (const char c : description) {
        if (std::isalnum(static_cast<unsigned char>(c)) == 0) {
            gap = !name.empty();
            continue;
        }
        if (gap) name += '_';
        name += c;
        gap = false;
    }
    return name.empty() ? "unnamed" : name;
}

// The name generator of INSTANTIATE_TEST_SUITE_P for rows that carry their description as `name`.
struct CaseName {
    template <class Row>
    std::string operator()(const testing::TestParamInfo<Row>& row) const {
        return case_name(row.param.name);
    }
};

}  // namespace corvanite::test_support
