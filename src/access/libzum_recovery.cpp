// SPDX-License-Identifier: MIT
#include "access/libzum_recovery.hpp"

#include <cinttypes>

#include "access/libzum_entry.hpp"
#include "access/libzum_status.hpp"
#include "libcnt/raw3/raw3_decode.hpp"
#include "libcnt/record/cnt_file.hpp"
#include "zum/libzum.h"

namespace {

// Turns the cnt_recovery record kept in a recording into a public status and a sentence for
// people. stop_text chooses the pair from the way recovery stopped and leaves failed decoding to
// `undecodable`. Both _libzum_note_recovery, which formats one line of text, and libzum_recovery,
// which fills the public struct, take the pair from stop_text, so the two reports agree. `detail`
// points at string literals and therefore outlives the StopText that carries it.
struct StopText {
    int status;          // the public status of the stop
    const char* detail;  // for people
};

// A decoding failure of an epoch: RAW3 blocks say which rule they break;
// float epochs fail only on their markers.
StopText undecodable(const cnt_recovery& r) {
    // 0 is a failure here too: it means no RAW3 rule was recorded as broken, which leaves the
    // float markers as the cause.
    switch (r.decode_error) {
        case 0:
            return {LIBZUM_STATUS_BAD_FLOAT_BLOCK, "a vector marker of the next epoch is wrong"};
        case RAW3_ERR_METHOD:
            return {LIBZUM_STATUS_BAD_METHOD,
                    "a block of the next epoch has a method without a predictor"};
        case RAW3_ERR_WIDTH:
            return {LIBZUM_STATUS_BAD_WIDTH,
                    "a block of the next epoch has a bit width outside 1 to 32"};
        case RAW3_ERR_SEQUENCE:
            return {LIBZUM_STATUS_BAD_CHANNEL_SEQUENCE,
                    "the channel sequence is not a permutation"};
        // Any RAW3 error without a case of its own lands here, so a new code would be reported as
        // a truncated block until it gets one.
        default:
            return {LIBZUM_STATUS_TRUNCATED_BLOCK,
                    "a block of the next epoch runs past the bytes that could hold it"};
    }
}

StopText stop_text(const cnt_file* cnt) {
    const cnt_recovery& r = cnt->recovery;
    switch (r.stop) {
        case CNT_RECOVERY_WHOLE:
            // Stopping whole is not enough for LIBZUM_STATUS_OK: with 1000 samples announced and
            // 900 recovered, the result is LIBZUM_STATUS_MISSING_DATA.
            if (r.samples < r.announced) {
                return {LIBZUM_STATUS_MISSING_DATA,
                        "another data kind of the recording holds fewer samples"};
            }
            return {LIBZUM_STATUS_OK, "every sample the header announces was recovered"};
        case CNT_RECOVERY_END_OF_FILE:
            return {LIBZUM_STATUS_TRUNCATED_EPOCH, "the next epoch runs past the end of the file"};
        case CNT_RECOVERY_END_OF_DATA:
            return {LIBZUM_STATUS_MISSING_DATA,
                    "the data ends before the samples the header announces"};
        case CNT_RECOVERY_UNDECODABLE:
            return undecodable(r);
        case CNT_RECOVERY_TABLE:
            return {LIBZUM_STATUS_LENGTH_MISMATCH,
                    "the next epoch disagrees with the epoch table or the size of the data"};
        case CNT_RECOVERY_NO_LENGTH:
            return {LIBZUM_STATUS_BAD_EPOCH_TABLE,
                    "the epoch table is gone and no epoch length decodes the data"};
        // Shares its status with CNT_RECOVERY_END_OF_FILE; only the sentence tells the two apart.
        case CNT_RECOVERY_PARTIAL_FRAME:
            return {LIBZUM_STATUS_TRUNCATED_EPOCH, "the file ends inside the next frame or block"};
        default:
            return {LIBZUM_STATUS_NO_SAMPLES,
                    "the file holds no data kind whose samples can be read"};
    }
}

}  // namespace

void _libzum_note_recovery(const cnt_entry* entry) {
    const cnt_file* cnt = entry->recording;
    const cnt_recovery& r = cnt->recovery;
    const StopText stop = stop_text(cnt);
    // With nothing unreadable, both this prefix and r.unreadable print as empty, so the sentence
    // ends after the detail.
    const char* lost = r.unreadable[0] != '\0' ? "; not readable: " : "";
    // Called for the text it records, not to report a failure. It reads like "recovered 900 of
    // 1000 samples in 9 epochs, up to byte 4096: ...".
    _libzum_fail(LIBZUM_STATUS_OK,
                 "recovered %" PRIu64 " of %" PRIu64 " samples in %" PRIu64
                 " epochs, up to byte %" PRIu64 ": %s%s%s",
                 r.samples, r.announced, r.epochs, r.stop_position, stop.detail, lost,
                 r.unreadable);
}

int libzum_recovery(cnt_handle handle, libzum_recovery_info* out) {
    cnt_entry* entry = nullptr;
    const int status = _libzum_entry_find(handle, LIBZUM_MODE_READ, &entry);
    if (status != LIBZUM_STATUS_OK) return status;
    if (out == nullptr) return LIBZUM_STATUS_BAD_ARGUMENT;
    const cnt_file* cnt = entry->recording;
    const cnt_recovery& r = cnt->recovery;
    // An open that did not ask for recovery has no stop to explain, so stop_text is not consulted:
    // the leading flag is 0, the kind -1 and the status OK.
    if (r.requested == 0) {
        *out = libzum_recovery_info{0, 0, -1, 0, 0, 0, 0.0, 0, LIBZUM_STATUS_OK, "", r.unreadable};
        return LIBZUM_STATUS_OK;
    }
    // The second field below is 1 only when this status is OK. The duration covers the recovered
    // samples, not the announced ones: 900 at a period of 0.002 s give 1.8 s. A recovery that
    // stopped early still makes the call return OK, with its reason inside the struct.
    const StopText stop = stop_text(cnt);
    *out = libzum_recovery_info{1,
                                stop.status == LIBZUM_STATUS_OK ? 1 : 0,
                                r.kind,
                                r.announced,
                                r.samples,
                                r.epochs,
                                static_cast<double>(r.samples) * cnt_file_period(cnt),
                                r.stop_position,
                                stop.status,
                                stop.detail,
                                r.unreadable};
    return LIBZUM_STATUS_OK;
}
