// Writes the seed corpora of the fuzz targets into <dir>/<target>/: valid
// signatures, ciphertexts and call sequences made with the reference
// computations, so that the fuzzers start from inputs that pass the checks.
// Usage: fuzz_seed_gen <corpus-dir>
#include <openssl/rand.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "fuzz_common.h"
#include "sm2_peer.h"

namespace {

namespace fs = std::filesystem;
using sm2peer::Bytes;

fs::path g_root;

void write(const std::string &target, int index, const Bytes &bytes) {
    fs::create_directories(g_root / target);
    char name[32];
    std::snprintf(name, sizeof name, "seed-%02d", index);
    std::ofstream(g_root / target / name, std::ios::binary)
        .write(reinterpret_cast<const char *>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

Bytes random_bytes(size_t n) {
    Bytes b(n);
    if (n > 0 && RAND_bytes(b.data(), static_cast<int>(n)) != 1) std::abort();
    return b;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <corpus-dir>\n", argv[0]);
        return 2;
    }
    g_root = argv[1];
    const unsigned char *d = fuzz::kFixedPrivateKey;
    const Bytes pub = sm2peer::public_key_of(d);

    // Signatures in DER: random ones, zero halves, halves with the top bit set.
    int i = 0;
    for (; i < 4; ++i) write("fuzz_sign_asn1_to_64", i, sm2peer::signature_der(sm2peer::sign_digest(d, random_bytes(32).data()).data()));
    Bytes zero(64, 0), high(64, 0xFF);
    write("fuzz_sign_asn1_to_64", i++, sm2peer::signature_der(zero.data()));
    write("fuzz_sign_asn1_to_64", i++, sm2peer::signature_der(high.data()));

    // Ciphertexts under the fixed key, raw and in DER, over lengths that
    // cross the one-octet and two-octet DER length forms.
    const size_t lengths[] = {0, 1, 31, 32, 33, 100, 127, 128, 148, 200};
    i = 0;
    for (size_t len : lengths) {
        Bytes msg = random_bytes(len);
        Bytes raw = sm2peer::encrypt_raw(pub.data(), msg.data(), msg.size());
        write("fuzz_decrypt_sm2", i, raw);
        write("fuzz_decrypt_sm2_asn1", i, sm2peer::cipher_der(raw, i % 2 == 0));
        write("fuzz_decode_ecc_cipher", i, sm2peer::cipher_der(raw, i % 2 != 0));
        ++i;
    }

    // Message-level verification: fixed key (flag 1) and an explicit key.
    i = 0;
    for (size_t len : {0, 3, 64, 200}) {
        Bytes msg = random_bytes(len);
        Bytes e = sm2peer::message_digest(pub.data() + 1, msg.data(), msg.size());
        Bytes der = sm2peer::signature_der(sm2peer::sign_digest(d, e.data()).data());
        Bytes input{static_cast<unsigned char>(i % 2 == 0 ? 1 : 0)};
        if (i % 2 != 0) input.insert(input.end(), pub.begin(), pub.end());
        input.push_back(static_cast<unsigned char>(der.size()));
        input.insert(input.end(), der.begin(), der.end());
        input.insert(input.end(), msg.begin(), msg.end());
        write("fuzz_verify_asn1", i++, input);
    }

    // Digest-level verification.
    for (i = 0; i < 4; ++i) {
        Bytes e = random_bytes(32);
        Bytes sig = sm2peer::sign_digest(d, e.data());
        Bytes input{static_cast<unsigned char>(i % 2 == 0 ? 1 : 0)};
        if (i % 2 != 0) input.insert(input.end(), pub.begin(), pub.end());
        input.insert(input.end(), sig.begin(), sig.end());
        input.insert(input.end(), e.begin(), e.end());
        write("fuzz_hash_sign_verify", i, input);
    }

    // Call sequences: random bytes make varied sequences.
    for (i = 0; i < 6; ++i) {
        write("fuzz_sm4_stream", i, random_bytes(64 + 96 * static_cast<size_t>(i)));
        write("fuzz_hash_stream", i, random_bytes(32 + 64 * static_cast<size_t>(i)));
    }
    return 0;
}
