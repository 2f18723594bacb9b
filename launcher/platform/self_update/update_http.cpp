/*
 * Fetches update documents and installers through libcurl. update_http_get_into first checks the
 * URL scheme, then limits curl's protocols for the request and for redirects alike. It streams the
 * body through a Collector to the caller's sink, and the Collector can abort the transfer.
 * update_http_get wraps it and gathers the chunks into one buffer. A non-2xx status comes back as
 * a reply with a status and a reason rather than as an error, so callers tell "the server said no"
 * apart from a failed transfer.
 */
#include "platform/self_update/update_http.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <array>
#include <memory>

#include "corvanite/backend/curl_global.hpp"
#include "corvanite/backend/reason_phrase.hpp"
#include "corvanite/c_handle.hpp"
#include "corvanite/text_case.hpp"

namespace corvanite::self_update {
namespace {

constexpr long max_redirects = 10;
// 16u << 20 is 16,777,216 bytes, the most that an announced length may reserve up front.
constexpr std::uint64_t max_reserve = 16u << 20;

bool is_2xx(long status) { return status >= 200 && status < 300; }

// What one transfer hands over; the write callback stops a refused status, an oversized body
// and a sink that fails.
struct Collector {
    // The easy handle whose response code and length are read when the first chunk arrives.
    CURL* easy = nullptr;
    std::uint64_t max_body = 0;
    const BodySink* sink = nullptr;
    std::uint64_t received = 0;
    std::optional<std::uint64_t> announced;
    // The status is only known once curl delivers body data, so the first call to take checks it
    // once.
    bool head_seen = false;
    bool refused_status = false;
    // Set when the callback aborts for a reason of its own. It then takes precedence over the
    // write error that curl reports.
    std::optional<Error> failure;

    size_t take(const char* data, size_t size) {
        if (!head_seen && !start_body()) return CURL_WRITEFUNC_ERROR;
        // The limit is kept across chunks: with max_body 100 and 90 bytes received, a chunk of 20
        // aborts, since 110 > 100.
        if (received + size > max_body) {
            failure = Error::message("the download is larger than the limit of " + std::to_string(max_body) + " bytes");
            return CURL_WRITEFUNC_ERROR;
        }
        received += size;
        // Each chunk goes to the sink together with the announced length, if any, so the sink can
        // size or track progress.
        auto taken = (*sink)(ByteView(reinterpret_cast<const std::uint8_t*>(data), size), announced);
        if (!taken) {
            failure = std::move(taken).error();
            return CURL_WRITEFUNC_ERROR;
        }
        return size;
    }

