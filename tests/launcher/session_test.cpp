// A credential store that fails: the session calls stay silent, and the player's session in
// this run follows the calls all the same.

#include <gtest/gtest.h>

#include <memory>

#include "corvanite/backend/client.hpp"
#include "corvanite/launcher/memory_credential_store.hpp"
#include "corvanite/launcher/session.hpp"

namespace corvanite::launcher {
namespace {

const std::string url = "http://127.0.0.1:10101";

std::unique_ptr<AppState> state_with(std::shared_ptr<MemoryCredentialStore> store) {
    auto state = std::make_unique<AppState>();
    state->client = backend::new_backend_client(url, std::string(64, '0')).value();
    state->credentials = std::move(store);
    return state;
}

TEST(SessionWithAFailingStore, SilentAndStillSignsInAndOutInMemory) {
    auto store = std::make_shared<MemoryCredentialStore>();
    ASSERT_TRUE(store->write_secret(session_service, url, "old\ntok-old").ok());
    store->set_unavailable(true);
    auto state = state_with(store);

    restore_session(*state);
    EXPECT_EQ(cached_username(*state), std::nullopt);
    EXPECT_FALSE(state->client->has_token());

    // Signed in for this run without a stored entry.
    state->client->set_token("tok-new");
    store_session(*state, "ada", "tok-new");
    EXPECT_EQ(cached_username(*state), "ada");
    EXPECT_TRUE(state->client->has_token());

    // The delete fails, the player is signed out all the same.
    clear_session(*state);
    EXPECT_EQ(cached_username(*state), std::nullopt);
    EXPECT_FALSE(state->client->has_token());

    // The old entry was never touched, so the next start brings it back.
    store->set_unavailable(false);
    auto next_run = state_with(store);
    restore_session(*next_run);
    EXPECT_EQ(cached_username(*next_run), "old");
}

}  // namespace
}  // namespace corvanite::launcher
