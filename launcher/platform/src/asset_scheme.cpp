/*
 * Answers the web view's requests for the page scheme from the embedded asset table. WebKit calls
 * `serve` for each request with the SchemeData given at registration. `serve` maps the request to
 * a table key, decompresses the asset and passes it to `finish`, which builds the response. Every
 * response, errors included, carries the content security policy and a content type.
 */
#include "asset_scheme.hpp"

#include <webkit2/webkit2.h>

#include "mime_types.hpp"
#include "page_origin.hpp"

namespace corvanite::platform {
namespace {

struct SchemeData {
    // Pointers only: the table and the policy stay owned by the caller.
    const context::AssetTable* assets;
    const std::string* policy;
};

void finish(WebKitURISchemeRequest* request, const SchemeData& data, int status, const char* reason, std::string body,
            std::string_view mime) {
    const gsize length = body.size();
    // The body is copied into memory that the GBytes takes over, so the response does not depend
    // on the std::string, which ends when this function returns.
    g_autoptr(GBytes) bytes = g_bytes_new_take(g_memdup2(body.data(), length), length);
    g_autoptr(GInputStream) stream = g_memory_input_stream_new_from_bytes(bytes);
    g_autoptr(WebKitURISchemeResponse) response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(length));
    webkit_uri_scheme_response_set_status(response, static_cast<guint>(status), reason);
    webkit_uri_scheme_response_set_content_type(response, std::string(mime).c_str());
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    // The policy is added to error responses too, not just to served files.
    soup_message_headers_append(headers, "Content-Security-Policy", data.policy->c_str());
    soup_message_headers_append(headers, "Content-Type", std::string(mime).c_str());
    webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
    webkit_uri_scheme_request_finish_with_response(request, response);
}

void serve(WebKitURISchemeRequest* request, gpointer user_data) {
    const SchemeData& data = *static_cast<const SchemeData*>(user_data);
    const std::string uri = webkit_uri_scheme_request_get_uri(request);
    const char* path = webkit_uri_scheme_request_get_path(request);
    std::optional<std::string> key;
    // Only URIs under the page's own origin are looked up. A foreign URI or a path that does not
    // decode leaves `key` empty and ends in 404.
    if (is_own_page(uri) && path != nullptr) key = asset_key_from_request_path(path);
    if (key) {
        if (const context::EmbeddedAsset* asset = data.assets->find(*key)) {
            auto body = context::decompress_asset(*asset);
            if (body) {
                finish(request, data, 200, "OK", std::move(*body), mime_type_for_path(*key));
            } else {
                // A decompression failure answers 500 with the error text as a plain-text body.
                finish(request, data, 500, "Internal Server Error", body.error().text(), "text/plain");
            }
            return;
        }
    }
    finish(request, data, 404, "Not Found", "", "text/plain");
}

}  // namespace

void register_page_scheme(const context::AssetTable& assets, const std::string& content_security_policy) {
    // The SchemeData lives on the heap until WebKit calls the destroy function below, which
    // deletes it.
    auto* data = new SchemeData{&assets, &content_security_policy};
    webkit_web_context_register_uri_scheme(webkit_web_context_get_default(), std::string(page_scheme).c_str(), serve,
                                           data, [](gpointer p) { delete static_cast<SchemeData*>(p); });
}

}  // namespace corvanite::platform
