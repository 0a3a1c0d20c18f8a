// SPDX-License-Identifier: MIT
#include "libcnt/cnt_open.hpp"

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

int read_signature(FILE* stream, unsigned char* signature) {
    if (zumio_fseek(stream, 0, SEEK_SET) != 0) return CNT_STATUS_IO;
    if (zumio_fread(signature, 1, CNT_SIGNATURE_SIZE, stream) != CNT_SIGNATURE_SIZE) {
        return CNT_STATUS_IO;
    }
    if (zumio_fseek(stream, 0, SEEK_SET) != 0) return CNT_STATUS_IO;
    return CNT_STATUS_OK;
}

// Each format's reader sets the recording's descriptor itself, so that a
// reader run on its own leaves the same recording as an open.
int detect_and_read(cnt_file* cnt) {
    unsigned char signature[CNT_SIGNATURE_SIZE];
    const int status = read_signature(cnt->file, signature);
    if (status != CNT_STATUS_OK) return status;
    for (const cnt_format_desc* desc : kFormats) {
        if (desc->matches(signature)) return desc->open(cnt);
    }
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
    cnt_file* cnt = cnt_file_new();
    cnt_file_attach(cnt, stream);
    cnt->path = zum_strnew(path, 0);
    *status = detect_and_read(cnt);
    if (*status == CNT_STATUS_OK) return cnt;
    cnt_file_free(cnt);
    return nullptr;
}
