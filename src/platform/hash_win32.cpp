// File digests through the Windows crypto API (BCrypt): the system's own SHA-256, never one of ours.
#include <windows.h>

#include <bcrypt.h>

#include <vector>

#include "hash.h"
#include "win32_util.h"

namespace platform {

using win32::ErrorMessage;
using win32::ScopedHandle;
using win32::Widen;

namespace {

constexpr DWORD bufferSize = 1 << 20;  // 1 MiB: large reads, and a buffer small enough to cost nothing
constexpr DWORD digestSize = 32;

// NTSTATUS codes of BCrypt as text; the crypto API has no message table of its own.
std::string statusText(const char* call, NTSTATUS status) {
    char text[64];
    wsprintfA(text, "%s failed: 0x%08lX", call, static_cast<unsigned long>(status));
    return text;
}

// Closes what BCrypt opened, in reverse order, on every path.
struct HashState {
    BCRYPT_ALG_HANDLE algorithm = nullptr;
    BCRYPT_HASH_HANDLE hash = nullptr;
    ~HashState() {
        if (hash != nullptr) BCryptDestroyHash(hash);
        if (algorithm != nullptr) BCryptCloseAlgorithmProvider(algorithm, 0);
    }
};

}  // namespace

Error Sha256File(const std::string& path, std::string* hexDigest) {
    hexDigest->clear();
    ScopedHandle file(CreateFileW(Widen(path).c_str(), GENERIC_READ,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                  FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
    if (!file.valid()) return "open " + path + ": " + ErrorMessage(GetLastError());

    HashState state;
    NTSTATUS status = BCryptOpenAlgorithmProvider(&state.algorithm, BCRYPT_SHA256_ALGORITHM, nullptr, 0);
    if (!BCRYPT_SUCCESS(status)) return statusText("BCryptOpenAlgorithmProvider", status);
    status = BCryptCreateHash(state.algorithm, &state.hash, nullptr, 0, nullptr, 0, 0);
    if (!BCRYPT_SUCCESS(status)) return statusText("BCryptCreateHash", status);

    std::vector<UCHAR> buffer(bufferSize);
    for (;;) {
        DWORD got = 0;
        if (!ReadFile(file.h, buffer.data(), bufferSize, &got, nullptr)) {
            return "read " + path + ": " + ErrorMessage(GetLastError());
        }
        if (got == 0) break;
        status = BCryptHashData(state.hash, buffer.data(), got, 0);
        if (!BCRYPT_SUCCESS(status)) return statusText("BCryptHashData", status);
    }
    UCHAR digest[digestSize];
    status = BCryptFinishHash(state.hash, digest, digestSize, 0);
    if (!BCRYPT_SUCCESS(status)) return statusText("BCryptFinishHash", status);

    static const char hexDigits[] = "0123456789abcdef";
    for (UCHAR byte : digest) {
        hexDigest->push_back(hexDigits[byte >> 4]);
        hexDigest->push_back(hexDigits[byte & 0x0F]);
    }
    return std::nullopt;
}

}  // namespace platform
