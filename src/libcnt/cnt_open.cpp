// SPDX-License-Identifier: MIT
#include "libcnt/cnt_open.hpp"

#include <cstring>

#include "libcnt/events/trg_table.hpp"
#include "libcnt/legacy/cnt_avr.hpp"
#include "libcnt/legacy/cnt_ns.hpp"
#include "libcnt/legacy/cnt_zum2.hpp"
#include "libcnt/riff/cnt_riff.hpp"
#include "support/zum_alloc.hpp"
#include "support/zumio.hpp"

namespace {

constexpr size_t kSignatureSize = 16;
constexpr uint32_t kAverageMagic = 0x00100026;

using format_reader = int (*)(cnt_file*);

// The reader of each recognised format.
constexpr format_reader kRiffReader = cnt_riff_open;
constexpr format_reader kZum2Reader = zum2_read;
constexpr format_reader kNeuroscanReader = ns_open;  // header, events, first block
constexpr format_reader kAverageReader = avr_read;

bool bytes_are(const unsigned char* bytes, size_t at, const char* text) {
    return std::memcmp(bytes + at, text, std::strlen(text)) == 0;
}

uint32_t le_u32_at(const unsigned char* bytes) {
    return static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8 |
           static_cast<uint32_t>(bytes[2]) << 16 | static_cast<uint32_t>(bytes[3]) << 24;
}

bool is_riff_cnt(const unsigned char* s) {
    return (bytes_are(s, 0, "RIFF") && bytes_are(s, 8, "CNT ")) ||
           (bytes_are(s, 0, "RF64") && bytes_are(s, 12, "CNT "));
}

bool is_zum2(const unsigned char* s) {
    return bytes_are(s, 0, "ZUM V2.0");
}

bool is_neuroscan(const unsigned char* s) {
    return bytes_are(s, 0, "Version 3.0");
}

bool is_average(const unsigned char* s) {
    return le_u32_at(s) == kAverageMagic;
}

// The RIFF reader and the ZUM V2.0 reader set the format and create the
// trigger table themselves; the other two formats get both here.
int open_neuroscan(cnt_file* cnt) {
    cnt->format = CNT_FORMAT_NS;
    cnt->trg = trg_table_new();
    return kNeuroscanReader(cnt);
}

int open_average(cnt_file* cnt) {
    cnt->format = CNT_FORMAT_AVR;
    cnt->trg = trg_table_new();
    return kAverageReader(cnt);
}

struct format_branch {
    bool (*matches)(const unsigned char* signature);  // tested on the first 16 bytes
    format_reader open;                               // runs the format's reader
};

// Tested in this order; the first match decides.
constexpr format_branch kBranches[] = {
    {is_riff_cnt, kRiffReader},
    {is_zum2, kZum2Reader},
    {is_neuroscan, open_neuroscan},
    {is_average, open_average},
};

int read_signature(FILE* stream, unsigned char* signature) {
    if (zumio_fseek(stream, 0, SEEK_SET) != 0) return CNT_STATUS_IO;
    if (zumio_fread(signature, 1, kSignatureSize, stream) != kSignatureSize) return CNT_STATUS_IO;
    if (zumio_fseek(stream, 0, SEEK_SET) != 0) return CNT_STATUS_IO;
    return CNT_STATUS_OK;
}

int detect_and_read(cnt_file* cnt) {
    unsigned char signature[kSignatureSize];
    const int status = read_signature(cnt->file, signature);
    if (status != CNT_STATUS_OK) return status;
    for (const format_branch& branch : kBranches) {
        if (branch.matches(signature)) return branch.open(cnt);
    }
    return CNT_STATUS_BAD_DATA;
}

}  // namespace

cnt_file* cnt_file_open(const char* path, FILE* stream, int* status) {
    cnt_file* cnt = cnt_file_new();
    cnt_file_attach(cnt, stream);
    cnt->path = zum_strnew(path, 0);
    *status = detect_and_read(cnt);
    if (*status == CNT_STATUS_OK) return cnt;
    cnt_file_free(cnt);
    return nullptr;
}
