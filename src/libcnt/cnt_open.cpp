// SPDX-License-Identifier: MIT
#include "libcnt/cnt_open.hpp"

#include <cctype>
#include <cstdio>

#include "libcnt/legacy/cnt_legacy_formats.hpp"
#include "libcnt/riff/cnt_riff_format.hpp"
#include "support/zum_alloc.hpp"
#include "support/zumio.hpp"

namespace {

// Every format the library reads, tested in this order on the first bytes;
// the first match decides.
constexpr const cnt_format_desc* kFormats[] = {
    &cnt_riff_format, &cnt_rf64_format, &cnt_zum2_format, &cnt_ns_format, &cnt_avr_format,
};

// Notes the bytes that matched no format, in hex and as text, so that the
// program can show what the file is instead.
void fail_unknown(cnt_file* cnt, const unsigned char* bytes, size_t count) {
    char hex[CNT_SIGNATURE_SIZE * 3 + 1] = "";
    char text[CNT_SIGNATURE_SIZE + 1] = "";
    for (size_t i = 0; i < count; ++i) {
        std::snprintf(hex + 3 * i, 4, i + 1 < count ? "%02x " : "%02x", bytes[i]);
        text[i] = std::isprint(bytes[i]) != 0 ? static_cast<char>(bytes[i]) : '.';
    }
    text[count] = '\0';
    if (count == 0) {
        cnt_file_fail(cnt, CNT_OPEN_NOT_A_RECORDING, "the file is empty");
        return;
    }
    if (count < CNT_SIGNATURE_SIZE) {
        cnt_file_fail(cnt, CNT_OPEN_NOT_A_RECORDING,
                      "the file holds %zu bytes, fewer than any format's signature: %s (\"%s\")",
                      count, hex, text);
        return;
    }
    cnt_file_fail(cnt, CNT_OPEN_NOT_A_RECORDING, "its first bytes are %s (\"%s\")", hex, text);
}

int read_signature(cnt_file* cnt, unsigned char* signature) {
    FILE* stream = cnt->file;
    if (zumio_fseek(stream, 0, SEEK_SET) != 0) return CNT_STATUS_IO;
    const size_t got = zumio_fread(signature, 1, CNT_SIGNATURE_SIZE, stream);
    if (got != CNT_SIGNATURE_SIZE) {
        if (std::ferror(stream) == 0) fail_unknown(cnt, signature, got);
        return CNT_STATUS_IO;
    }
    if (zumio_fseek(stream, 0, SEEK_SET) != 0) return CNT_STATUS_IO;
    return CNT_STATUS_OK;
}

// Each format's reader sets the recording's descriptor itself, so that a
// reader run on its own leaves the same recording as an open.
int detect_and_read(cnt_file* cnt) {
    unsigned char signature[CNT_SIGNATURE_SIZE];
    const int status = read_signature(cnt, signature);
    if (status != CNT_STATUS_OK) return status;
    for (const cnt_format_desc* desc : kFormats) {
        if (desc->matches(signature)) return desc->open(cnt);
    }
    fail_unknown(cnt, signature, CNT_SIGNATURE_SIZE);
    return CNT_STATUS_BAD_DATA;
}

}  // namespace

const cnt_format_desc* cnt_format_find(int16_t format) {
    for (const cnt_format_desc* desc : kFormats) {
        if (desc->format == format) return desc;
    }
    return nullptr;
}

cnt_file* cnt_file_open(const char* path, FILE* stream, int* status) {
    return cnt_file_open_explained(path, stream, status, nullptr);
}

namespace {

cnt_file* open_once(const char* path, FILE* stream, int* status, cnt_open_failure* failure,
                    bool recover, bool* torn) {
    if (failure != nullptr) *failure = cnt_open_failure{};
    cnt_file* cnt = cnt_file_new();
    cnt->recovery.requested = recover ? 1 : 0;
    cnt->failure = failure;
    cnt_file_attach(cnt, stream);
    cnt->path = zum_strnew(path, 0);
    *status = detect_and_read(cnt);
    cnt->failure = nullptr;
    cnt_recovery& r = cnt->recovery;
    if (recover && *status == CNT_STATUS_OK && r.kind < 0 && r.stop == CNT_RECOVERY_WHOLE &&
        !cnt->desc->stored_epochs) {
        // A format read whole or not at all (an average): what opened is all
        // there is.
        for (const int kind : {CNT_DATA_RAW3, CNT_DATA_RAWF}) {
            if (r.kind < 0 && cnt->datasets[kind].present) r.kind = kind;
        }
        r.announced = cnt->sample_count;
        r.samples = cnt->sample_count;
        r.epochs = cnt->sample_count > 0 ? 1 : 0;
        if (r.kind < 0) r.stop = CNT_RECOVERY_NO_DATA;
    }
    // Sizes that disagree, a chunk cut short or not found, a trigger chunk
    // that changed while it was read: what a writer still working on the
    // file leaves for a moment while it moves chunks.
    const bool container = cnt->format == CNT_FORMAT_RIFF || cnt->format == CNT_FORMAT_RF64;
    *torn = container && *status != CNT_STATUS_NO_MEMORY &&
            (*status != CNT_STATUS_OK || cnt->open_torn);
    if (*status == CNT_STATUS_OK) return cnt;
    cnt_file_free(cnt);
    return nullptr;
}

// Opens at most this many times again when a writer changed the file while
// it was read.
constexpr int kOpenAgain = 3;

// A recording written with sync_headers is whole at every moment, but an open
// reads it over a while: if the writer switches the sizes of the form, a LIST
// and its data chunk, or rewrites the triggers, meanwhile, the open may read
// some from before the switch and some from after, which disagree. Such an open is made again from
// the start, but only when the file changed while it was read, so that a damaged file that nobody
// writes fails once, as it always did.
cnt_file* open_file(const char* path, FILE* stream, int* status, cnt_open_failure* failure,
                    bool recover) {
    for (int attempt = 0;; ++attempt) {
        zumio_stamp before{};
        const bool stamped = zumio_stream_stamp(stream, &before);
        bool torn = false;
        cnt_file* cnt = open_once(path, stream, status, failure, recover, &torn);
        zumio_stamp after{};
        const bool changed = stamped && zumio_stream_stamp(stream, &after) &&
                             (after.size != before.size || after.modified != before.modified ||
                              after.changed != before.changed);
        if (!torn || !changed || attempt == kOpenAgain) return cnt;
        if (cnt != nullptr) cnt_file_free(cnt);
        // The stream's buffer may hold bytes from before the change; the
        // next open reads them from the file.
        static_cast<void>(std::fflush(stream));
    }
}

}  // namespace

cnt_file* cnt_file_open_explained(const char* path, FILE* stream, int* status,
                                  cnt_open_failure* failure) {
    return open_file(path, stream, status, failure, false);
}

cnt_file* cnt_file_open_recover(const char* path, FILE* stream, int* status,
                                cnt_open_failure* failure) {
    return open_file(path, stream, status, failure, true);
}
