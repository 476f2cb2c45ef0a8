// Faults found by the fuzzers, the sweeps and the stress test, each kept
// here with the smallest call sequence that showed it.
#include <gtest/gtest.h>

#include <vector>

#include "dovod.h"
#include "guarded.h"
#include "kq.h"

namespace {

using testsupport::Guarded;

// A padded decryption run keeps its last whole block back for the Final.
// An encryption Update on the same object then joined those 16 bytes to its
// input and wrote 16 bytes more than SM4_UPDATE_MAX_OUT of its input length.
TEST(Regressions, EncryptUpdateAfterAPaddedDecryptionRunStaysInItsRoom) {
    const unsigned char key[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    for (uint32_t alg : {SM4_ALG_ECB, SM4_ALG_CBC, SM4_ALG_CFB, SM4_ALG_OFB}) {
        SCOPED_TRACE(alg);
        SM_HANDLE h = nullptr;
        ASSERT_EQ(SM_CreateSM4Obj(&h, alg, 0, key, key, SM4_PADDING_PKCS7), SM_OK);
        std::vector<unsigned char> block(32, 0x42);
        Guarded first(16);
        uint32_t len = 0;
        ASSERT_EQ(SM_Sm4DecryptUpdate(h, block.data(), 32, first.data(), &len), SM_OK);
        EXPECT_EQ(len, 16u);  // the second block is kept back

        for (uint32_t n : {0u, 16u}) {
            Guarded out(SM4_UPDATE_MAX_OUT(n));
            len = 0xDEADBEEF;
            const uint32_t rc = SM_Sm4EncryptUpdate(h, block.data(), n, out.data(), &len);
            EXPECT_TRUE(out.fences_intact()) << "wrote beyond SM4_UPDATE_MAX_OUT(" << n << ")";
            EXPECT_EQ(rc, SM_ERR_INDATA);
            EXPECT_EQ(len, 0u);
            EXPECT_TRUE(out.untouched());
            KQ_ErrClean();
        }
        // The decryption run is still whole: its Final sees the kept block
        // (whose pad is refused here, the data being arbitrary).
        Guarded last(16);
        EXPECT_EQ(SM_Sm4DecryptFinal(h, last.data(), &len), SM_ERR_INDATA);
        EXPECT_TRUE(last.fences_intact());
        KQ_ErrClean();
        ASSERT_EQ(SM_DestroySM4Obj(h), SM_OK);
    }
}

}  // namespace
