#pragma once
// The little JSON the fixture needs of its own: quoting texts for replies and reading the flat
// request bodies the launcher sends ({"username": "...", "invite": null, ...}).

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "corvanite/result.hpp"

namespace corvanite::fixture {

std::string json_quote(std::string_view text);

// Members of a JSON object whose values are strings (null gives none); members of other types
// are skipped. Fails on anything that is not one well-formed flat object.
using FlatObject = std::map<std::string, std::optional<std::string>>;
Result<FlatObject> read_flat_object(std::string_view json);

}  // namespace corvanite::fixture
