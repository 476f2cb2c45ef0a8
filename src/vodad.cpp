// SM_Initialize and the error texts registered under our identity.
#include "vodad.h"

#include "kq.h"

std::atomic<uint32_t> vodad_lib_id{0xFFFFFFFFu};

namespace {

// The tables live for the whole process: the support library keeps
// pointers to them.
const KQ_ERR_STRING kFunctionTexts[] = {
    {FN_SM_Sm4Decrypt, "SM_Sm4Decrypt"},
    {FN_SM_Sm4Encrypt, "FN_SM_Sm4Encrypt"},
    {0, ""},
};

// Reason codes are our result codes; they carry no texts.
const KQ_ERR_STRING kReasonTexts[] = {
    {0, ""},
};

}  // namespace

void vodad_put_error(uint32_t func, uint32_t reason, int line) {
    KQ_ErrPutError(vodad_lib_id.load(std::memory_order_relaxed) & 0xFFFFu, func, reason,
                   VODAD_SOURCE, line);
}

extern "C" DOVOD_API uint32_t SM_Initialize(void) {
    if (vodad_lib_id.load(std::memory_order_relaxed) == 0xFFFFFFFFu) {
        vodad_lib_id.store(KQ_GetNextErrorLibID(), std::memory_order_relaxed);
        KQ_LoadLibErrStrings(vodad_lib_id.load(std::memory_order_relaxed) & 0xFFFFu, "VODAD",
                             kFunctionTexts, kReasonTexts);
    }
    return SM_OK;
}
