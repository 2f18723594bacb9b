// Any input: parsing gives a value or an error with a position; a parsed value's text reads
// back to the same text; typed reading from the value gives a record or an error.
#include <cstdint>
#include <cstdlib>

#include "corvanite/json/json.hpp"
#include "corvanite/patch/signature.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace corvanite;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    Result<json::Value> value = json::parse(text);
    if (!value) {
        if (value.error().text().find(" at line ") == std::string::npos) std::abort();
        return 0;
    }
    const std::string written = json::to_text(*value);
    Result<json::Value> again = json::parse(written);
    if (!again || json::to_text(*again) != written) std::abort();
    (void)json::from_value<SignedManifest>(*value);
    (void)json::from_value<std::vector<std::uint32_t>>(*value);
    return 0;
}
