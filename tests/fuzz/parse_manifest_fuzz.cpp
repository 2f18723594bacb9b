// Any input: parse_manifest returns a manifest or an error; what it reads writes back and
// reads again as the same manifest.
#include <cstdint>
#include <cstdlib>

#include "corvanite/patch/manifest.hpp"
#include "corvanite/patch/manifest_validation.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace corvanite;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    Result<Manifest> manifest = parse_manifest(text);
    if (!manifest) {
        if (manifest.error().text().find(" at line ") == std::string::npos) std::abort();
        return 0;
    }
    (void)validate_manifest(*manifest);
    (void)summarize_manifest(*manifest);
    Result<std::string> written = serialize_manifest(*manifest);
    if (!written) std::abort();
    Result<Manifest> again = parse_manifest(*written);
    if (!again || !(*again == *manifest)) std::abort();
    return 0;
}
