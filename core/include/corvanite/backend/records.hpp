#pragma once
// The backend API's reply records and request bodies, with their JSON forms.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "corvanite/json/record.hpp"
#include "corvanite/patch/manifest.hpp"
#include "corvanite/patch/signature.hpp"
#include "corvanite/result.hpp"

namespace corvanite::backend {

// Each record is followed by its field table: replies are read with json::from_text (object or
// positional form); request bodies and the page forms (every key, empty optionals as null) are
// written with json::to_text.

// The backend's server status. Made without a reply it is all false, empty and 0; read from a
// reply, an absent `online` is true.
struct Status {
    bool online = false;
    bool maintenance = false;
    std::string message;
    bool private_ = false;  // JSON key "private"
    bool server_online = false;
    std::uint32_t server_players = 0;
    bool operator==(const Status&) const = default;
};

inline auto json_record(json::Tag<Status>) {
    using namespace json;
    return record<Status>("Status", optional("online", &Status::online, true),
                          optional("maintenance", &Status::maintenance), optional("message", &Status::message),
                          optional("private", &Status::private_), optional("server_online", &Status::server_online),
                          optional("server_players", &Status::server_players));
}

struct NewsItem {
    std::string id;
    std::string title;
    std::string body;
    std::optional<std::string> image;
    std::optional<std::string> tag;
    std::uint64_t date = 0;
    bool operator==(const NewsItem&) const = default;
};

inline auto json_record(json::Tag<NewsItem>) {
    using namespace json;
    return record<NewsItem>("NewsItem", field("id", &NewsItem::id), field("title", &NewsItem::title),
                            optional("body", &NewsItem::body), optional("image", &NewsItem::image),
                            optional("tag", &NewsItem::tag), optional("date", &NewsItem::date));
}

// The signed-in account.
struct Me {
    std::string username;
    std::uint64_t created = 0;
    bool operator==(const Me&) const = default;
};

inline auto json_record(json::Tag<Me>) {
    using namespace json;
    return record<Me>("Me", field("username", &Me::username), field("created", &Me::created));
}

struct AuthResponse {
    std::string token;
    std::string username;
    bool operator==(const AuthResponse&) const = default;
};

inline auto json_record(json::Tag<AuthResponse>) {
    using namespace json;
    return record<AuthResponse>("AuthResponse", field("token", &AuthResponse::token),
                                field("username", &AuthResponse::username));
}

struct TicketResponse {
    std::string ticket;
    std::uint64_t expires = 0;
    bool operator==(const TicketResponse&) const = default;
};

inline auto json_record(json::Tag<TicketResponse>) {
    using namespace json;
    return record<TicketResponse>("TicketResponse", field("ticket", &TicketResponse::ticket),
                                  field("expires", &TicketResponse::expires));
}

// Request bodies.
struct AuthRequest {
    std::string username;
    std::string password;
    std::optional<std::string> invite;  // none for sign-in: written as null
};

inline auto json_record(json::Tag<AuthRequest>) {
    using namespace json;
    return record<AuthRequest>("AuthRequest", field("username", &AuthRequest::username),
                               field("password", &AuthRequest::password), field("invite", &AuthRequest::invite));
}

struct SeenRequest {
    std::string launcher;
    std::string build;
};

inline auto json_record(json::Tag<SeenRequest>) {
    using namespace json;
    return record<SeenRequest>("SeenRequest", field("launcher", &SeenRequest::launcher),
                               field("build", &SeenRequest::build));
}

struct EventRequest {
    std::string kind;  // "launch" or "install"
};

inline auto json_record(json::Tag<EventRequest>) {
    using namespace json;
    return record<EventRequest>("EventRequest", field("kind", &EventRequest::kind));
}

}  // namespace corvanite::backend
