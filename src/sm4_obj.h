// The SM4 object behind the handle of the SM4 exports.
#pragma once

#include <cstdint>

// Lines tagged on the support-library calls and error records of the SM4
// exports; callers match records by them.
namespace sm4_lines {
inline constexpr int kObjectAlloc = 223;
inline constexpr int kEcbCtxAlloc = 234;
inline constexpr int kOfbCtxAlloc = 239;
inline constexpr int kCfbCtxAlloc = 244;
inline constexpr int kCbcCtxAlloc = 250;
// Refusals of the streaming calls that have no line of their own take the
// nearest one of their direction: an Update whose output would not fit 32
// bits, or an Update inside a run of the other direction, 470 (encryption)
// or 807 (decryption); a Final inside a run of the other direction, 308
// (encryption) or 725 (decryption).
inline constexpr int kEncFinalNoPadding = 308;   // held bytes, padding off
inline constexpr int kEncFinalCapacity = 316;    // padding on, output room below 16
inline constexpr int kEncLength = 462;           // padding off, length not a block multiple
inline constexpr int kEncCapacity = 470;         // padding on, output room below the padded size
inline constexpr int kDecFinalPartial = 725;     // stream ended inside a block
inline constexpr int kDecLength = 807;           // length not a block multiple
inline constexpr int kDecWorkAlloc = 813;
inline constexpr int kDecBadPad = 863;           // padding check failed (text attached)
inline constexpr int kDecPadTextAlloc = 864;
inline constexpr int kCtxFree = 985;
inline constexpr int kObjectFree = 987;
}  // namespace sm4_lines

struct SM4Obj {
    uint32_t alg_id;          // SM4_ALG_ECB / _CBC / _CFB / _OFB
    unsigned char key[16];
    unsigned char iv[16];     // as given at creation, zero when none was given
    unsigned char hold[16];   // bytes kept between streaming calls
    int32_t hold_len;         // bytes in hold: 0..15, or 16 for the block a
                              // padded decryption keeps back for its Final
    uint32_t run_direction;   // while hold_len > 0: the direction of the run
                              // that holds them (SM4_DIR_ENCRYPT / _DECRYPT)
    uint8_t started;          // 1 once a call has set up mode_ctx
    uint32_t padding;         // exactly 1 = PKCS#7
    void *mode_ctx;           // sm4_key_ctx (ECB, OFB) or sm4_mode_ctx (CBC, CFB)
    uint32_t key_direction;   // CBC: the direction mode_ctx's round keys serve
};
