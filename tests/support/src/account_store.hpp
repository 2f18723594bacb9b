#pragma once
// Accounts, single-use invite codes and bearer tokens of the fixture backend. Not thread-safe on
// its own: the backend's state lock guards it.

#include <map>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <string_view>
#include <variant>

#include "fixture/fixture_backend.hpp"

namespace corvanite::fixture {

// A refused sign-in or sign-up: the HTTP status and the backend's "error" text.
struct AuthRefusal {
    int status;
    std::string message;
};

class AccountStore {
public:
    void add_account(Account account);
    void add_invite(std::string code);

    // A fresh token, or the refusal.
    std::variant<std::string, AuthRefusal> login(std::string_view username, std::string_view password);
    std::variant<std::string, AuthRefusal> signup(std::string_view username, std::string_view password,
                                                  std::string_view invite);
    std::string issue_token(std::string_view username);
    void add_token(std::string token, std::string username);
    std::string issue_ticket();
    void revoke(std::string_view token);
    void revoke_all();

    const Account* account_for_token(std::string_view token) const;

private:
    std::string new_secret(const char* prefix);

    std::map<std::string, Account, std::less<>> accounts_;
    std::set<std::string, std::less<>> invites_;
    std::map<std::string, std::string, std::less<>> tokens_;  // token -> username
    std::uint64_t token_counter_ = 0;
    std::mt19937_64 rng_{std::random_device{}()};
};

}  // namespace corvanite::fixture
