// The first byte chooses what is fuzzed:
// even: the key text, the signature text and the manifest text, separated by NUL bytes;
// odd:  the manifest text alone, under the identity key whose all-zero scalar signature holds
//       for every message, so that reading and validation run on every input.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "corvanite/patch/manifest_validation.hpp"
#include "corvanite/patch/signature.hpp"

namespace {

const std::string identity_key = "01" + std::string(62, '0');
const std::string identity_signature = "01" + std::string(126, '0');

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace corvanite;
    if (size == 0) return 0;
    const std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
    if (data[0] & 1) {
        Result<Manifest> manifest = verify_signed_manifest({std::string(rest), identity_signature}, identity_key);
        if (manifest) {
            if (!validate_manifest(*manifest)) std::abort();
            for (const FileEntry& entry : manifest->files) {
                if (!check_manifest_path(entry.path)) std::abort();
            }
        }
        return 0;
    }
    const std::size_t first = rest.find('\0');
    const std::size_t second = first == std::string_view::npos ? first : rest.find('\0', first + 1);
    const std::string_view key = rest.substr(0, first);
    const std::string_view signature =
        first == std::string_view::npos ? std::string_view() : rest.substr(first + 1, second - first - 1);
    const std::string_view manifest = second == std::string_view::npos ? std::string_view() : rest.substr(second + 1);
    (void)verify_signed_manifest({std::string(manifest), std::string(signature)}, key);
    return 0;
}
