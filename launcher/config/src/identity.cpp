/*
 * Supplies the fixed application identity; its version must parse as a semantic version, or
 * generate_context fails.
 */
#include "corvanite/config/shell_config.hpp"

namespace corvanite::config {

context::AppIdentity app_identity() {
    return context::AppIdentity{
        .product_name = "Corvanite",
        .version = "0.2.4",
        .identifier = "com.corvanite.launcher",
        .package_name = "corvanite-launcher",
    };
}

}  // namespace corvanite::config
