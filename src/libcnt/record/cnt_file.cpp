// SPDX-License-Identifier: MIT
#include "libcnt/cnt_file.hpp"

#include <cstdlib>
#include <cstring>

#include "libcnt/cnt_avr.hpp"
#include "libcnt/cnt_ns.hpp"
#include "libcnt/cnt_riff.hpp"
#include "libcnt/cnt_zum2.hpp"
#include "libcnt/raw3_decode.hpp"
#include "libcnt/text_buffer.hpp"
#include "libcnt/trg_table.hpp"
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

cnt_file* cnt_file_new() {
    auto* cnt = static_cast<cnt_file*>(zum_malloc(sizeof(cnt_file), "cnt"));
    std::memset(cnt, 0, sizeof(cnt_file));
    constexpr uint32_t list_ids[CNT_DATA_KINDS] = {cnt_fourcc("raw3"), cnt_fourcc("tfd "),
                                                   cnt_fourcc("rawf"), cnt_fourcc("stdd")};
    for (int k = 0; k < CNT_DATA_KINDS; ++k) {
        cnt->datasets[k].list_id = list_ids[k];
        cnt->datasets[k].current_epoch = -2;
        cnt->datasets[k].spare_epoch = -2;
    }
    cnt->write_kind = -1;
    return cnt;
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

void cnt_file_attach(cnt_file* cnt, FILE* stream) {
    cnt->file = stream;
    // A stream that cannot be measured counts as empty: every bound checked
    // against its size then refuses.
    static_cast<void>(zumio_stream_size(stream, &cnt->file_size));
}

void cnt_dataset_free(cnt_dataset* dataset) {
    std::free(dataset->epochv);
    dataset->epochv = nullptr;
    std::free(dataset->chanseq);
    dataset->chanseq = nullptr;
    std::free(dataset->ibuf);
    dataset->ibuf = nullptr;
    std::free(dataset->fbuf);
    dataset->fbuf = nullptr;
    std::free(dataset->ibuf_spare);
    dataset->ibuf_spare = nullptr;
    std::free(dataset->fbuf_spare);
    dataset->fbuf_spare = nullptr;
    std::free(dataset->cbuf);
    dataset->cbuf = nullptr;
}

void cnt_file_free(cnt_file* cnt) {
    if (cnt == nullptr) return;
    if (cnt->codec != nullptr) raw3_codec_free(cnt->codec);
    if (cnt->trg != nullptr) trg_table_free(cnt->trg);
    for (cnt_dataset& dataset : cnt->datasets) cnt_dataset_free(&dataset);
    std::free(cnt->chanv);
    std::free(cnt->tf_header.componentv);
    std::free(cnt->info);
    std::free(cnt->path);
    text_buffer_free(cnt->history);
    std::free(cnt);
}

cnt_channel* cnt_file_channel(cnt_file* cnt, int channel) {
    return &cnt->chanv[static_cast<int16_t>(channel)];
}

double cnt_file_channel_scale(const cnt_file* cnt, int channel) {
    const cnt_channel& c = cnt->chanv[static_cast<int16_t>(channel)];
    return c.calibration * c.gain;
}

double cnt_file_float_scale(const cnt_file* cnt, int channel) {
    if (cnt->format == CNT_FORMAT_AVR) return cnt->chanv[static_cast<int16_t>(channel)].gain;
    return cnt_file_channel_scale(cnt, channel);
}

const char* cnt_file_channel_unit(const cnt_file* cnt, int channel) {
    return cnt->chanv[static_cast<int16_t>(channel)].unit;
}

int16_t cnt_file_format(const cnt_file* cnt) {
    return cnt->format;
}

uint16_t cnt_file_channel_count(const cnt_file* cnt) {
    return static_cast<uint16_t>(cnt->channel_count);
}

double cnt_file_period(const cnt_file* cnt) {
    return cnt->period;
}

uint64_t cnt_file_sample_count(const cnt_file* cnt) {
    return cnt->sample_count;
}

int32_t cnt_file_has_data(const cnt_file* cnt, int kind) {
    return cnt->datasets[kind].present;
}

int cnt_file_has_info(const cnt_file* cnt) {
    return cnt->info != nullptr ? 1 : 0;
}

void cnt_file_info(const cnt_file* cnt, cnt_info* out) {
    if (cnt->info != nullptr) {
        *out = *cnt->info;
    } else {
        std::memset(out, 0, sizeof(cnt_info));
    }
}