    bool start_body() {
        head_seen = true;
        long status = 0;
        curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
        if (!is_2xx(status)) {
            refused_status = true;
            // Returning false makes take answer CURL_WRITEFUNC_ERROR, so no body of a refused
            // response reaches the sink.
            return false;
        }
        curl_off_t length = -1;
        // A length of -1 means the server announced none. `announced` then stays empty and only
        // the running total limits the body.
        if (curl_easy_getinfo(easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK && length >= 0) {
            announced = static_cast<std::uint64_t>(length);
        }
        // A body announced as too large is refused before any byte is passed on. Bodies without an
        // announced length are caught by the check in take.
        if (announced && *announced > max_body) {
            failure = Error::message("the download announces " + std::to_string(*announced) +
                                     " bytes, more than the limit of " + std::to_string(max_body));
            return false;
        }
        return true;
    }

    static size_t on_write(char* data, size_t size, size_t count, void* self) {
        // libcurl hands each chunk as count items of size bytes, and the product is the chunk's
        // byte length.
        return static_cast<Collector*>(self)->take(data, size * count);
    }
};

std::string scheme_of(std::string_view url) {
    const std::size_t colon = url.find(':');
    return ascii_lower(url.substr(0, colon == std::string_view::npos ? 0 : colon));
}

Result<void> check_scheme(const UpdateHttpRequest& request) {
    const std::string scheme = scheme_of(request.url);
    // Plain HTTP is accepted only when the request allows it. Any other scheme, empty included, is
    // refused.
    if (scheme == "https" || (scheme == "http" && request.allow_plain_http)) return {};
    if (scheme == "http") return Error::message("plain HTTP is not allowed for update requests (" + request.url + ")");
    return Error::message("the URL scheme is not allowed for update requests (" + request.url + ")");
}

Error transfer_error(CURLcode code, const char* detail, const UpdateHttpRequest& request) {
    if (code == CURLE_OPERATION_TIMEDOUT) {
        return Error::message("the request to " + request.url + " timed out after " +
                              std::to_string(request.time_limit.count()) + " ms");
    }
    // Curl's error buffer is more specific when filled; an empty buffer falls back to the generic
    // text for the code.
    const std::string text = detail[0] != '\0' ? detail : curl_easy_strerror(code);
    return Error::message("the request to " + request.url + " failed: " + text);
}

}  // namespace

Result<std::string> parse_url_text(std::string_view text) {
    CV_TRY(backend::init_curl_global());
    // The URL API parses and writes the URL back, so the result is the URL in curl's normalised
    // form.
    CHandle<CURLU, curl_url_cleanup> url(curl_url());
    if (!url) return Error::message("out of memory");
    // A copy is needed because curl reads a NUL-terminated string, which a string_view does not
    // promise.
    const std::string copy(text);
    // CURLU_NON_SUPPORT_SCHEME lets schemes that curl cannot fetch still parse. Schemes are
    // checked only when a request is made.
    const CURLUcode rc = curl_url_set(url.get(), CURLUPART_URL, copy.c_str(), CURLU_NON_SUPPORT_SCHEME);
    if (rc != CURLUE_OK) return Error::message(curl_url_strerror(rc));
    char* out = nullptr;
    if (curl_url_get(url.get(), CURLUPART_URL, &out, 0) != CURLUE_OK || out == nullptr) {
        return Error::message("the URL cannot be written back");
    }
    std::string result(out);
    curl_free(out);
    return result;
}

Result<UpdateHttpReply> update_http_get(const UpdateHttpRequest& request, const BodyChunkCallback& on_chunk) {
    Bytes body;
    auto got = update_http_get_into(request, [&](ByteView chunk, std::optional<std::uint64_t> announced) {
        // The announced length is the server's word: it sizes the buffer only up to a point.
        if (body.empty()) body.reserve(static_cast<std::size_t>(std::min(announced.value_or(0), max_reserve)));
        body.insert(body.end(), chunk.begin(), chunk.end());
        if (on_chunk) on_chunk(chunk, announced);
        return Result<void>();
    });
    // The body is attached only to a 2xx reply. A refused reply keeps its status and an empty
    // body.
    if (got && is_2xx(got->status)) got->body = std::move(body);
    return got;
}

Result<UpdateHttpReply> update_http_get_into(const UpdateHttpRequest& request, const BodySink& sink) {
    CV_TRY(backend::init_curl_global());
    CV_TRY(check_scheme(request));
    CHandle<CURL, curl_easy_cleanup> easy(curl_easy_init());
    // The Accept header list must outlive curl_easy_perform, which reads it during the transfer.
    CHandle<curl_slist, curl_slist_free_all> headers(curl_slist_append(nullptr, ("Accept: " + request.accept).c_str()));
    if (!easy || !headers) return Error::message("out of memory");

    Collector collector;
    collector.easy = easy.get();
    collector.max_body = request.max_body;
    collector.sink = &sink;
    // curl writes its error text here, and the buffer must stay valid until the transfer ends.
    std::array<char, CURL_ERROR_SIZE> detail{};
    const char* protocols = request.allow_plain_http ? "http,https" : "https";
    const long limit = static_cast<long>(request.time_limit.count());
    CURL* c = easy.get();
    curl_easy_setopt(c, CURLOPT_URL, request.url.c_str());
    // NOSIGNAL keeps curl from using signals for its timeouts, which would be unsafe when this
    // runs off the main thread.
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, protocols);
    curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, protocols);
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(c, CURLOPT_MAXREDIRS, max_redirects);
    // The same limit bounds the connection phase and the whole transfer, both in milliseconds.
    curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, limit);
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, limit);
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(c, CURLOPT_USERAGENT, request.user_agent.c_str());
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, detail.data());
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &Collector::on_write);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &collector);

    const CURLcode code = curl_easy_perform(c);
    // A size limit or sink failure is reported as itself, not as curl's write error.
    if (collector.failure) return *collector.failure;
    UpdateHttpReply reply;
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &reply.status);
    reply.reason = std::string(backend::reason_phrase(reply.status));
    // A refused status aborts the transfer, so `code` is an error, yet the reply is still returned
    // with its status. A non-2xx status without a body completes with CURLE_OK and is returned the
    // same way.
    if (collector.refused_status || (code == CURLE_OK && !is_2xx(reply.status))) return reply;
    if (code != CURLE_OK) return transfer_error(code, detail.data(), request);
    return reply;
}

}  // namespace corvanite::self_update
