#include "platform/process/single_start.hpp"

#include "platform/process/os_error.hpp"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
// After windows.h, which it needs.
#include <bcrypt.h>

#include <cstdio>
#include <optional>
#include <string>
#include <utility>

namespace kelvane::platform {

namespace {

// The SHA-256 of the bytes in lower-case hex, or nothing when the system's
// provider fails.
std::optional<std::wstring> sha256_hex(const void* data, std::size_t size) {
    BCRYPT_ALG_HANDLE algorithm = nullptr;
    if (BCryptOpenAlgorithmProvider(&algorithm, BCRYPT_SHA256_ALGORITHM, nullptr, 0) != 0) return std::nullopt;
    unsigned char digest[32] = {};
    BCRYPT_HASH_HANDLE hash = nullptr;
    const bool done = BCryptCreateHash(algorithm, &hash, nullptr, 0, nullptr, 0, 0) == 0 &&
                      BCryptHashData(hash, static_cast<PUCHAR>(const_cast<void*>(data)), static_cast<ULONG>(size), 0) ==
                          0 &&
                      BCryptFinishHash(hash, digest, sizeof digest, 0) == 0;
    if (hash) BCryptDestroyHash(hash);
    BCryptCloseAlgorithmProvider(algorithm, 0);
    if (!done) return std::nullopt;
    std::wstring hex;
    for (unsigned char byte : digest) {
        wchar_t pair[3];
        std::swprintf(pair, 3, L"%02x", byte);
        hex += pair;
    }
    return hex;
}

// "Local\kelvane-" and the SHA-256 of the folder's path, upper-cased first
// since Windows folders are found regardless of case; Local\ is the
// session's own namespace.
Expected<std::wstring, std::string> mutex_name(const std::filesystem::path& folder) {
    const std::wstring& path = folder.native();
    std::wstring folded(path.size(), L'\0');
    if (!path.empty() &&
        LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_UPPERCASE, path.data(), static_cast<int>(path.size()), folded.data(),
                      static_cast<int>(folded.size()), nullptr, nullptr, 0) == 0)
        return unexpected(os_error_text(static_cast<int>(GetLastError())));
    const auto hex = sha256_hex(folded.data(), folded.size() * sizeof(wchar_t));
    if (!hex) return unexpected(std::string("the SHA-256 provider failed"));
    return L"Local\\kelvane-" + *hex;
}

}  // namespace

struct FolderClaim::Impl {
    HANDLE mutex = nullptr;
    ~Impl() {
        if (mutex) CloseHandle(mutex);
    }
};

FolderClaim::FolderClaim(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

FolderClaim::~FolderClaim() = default;

// The Windows program has no window yet: there is nothing to show, so no
// request is taken (request_show says so to a later start).
void FolderClaim::serve(ShowHandler) {}

Expected<std::unique_ptr<FolderClaim>, ClaimFailure> claim_folder(const std::filesystem::path& folder) {
    const auto name = mutex_name(folder);
    if (!name) return unexpected(ClaimFailure{false, name.error()});
    auto impl = std::make_unique<FolderClaim::Impl>();
    // The mutex is never locked: its name is the claim, and it goes when the
    // last handle is closed, at the latest when the holder ends.
    impl->mutex = CreateMutexW(nullptr, FALSE, name->c_str());
    const DWORD error = GetLastError();
    if (!impl->mutex) {
        // A mutex of that name made by another user, who allows us no access.
        if (error == ERROR_ACCESS_DENIED) return unexpected(ClaimFailure{true, {}});
        return unexpected(ClaimFailure{false, os_error_text(static_cast<int>(error))});
    }
    if (error == ERROR_ALREADY_EXISTS) return unexpected(ClaimFailure{true, {}});
    return std::make_unique<FolderClaim>(std::move(impl));
}

Expected<void, ShowRequestError> request_show(const std::filesystem::path& folder, std::chrono::milliseconds) {
    using Kind = ShowRequestError::Kind;
    const auto name = mutex_name(folder);
    if (!name) return unexpected(ShowRequestError{Kind::unreachable, name.error()});
    const HANDLE mutex = OpenMutexW(SYNCHRONIZE, FALSE, name->c_str());
    if (!mutex) {
        const DWORD error = GetLastError();
        if (error == ERROR_FILE_NOT_FOUND) return unexpected(ShowRequestError{Kind::not_held, {}});
        if (error == ERROR_ACCESS_DENIED) return unexpected(ShowRequestError{Kind::other_user, {}});
        return unexpected(ShowRequestError{Kind::unreachable, os_error_text(static_cast<int>(error))});
    }
    CloseHandle(mutex);
    return unexpected(ShowRequestError{Kind::refused, "the program has no window to show on Windows"});
}

}  // namespace kelvane::platform
