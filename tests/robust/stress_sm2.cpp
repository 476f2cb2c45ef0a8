// Stress workload of the SM2 exports and the DER forms: one key pair shared
// by all threads (made before they start), plus a fresh pair per round.
// Signatures and ciphertexts are checked by the reference built from
// OpenSSL and by the library's own counterparts.
#include <cstring>

#include "sm2_peer.h"
#include "stress.h"

namespace robust {
namespace {

unsigned char g_priv[32];
Bytes g_pub;

void make_shared_key() {
    Guarded priv(32), pub(65);
    STRESS_CHECK(SM_GenerateSM2key(priv.data(), pub.data()) == SM_OK);
    std::memcpy(g_priv, priv.data(), 32);
    g_pub = pub.bytes();
    STRESS_CHECK(g_pub == sm2peer::public_key_of(g_priv));
}

uint64_t sm2_round(unsigned thread, unsigned round) {
    uint64_t ops = 0;
    const Bytes m = pattern_bytes((thread * 31 + round * 13) % 200, thread * 104729 + round);

    // Digest-level signature with the shared key.
    const Bytes e = sm2peer::message_digest(g_pub.data() + 1, m.data(), m.size());
    Guarded sig(64);
    STRESS_CHECK(SM_Sm2HashSign(g_priv, e.data(), sig.data()) == SM_OK);
    STRESS_CHECK(sig.fences_intact() && sm2peer::verify_digest(g_pub.data() + 1, sig.data(), e.data()));
    STRESS_CHECK(SM_Sm2HashSignVerify(g_pub.data(), sig.data(), e.data()) == SM_OK);
    Bytes bad = sig.bytes();
    bad[thread % 64] ^= 0x01;
    STRESS_CHECK(SM_Sm2HashSignVerify(g_pub.data(), bad.data(), e.data()) == SM_ERR_FAIL);
    ops += 3;

    // The same digest through the hash exports with the default identity.
    Guarded d(32);
    uint32_t len = 0;
    STRESS_CHECK(SM_Hash(SM3_ALG_ID, m.data(), static_cast<uint32_t>(m.size()), g_pub.data(), 65, sm2peer::default_id().data(), 16,
                         d.data(), &len) == SM_OK);
    STRESS_CHECK(d.bytes() == e);
    ++ops;

    // Message-level DER signature; its conversions.
    Guarded der(SM2_DER_SIGNATURE_MAX_BYTES);
    STRESS_CHECK(SM_Sm2SignAsn1(nullptr, g_priv, m.data(), static_cast<uint32_t>(m.size()), der.data(), &len) == SM_OK);
    STRESS_CHECK(der.fences_intact() && len <= SM2_DER_SIGNATURE_MAX_BYTES);
    STRESS_CHECK(SM_Sm2verifyAsn1(nullptr, g_pub.data(), der.data(), len, m.data(), static_cast<uint32_t>(m.size())) == SM_OK);
    unsigned char rs[64];
    STRESS_CHECK(SM_signAsn1To64(der.data(), len, rs, rs + 32) == SM_OK);
    STRESS_CHECK(sm2peer::verify_digest(g_pub.data() + 1, rs, e.data()));
    Guarded der2(SM2_DER_SIGNATURE_MAX_BYTES);
    uint32_t len2 = 0;
    STRESS_CHECK(SM_sign64ToAsn1(rs, rs + 32, der2.data(), &len2) == SM_OK);
    STRESS_CHECK(len2 == len && der2.bytes(len2) == der.bytes(len));
    ops += 4;

    // Raw and DER encryption.
    Guarded c(m.size() + SM2_CIPHER_OVERHEAD);
    STRESS_CHECK(SM_EncryptSm2(g_pub.data(), m.data(), static_cast<uint32_t>(m.size()), c.data()) == SM_OK);
    Bytes plain;
    STRESS_CHECK(c.fences_intact() && sm2peer::decrypt_raw(g_priv, c.data(), m.size(), plain) && plain == m);
    Guarded p(m.size());
    STRESS_CHECK(SM_DecryptSm2(g_priv, c.data(), static_cast<uint32_t>(m.size()), p.data(), &len) == SM_OK);
    STRESS_CHECK(len == m.size() && p.bytes() == m && p.fences_intact());
    Guarded cd(SM2_DER_CIPHER_MAX_BYTES(m.size()));
    STRESS_CHECK(SM_EncryptSm2Asn1(g_pub.data(), m.data(), static_cast<uint32_t>(m.size()), cd.data(), &len) == SM_OK);
    STRESS_CHECK(cd.fences_intact());
    Guarded pd(SM2_DER_CIPHER_C2_MAX_BYTES(len));
    uint32_t plain_len = 0;
    STRESS_CHECK(SM_DecryptSm2Asn1(g_priv, cd.data(), len, pd.data(), &plain_len) == SM_OK);
    STRESS_CHECK(plain_len == m.size() && pd.bytes(plain_len) == m && pd.fences_intact());
    ops += 4;

    // Public-key conversions, and a fresh key pair every few rounds.
    unsigned char spki[SM2_DER_PUBLIC_KEY_BYTES], back[64];
    STRESS_CHECK(SM_pubkey64ToAsn1(g_pub.data() + 1, spki) == SM_OK && SM_pubkeyAsn1To64(spki, back) == SM_OK);
    STRESS_CHECK(std::memcmp(back, g_pub.data() + 1, 64) == 0);
    ops += 2;
    if (round % 4 == thread % 4) {
        Guarded priv(32), pub(65);
        STRESS_CHECK(SM_GenerateSM2key(priv.data(), pub.data()) == SM_OK);
        STRESS_CHECK(pub.bytes() == sm2peer::public_key_of(priv.data()));
        ++ops;
    }
    return ops;
}

const bool kRegistered = [] {
    stress_setups().push_back(make_shared_key);
    workloads().push_back({"SM2 and DER", sm2_round});
    return true;
}();

}  // namespace
}  // namespace robust
