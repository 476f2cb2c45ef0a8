// SM3 over secret data (the key derivation, C3 and Z all hash secrets): the
// one-shot export, with and without an identity, and hash objects fed in
// pieces. Lengths around the block boundaries exercise the padding paths.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <string>
#include <vector>

#include "ct_harness.h"
#include "dovod.h"
#include "test_support.h"

namespace {

using testsupport::Bytes;

Bytes openssl_sm3(const Bytes &data) {
    Bytes out(32);
    unsigned int len = 0;
    EXPECT_EQ(EVP_Digest(data.data(), data.size(), out.data(), &len, EVP_sm3(), nullptr), 1);
    return out;
}

Bytes pattern(size_t n) {
    Bytes b(n);
    for (size_t i = 0; i < n; ++i) b[i] = static_cast<unsigned char>(i * 13 + 5);
    return b;
}

const size_t kLengths[] = {0, 1, 55, 56, 63, 64, 65, 119, 200};

TEST(CtSm3, OneShotOverSecretData) {
    for (size_t len : kLengths) {
        Bytes data = pattern(len);
        unsigned char digest[32];
        uint32_t digest_len = 0;
        ct::secret(data.data(), data.size());
        uint32_t rc;
        {
            ct::Watch watch;
            rc = SM_Hash(SM3_ALG_ID, data.data(), static_cast<uint32_t>(len), nullptr, 0, nullptr, 0, digest,
                         &digest_len);
        }
        EXPECT_EQ(rc, SM_OK) << len;
        EXPECT_EQ(digest_len, 32u);
        ct::publish(data.data(), data.size());
        ct::publish(digest, sizeof digest);
        EXPECT_EQ(Bytes(digest, digest + 32), openssl_sm3(data)) << len;
    }
}

// e = SM3(Z || M): the public key (here G) and the identity are public,
// the message is secret. One shot and a hash object fed in two pieces must
// both give OpenSSL's SM3 over Z || M, Z assembled from the curve constants.
TEST(CtSm3, MessageDigestOverASecretMessage) {
    const std::string a = "FFFFFFFEFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF00000000FFFFFFFFFFFFFFFC";
    const std::string b = "28E9FA9E9D9F5E344D5A9E4BCF6509A7F39789F515AB8F92DDBCBD414D940E93";
    const std::string gx = "32C4AE2C1F1981195F9904466A39C9948FE30BBFF2660BE1715A4589334C74C7";
    const std::string gy = "BC3736A2F4F6779C59BDCEE36B692153D0A9877CC62A474002DF32E52139F0A0";
    const Bytes pub = testsupport::from_hex("04" + gx + gy);
    const Bytes id = testsupport::bytes_of("1234567812345678");
    Bytes z_input = testsupport::from_hex("0080");
    z_input.insert(z_input.end(), id.begin(), id.end());
    const Bytes curve = testsupport::from_hex(a + b + gx + gy + gx + gy);
    z_input.insert(z_input.end(), curve.begin(), curve.end());
    const Bytes z = openssl_sm3(z_input);

    SM_HANDLE h = nullptr;
    ASSERT_EQ(SM_CreateHashObj(&h, SM3_ALG_ID, pub.data(), 65, id.data(), 16), SM_OK);
    for (size_t len : kLengths) {
        Bytes msg = pattern(len);
        const size_t half = len / 2;
        unsigned char one_shot[32], pieces[32];
        uint32_t len1 = 0, len2 = 0;
        ct::secret(msg.data(), msg.size());
        uint32_t rc1, rc2, rc3, rc4;
        {
            ct::Watch watch;
            rc1 = SM_Hash(SM3_ALG_ID, msg.data(), static_cast<uint32_t>(len), pub.data(), 65, id.data(), 16,
                          one_shot, &len1);
            rc2 = SM_HashUpdate(h, msg.data(), static_cast<uint32_t>(half));
            rc3 = SM_HashUpdate(h, msg.data() + half, static_cast<uint32_t>(len - half));
            rc4 = SM_HashFinal(h, pieces, &len2);
        }
        EXPECT_EQ(rc1 | rc2 | rc3 | rc4, SM_OK) << len;
        ct::publish(msg.data(), msg.size());
        ct::publish(one_shot, sizeof one_shot);
        ct::publish(pieces, sizeof pieces);
        Bytes z_msg = z;
        z_msg.insert(z_msg.end(), msg.begin(), msg.end());
        const Bytes expected = openssl_sm3(z_msg);
        EXPECT_EQ(Bytes(one_shot, one_shot + 32), expected) << len;
        EXPECT_EQ(Bytes(pieces, pieces + 32), expected) << len;
    }
    EXPECT_EQ(SM_DestroyHashObj(h), SM_OK);
}

}  // namespace
