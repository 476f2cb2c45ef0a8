/* SM2 through libgcrypt, as an independent peer of the dovod tool in the
 * interoperability tests. Keys, identities, signatures and ciphertext parts
 * are hex on the command line and on standard output:
 *
 *   gcrypt_peer sign D PUB ID FILE        r || s over e = SM3(Z || FILE)
 *   gcrypt_peer verify PUB ID FILE SIG    exit 0 when valid, 1 when not
 *   gcrypt_peer encrypt PUB FILE          three lines: C1 (04 || x || y), C3, C2
 *   gcrypt_peer decrypt D C1 C3 C2        the plaintext
 *
 * PUB is 04 || x || y; ID may be empty (""). libgcrypt signs a prepared
 * digest: Z (GM/T 0003.2) is formed here with libgcrypt's SM3 and the
 * curve constants of GB/T 32918.5. Plaintexts travel as libgcrypt's
 * numbers, so a leading zero byte would be lost: the tests avoid one. */
#include <gcrypt.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static const char kCurve[] =
    "FFFFFFFEFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF00000000FFFFFFFFFFFFFFFC"  /* a */
    "28E9FA9E9D9F5E344D5A9E4BCF6509A7F39789F515AB8F92DDBCBD414D940E93"  /* b */
    "32C4AE2C1F1981195F9904466A39C9948FE30BBFF2660BE1715A4589334C74C7"  /* xG */
    "BC3736A2F4F6779C59BDCEE36B692153D0A9877CC62A474002DF32E52139F0A0"; /* yG */

static void die(const char *what, gcry_error_t err) {
    fprintf(stderr, "gcrypt_peer: %s: %s\n", what, err ? gcry_strerror(err) : "failed");
    exit(2);
}

static unsigned char *unhex(const char *hex, size_t *len) {
    size_t n = strlen(hex);
    if (n % 2) die("odd hex", 0);
    unsigned char *out = malloc(n / 2 + 1);
    for (size_t i = 0; i < n / 2; i++) {
        unsigned v;
        if (sscanf(hex + 2 * i, "%2x", &v) != 1) die("bad hex", 0);
        out[i] = (unsigned char)v;
    }
    *len = n / 2;
    return out;
}

static void print_hex(const unsigned char *p, size_t n) {
    for (size_t i = 0; i < n; i++) printf("%02x", p[i]);
    printf("\n");
}

static unsigned char *read_file(const char *path, size_t *len) {
    FILE *f = fopen(path, "rb");
    if (!f) die(path, 0);
    size_t cap = 1 << 16, n = 0;
    unsigned char *buf = malloc(cap);
    size_t got;
    while ((got = fread(buf + n, 1, cap - n, f)) > 0) {
        n += got;
        if (n == cap) buf = realloc(buf, cap *= 2);
    }
    fclose(f);
    *len = n;
    return buf;
}

/* e = SM3(Z || M), Z = SM3(ENTL || ID || a || b || xG || yG || xA || yA). */
static void message_digest(const char *pub_hex, const char *id_hex, const char *file, unsigned char e[32]) {
    size_t pub_len, id_len, curve_len, msg_len;
    unsigned char *pub = unhex(pub_hex, &pub_len), *id = unhex(id_hex, &id_len), *curve = unhex(kCurve, &curve_len);
    if (pub_len != 65) die("the public key is 04 || x || y", 0);
    gcry_md_hd_t md;
    gcry_error_t err = gcry_md_open(&md, GCRY_MD_SM3, 0);
    if (err) die("gcry_md_open", err);
    unsigned char entl[2] = {(unsigned char)(id_len * 8 >> 8), (unsigned char)(id_len * 8)};
    gcry_md_write(md, entl, 2);
    gcry_md_write(md, id, id_len);
    gcry_md_write(md, curve, curve_len);
    gcry_md_write(md, pub + 1, 64);
    unsigned char z[32];
    memcpy(z, gcry_md_read(md, GCRY_MD_SM3), 32);
    gcry_md_reset(md);
    gcry_md_write(md, z, 32);
    unsigned char *msg = read_file(file, &msg_len);
    gcry_md_write(md, msg, msg_len);
    memcpy(e, gcry_md_read(md, GCRY_MD_SM3), 32);
    gcry_md_close(md);
    free(pub), free(id), free(curve), free(msg);
}

static gcry_sexp_t public_key(const char *pub_hex) {
    size_t len;
    unsigned char *pub = unhex(pub_hex, &len);
    gcry_sexp_t key;
    gcry_error_t err = gcry_sexp_build(&key, NULL, "(public-key (ecc (curve sm2p256v1) (q %b)))", (int)len, pub);
    if (err) die("public key", err);
    free(pub);
    return key;
}

