// Sha256 (CNG) against the published test vectors, the bytes fed in pieces
// of awkward sizes as a transfer feeds them (a block of SHA-256 is 64 bytes).
#include <gtest/gtest.h>
#include <string>
#include <vector>
#include "platform/sha256.h"

namespace {

struct Vector {
    const char* name;
    std::string message;
    std::vector<size_t> pieces;   // fed in these sizes, the rest in one piece
    const char* digest;
};

std::ostream& operator<<(std::ostream& os, const Vector& v) { return os << v.name; }

const Vector kVectors[] = {
    { "Empty", "", {}, "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855" },
    { "Abc", "abc", { 1, 1 }, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad" },
    { "TwoBlocks", "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq", { 55, 0 },
      "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1" },
    { "MillionA", std::string(1000000, 'a'), { 63, 64, 65, 16384, 16384 },
      "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0" },
};

class Sha256Vectors : public testing::TestWithParam<Vector> {};

TEST_P(Sha256Vectors, DigestOfTheBytesFedInPieces)
{
    const Vector& v = GetParam();
    Sha256 hash;
    ASSERT_TRUE(hash) << "CNG refused SHA-256";
    size_t at = 0;
    for (size_t n : v.pieces) {
        ASSERT_TRUE(hash.Update(v.message.data() + at, static_cast<ULONG>(n)));
        at += n;
    }
    ASSERT_TRUE(hash.Update(v.message.data() + at, static_cast<ULONG>(v.message.size() - at)));
    EXPECT_EQ(hash.FinishHex(), v.digest);
    // A finished hash is spent: no second digest, no more data.
    EXPECT_EQ(hash.FinishHex(), "");
    EXPECT_FALSE(hash.Update("x", 1));
}

INSTANTIATE_TEST_SUITE_P(Platform, Sha256Vectors, testing::ValuesIn(kVectors),
                         [](const testing::TestParamInfo<Vector>& i) { return std::string(i.param.name); });

} // namespace
