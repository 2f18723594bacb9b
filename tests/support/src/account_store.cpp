/*
 * Keeps accounts keyed by user name, a set of invite codes, and a map from bearer token to user
 * name. Sign-in and sign-up both end in issue_token, which draws a fresh secret from new_secret.
 * Tokens are looked up back to their account only when asked, so a token whose user has no account
 * resolves to nothing.
 */
#include "account_store.hpp"

#include <cstdio>

namespace corvanite::fixture {

// The name is copied first because `account` is moved into the map. A second account with the same
// name replaces the first.
void AccountStore::add_account(Account account) {
    std::string name = account.username;
    accounts_[name] = std::move(account);
}

void AccountStore::add_invite(std::string code) { invites_.insert(std::move(code)); }

// An unknown user and a wrong password get the same 401. Each success issues another token, and
// earlier tokens stay valid.
std::variant<std::string, AuthRefusal> AccountStore::login(std::string_view username, std::string_view password) {
    auto it = accounts_.find(username);
    if (it == accounts_.end() || it->second.password != password)
        return AuthRefusal{401, "Wrong username or password."};
    return issue_token(username);
}

std::variant<std::string, AuthRefusal> AccountStore::signup(std::string_view username, std::string_view password,
                                                            std::string_view invite) {
    // Checks run in order: empty fields give 400, an unknown invite 403, a taken name 409. The
    // invite is erased only when all of them pass, so a refused sign-up leaves the code usable.
    if (username.empty() || password.empty()) return AuthRefusal{400, "Username and password are required."};
    auto code = invites_.find(invite);
    if (code == invites_.end()) return AuthRefusal{403, "Invalid invite code."};
    if (accounts_.count(username) != 0) return AuthRefusal{409, "That username is already taken."};
    invites_.erase(code);
    add_account(Account{std::string(username), std::string(password), 1700000000});
    return issue_token(username);
}

std::string AccountStore::issue_token(std::string_view username) {
    std::string token = new_secret("tok");
    tokens_[token] = std::string(username);
    return token;
}

// Overwrites the user of a token that already exists.
void AccountStore::add_token(std::string token, std::string username) {
    tokens_[std::move(token)] = std::move(username);
}

void AccountStore::revoke(std::string_view token) {
    auto it = tokens_.find(token);
    if (it != tokens_.end()) tokens_.erase(it);
}

void AccountStore::revoke_all() { tokens_.clear(); }

// A token whose user has no account yields null, just like an unknown token.
const Account* AccountStore::account_for_token(std::string_view token) const {
    auto t = tokens_.find(token);
    if (t == tokens_.end()) return nullptr;
    auto a = accounts_.find(t->second);
    return a == accounts_.end() ? nullptr : &a->second;
}

std::string AccountStore::issue_ticket() { return new_secret("tkt"); }

std::string AccountStore::new_secret(const char* prefix) {
    // Unguessable enough for a test server, and unique within it.
    char buf[64];
    // The result is the prefix, then the counter in hex, then 16 hex digits of randomness, for
    // example "tok-1-…" for the first secret. Tickets advance the same counter, so no two secrets
    // repeat within one store.
    std::snprintf(buf, sizeof buf, "%s-%llx-%016llx", prefix, static_cast<unsigned long long>(++token_counter_),
                  static_cast<unsigned long long>(rng_()));
    return buf;
}

}  // namespace corvanite::fixture