static gcry_sexp_t private_key(const char *d_hex) {
    size_t len;
    unsigned char *d = unhex(d_hex, &len);
    gcry_sexp_t key;
    gcry_error_t err = gcry_sexp_build(&key, NULL, "(private-key (ecc (curve sm2p256v1) (d %b)))", (int)len, d);
    if (err) die("private key", err);
    free(d);
    return key;
}

/* A number of the result as exactly width bytes (0: as it is). */
static void print_part(gcry_sexp_t s, const char *name, size_t width) {
    gcry_sexp_t part = gcry_sexp_find_token(s, name, 0);
    if (!part) die(name, 0);
    size_t len;
    void *p = gcry_sexp_nth_buffer(part, 1, &len);
    if (!p) die(name, 0);
    unsigned char out[8192] = {0};
    if (len > sizeof out || (width && len > width)) die("part too long", 0);
    size_t w = width ? width : len;
    memcpy(out + (w - len), p, len);
    print_hex(out, w);
    gcry_free(p);
    gcry_sexp_release(part);
}

int main(int argc, char **argv) {
    if (!gcry_check_version("1.9.0")) die("libgcrypt 1.9 or later is needed", 0);
    gcry_control(GCRYCTL_INITIALIZATION_FINISHED, 0);
    gcry_error_t err;
    if (argc == 6 && strcmp(argv[1], "sign") == 0) {
        unsigned char e[32];
        message_digest(argv[3], argv[4], argv[5], e);
        gcry_sexp_t key = private_key(argv[2]), data, sig;
        if ((err = gcry_sexp_build(&data, NULL, "(data (flags sm2) (hash sm3 %b))", 32, e))) die("data", err);
        if ((err = gcry_pk_sign(&sig, data, key))) die("gcry_pk_sign", err);
        gcry_sexp_t r = gcry_sexp_find_token(sig, "r", 0), s = gcry_sexp_find_token(sig, "s", 0);
        if (!r || !s) die("signature", 0);
        print_part(sig, "r", 32);
        fflush(stdout);
        print_part(sig, "s", 32);
        return 0;
    }
    if (argc == 6 && strcmp(argv[1], "verify") == 0) {
        unsigned char e[32];
        message_digest(argv[2], argv[3], argv[4], e);
        size_t len;
        unsigned char *rs = unhex(argv[5], &len);
        if (len != 64) die("the signature is r || s", 0);
        gcry_sexp_t key = public_key(argv[2]), data, sig;
        if ((err = gcry_sexp_build(&data, NULL, "(data (flags sm2) (hash sm3 %b))", 32, e))) die("data", err);
        if ((err = gcry_sexp_build(&sig, NULL, "(sig-val (sm2 (r %b) (s %b)))", 32, rs, 32, rs + 32)))
            die("signature", err);
        err = gcry_pk_verify(sig, data, key);
        printf("%s\n", err ? "bad" : "ok");
        return err ? 1 : 0;
    }
    if (argc == 4 && strcmp(argv[1], "encrypt") == 0) {
        size_t len;
        unsigned char *msg = read_file(argv[3], &len);
        gcry_sexp_t key = public_key(argv[2]), data, ct;
        if ((err = gcry_sexp_build(&data, NULL, "(data (flags sm2 raw) (value %b))", (int)len, msg))) die("data", err);
        if ((err = gcry_pk_encrypt(&ct, data, key))) die("gcry_pk_encrypt", err);
        print_part(ct, "a", 0);
        print_part(ct, "b", 0);
        print_part(ct, "c", 0);
        return 0;
    }
    if (argc == 6 && strcmp(argv[1], "decrypt") == 0) {
        size_t l1, l3, l2;
        unsigned char *c1 = unhex(argv[3], &l1), *c3 = unhex(argv[4], &l3), *c2 = unhex(argv[5], &l2);
        gcry_sexp_t key = private_key(argv[2]), ct, plain;
        if ((err = gcry_sexp_build(&ct, NULL, "(enc-val (flags sm2) (sm2 (a %b) (b %b) (c %b)))", (int)l1, c1, (int)l3,
                                   c3, (int)l2, c2)))
            die("ciphertext", err);
        if ((err = gcry_pk_decrypt(&plain, ct, key))) {
            fprintf(stderr, "gcrypt_peer: decryption failed: %s\n", gcry_strerror(err));
            return 1;
        }
        print_part(plain, "value", 0);
        return 0;
    }
    fprintf(stderr, "usage: gcrypt_peer sign D PUB ID FILE | verify PUB ID FILE SIG | encrypt PUB FILE | decrypt D C1 C3 C2\n");
    return 2;
}
