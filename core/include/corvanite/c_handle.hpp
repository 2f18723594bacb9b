#pragma once
// Owning pointers to objects of C libraries, freed by the library's own function.

#include <memory>

namespace corvanite {

// Calls `Free` on the pointer; `Free` is the library's release function (`EVP_PKEY_free`, `g_free`, ...).
template <auto Free>
struct FreeWith {
    template <typename T>
    void operator()(T* handle) const noexcept {
        Free(handle);
    }
};

// For example `CHandle<CURLU, curl_url_cleanup>`.
template <typename T, auto Free>
using CHandle = std::unique_ptr<T, FreeWith<Free>>;

}  // namespace corvanite
