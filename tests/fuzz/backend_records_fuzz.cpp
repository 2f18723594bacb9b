// Any reply body: every backend record reader gives a record or an error with a position, a
// record read back from its own written form is the same record, and the reply rule's message
// is built without fault from any bytes.
#include <cstdint>
#include <cstdlib>

#include "backend/rejection_message.hpp"
#include "corvanite/backend/records.hpp"
#include "corvanite/backend/reply_rule.hpp"
#include "corvanite/text/utf8.hpp"

namespace {

template <class T>
void read_and_round_trip(std::string_view text) {
    using namespace corvanite;
    Result<T> read = json::from_text<T>(text);
    if (!read) {
        if (read.error().text().find(" at line ") == std::string::npos) std::abort();
        return;
    }
    Result<T> again = json::from_text<T>(json::to_text(*read));
    if (!again || !(*again == *read)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace corvanite::backend;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    read_and_round_trip<Status>(text);
    read_and_round_trip<std::vector<NewsItem>>(text);
    read_and_round_trip<std::vector<corvanite::ManifestSummary>>(text);
    read_and_round_trip<Me>(text);
    read_and_round_trip<AuthResponse>(text);
    read_and_round_trip<TicketResponse>(text);
    read_and_round_trip<corvanite::SignedManifest>(text);
    const std::string decoded = corvanite::utf8::decode_lossy({data, size});
    if (decoded.size() < size) std::abort();
    (void)rejection_message(500, decoded);
    return 0;
}
