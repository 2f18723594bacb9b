/*
 * Locates the development signing keys in the folder fixed at build time by
 * CORVANITE_TEST_KEYS_DIR.
 */
#include <fstream>
#include <sstream>

#include "fixture/fixture_backend.hpp"

namespace corvanite::fixture {

std::filesystem::path test_keys_dir() { return CORVANITE_TEST_KEYS_DIR; }

std::filesystem::path dev_manifest_private_key() { return test_keys_dir() / "manifest-dev.pem"; }

std::string dev_manifest_public_key() {
    std::ifstream in(test_keys_dir() / "manifest-dev.pub");
    std::string hex;
    in >> hex;
    return hex;
}

std::filesystem::path dev_update_secret_key() { return test_keys_dir() / "launcher-update-dev.key"; }

std::filesystem::path dev_update_public_key() { return test_keys_dir() / "launcher-update-dev.pub"; }

}  // namespace corvanite::fixture
