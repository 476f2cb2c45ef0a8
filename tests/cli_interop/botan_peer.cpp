// SM2 through Botan 2, as an independent peer of the dovod tool in the
// interoperability tests. Hex on the command line and on standard output:
//
//   botan_peer public KEY                  04 || x || y of a key
//   botan_peer sign KEY ID FILE            r || s over e = SM3(Z || FILE)
//   botan_peer verify PUB ID FILE SIG      exit 0 when valid, 1 when not
//   botan_peer encrypt PUB FILE            the DER ciphertext
//   botan_peer decrypt KEY CT              the plaintext
//
// KEY is a private key file Botan reads (PKCS#8, PEM or DER) or the
// private scalar in hex; PUB is a public point in any SEC 1 form
// (uncompressed or compressed); ID is the signer identity as text, which
// may be empty.
#include <botan/auto_rng.h>
#include <botan/data_src.h>
#include <botan/ec_group.h>
#include <botan/hex.h>
#include <botan/pkcs8.h>
#include <botan/pubkey.h>
#include <botan/sm2.h>

#include <fstream>
#include <iostream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

namespace {

const Botan::EC_Group &curve() {
    static const Botan::EC_Group group("sm2p256v1");
    return group;
}

std::vector<uint8_t> read_file(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot open " + path);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::unique_ptr<Botan::Private_Key> private_key(const std::string &arg, Botan::RandomNumberGenerator &rng) {
    if (std::ifstream(arg)) {
        Botan::DataSource_Stream source(arg, true);
        return Botan::PKCS8::load_key(source);
    }
    return std::make_unique<Botan::SM2_PrivateKey>(rng, curve(), Botan::BigInt("0x" + arg));
}

std::unique_ptr<Botan::Public_Key> public_key(const std::string &hex) {
    return std::make_unique<Botan::SM2_PublicKey>(curve(), curve().OS2ECP(Botan::hex_decode(hex)));
}

// Botan's SM2 parameter string: the identity, then the hash. An empty
// string would mean the default identity, so the hash is always named.
std::string padding(const std::string &id) { return id + ",SM3"; }

}  // namespace

int main(int argc, char **argv) try {
    Botan::AutoSeeded_RNG rng;
    const std::vector<std::string> a(argv + 1, argv + argc);
    if (a.size() == 2 && a[0] == "public") {
        auto key = private_key(a[1], rng);
        const auto &ec = dynamic_cast<const Botan::EC_PublicKey &>(*key);
        std::cout << Botan::hex_encode(ec.public_point().encode(Botan::PointGFp::UNCOMPRESSED), false) << "\n";
        return 0;
    }
    if (a.size() == 4 && a[0] == "sign") {
        auto key = private_key(a[1], rng);
        Botan::PK_Signer signer(*key, rng, padding(a[2]));
        std::cout << Botan::hex_encode(signer.sign_message(read_file(a[3]), rng), false) << "\n";
        return 0;
    }
    if (a.size() == 5 && a[0] == "verify") {
        auto key = public_key(a[1]);
        Botan::PK_Verifier verifier(*key, padding(a[2]));
        const bool ok = verifier.verify_message(read_file(a[3]), Botan::hex_decode(a[4]));
        std::cout << (ok ? "ok" : "bad") << "\n";
        return ok ? 0 : 1;
    }
    if (a.size() == 3 && a[0] == "encrypt") {
        auto key = public_key(a[1]);
        Botan::PK_Encryptor_EME encryptor(*key, rng, "SM3");
        std::cout << Botan::hex_encode(encryptor.encrypt(read_file(a[2]), rng), false) << "\n";
        return 0;
    }
    if (a.size() == 3 && a[0] == "decrypt") {
        auto key = private_key(a[1], rng);
        Botan::PK_Decryptor_EME decryptor(*key, rng, "SM3");
        auto plain = decryptor.decrypt(Botan::hex_decode(a[2]));
        std::cout << Botan::hex_encode(plain.data(), plain.size(), false) << "\n";
        return 0;
    }
    std::cerr << "usage: botan_peer public KEY | sign KEY ID FILE | verify PUB ID FILE SIG | encrypt PUB FILE | "
                 "decrypt KEY CT\n";
    return 2;
} catch (const std::exception &e) {
    std::cerr << "botan_peer: " << e.what() << "\n";
    return 1;
}
