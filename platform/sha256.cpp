/*
 * Hashes bytes through a CNG provider and one hash object, both opened by the constructor. Update
 * may be called many times before FinishHex ends the hash. A failure at either step marks the
 * object spent, and later calls then give false or an empty string.
 */
#include "platform/sha256.h"
#include <bcrypt.h>

namespace {
bool Ok(NTSTATUS status) { return status >= 0; }
}

Sha256::Sha256()
{
    BCRYPT_ALG_HANDLE alg = nullptr;
    if (!Ok(::BCryptOpenAlgorithmProvider(&alg, BCRYPT_SHA256_ALGORITHM, nullptr, 0)))
        return;
    m_alg = alg;
    // No object buffer of ours: the provider keeps the hash state itself.
    BCRYPT_HASH_HANDLE hash = nullptr;
    if (Ok(::BCryptCreateHash(alg, &hash, nullptr, 0, nullptr, 0, 0)))
        m_hash = hash;
}

Sha256::~Sha256()
{
    // The hash goes before the provider it was created from.
    if (m_hash)
        ::BCryptDestroyHash(m_hash);
    if (m_alg)
        ::BCryptCloseAlgorithmProvider(m_alg, 0);
}

bool Sha256::Update(const void* data, ULONG size)
{
    if (!m_hash || m_spent)
        return false;
    // CNG takes a non-const pointer but only reads through it.
    m_spent = !Ok(::BCryptHashData(m_hash, static_cast<PUCHAR>(const_cast<void*>(data)), size, 0));
    return !m_spent;
}

std::string Sha256::FinishHex()
{
    UCHAR digest[32];
    if (!m_hash || m_spent || !Ok(::BCryptFinishHash(m_hash, digest, sizeof digest, 0))) {
        // Set on failure too, so a later call cannot return a digest of partial data.
        m_spent = true;
        return {};
    }
    m_spent = true;
    static const char kHex[] = "0123456789abcdef";
    std::string hex;
    hex.reserve(2 * sizeof digest);
    for (UCHAR b : digest) {
        // High half first: 0x3f becomes "3f".
        hex += kHex[b >> 4];
        hex += kHex[b & 15];
    }
    return hex;
}
