// Sha256: SHA-256 through the system's cryptography (CNG, bcrypt.dll). Bytes
// are fed in order; the digest comes once, as lower-case hex.
#pragma once
#include <windows.h>
#include <string>

class Sha256 {
public:
    // Opens the algorithm provider and one hash object; false from operator
    // bool when the system refuses either.
    Sha256();
    ~Sha256();
    Sha256(const Sha256&) = delete;
    Sha256& operator=(const Sha256&) = delete;

    explicit operator bool() const { return m_hash != nullptr; }
    bool Update(const void* data, ULONG size);
    // The digest of every byte fed, 64 lower-case hex digits; empty when the
    // hash failed. The object is spent afterwards.
    std::string FinishHex();

private:
    void* m_alg = nullptr;    // BCRYPT_ALG_HANDLE
    void* m_hash = nullptr;   // BCRYPT_HASH_HANDLE
    bool m_spent = false;     // failed or finished: takes no more data
};
