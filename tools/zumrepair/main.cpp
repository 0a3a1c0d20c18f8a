// SPDX-License-Identifier: MIT
// zumrepair: writes what a damaged or cut recording still holds as a new,
// finished recording that opens everywhere without recovery. The damaged
// file is only read.
#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "program_platform.hpp"
#include "zum/libzum.hpp"

namespace {

// Copies the readable samples, triggers and recording information of a damaged recording into a
// new file and keeps that file only if it reads back identical. main parses the arguments and
// hands them to repair, which opens the input in recovery mode and has describe fill a Source.
// That Source then drives write_samples, write_markers and, once the output is closed,
// same_samples. Samples move in bounded blocks through read_rows, which serves both the copy and
// the comparison. Failures travel back as libzum status codes or false, and repair turns them into
// one message and an exit status.
constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;

constexpr const char* kUsage = "usage: zumrepair [--force] IN OUT\n";

constexpr const char* kHelp =
    "Opens the recording IN as far as it can still be read (a file cut short,\n"
    "without its epoch table, or damaged behind its headers: every whole epoch\n"
    "before the damage) and writes those samples to OUT as a new, finished\n"
    "recording: the same channels, rate and recording information, the\n"
    "triggers inside the samples recovered, RIFF or RF64 as IN was (\"ZUM V2.0\"\n"
    "and Neuroscan files become RIFF, or RF64 when RIFF cannot hold them). OUT\n"
    "is read back and compared with what was recovered before it is kept. IN is\n"
    "never written to.\n"
    "\n"
    "  --force    replace OUT when it exists (never when it is IN)\n"
    "  --help     show this help and exit\n"
    "  --version  show the version and exit\n"
    "  --         end of options\n"
    "\n"
    "Exit status: 0 when OUT was written, 1 when nothing could be recovered or\n"
    "OUT could not be written, 2 for wrong usage.\n";

// Rows per read and write: a bounded buffer whatever the length.
constexpr uint64_t kBlockValues = 1 << 18;
// A RIFF file stays below 2 GiB; samples beyond this many bytes of 32-bit
// values go to RF64, where RAW3 could not be relied on to shrink them.
constexpr uint64_t kRiffBytes = uint64_t{1} << 30;

struct Options {
    bool force = false;
    std::vector<std::string> files;
};

int usage_error(const std::string& message) {
    std::fprintf(stderr, "zumrepair: %s\n%s", message.c_str(), kUsage);
    return kExitUsage;
}

// Returns -1 when the run should go on and otherwise the exit status to leave with, so a caller
// must test for a value of at least 0. Arguments are taken in order and the first one that ends
// the run wins: an unknown option before --help gives the usage error, after it the help.
int parse(const std::vector<std::string>& args, Options* options) {
    bool only_files = false;
    for (const std::string& arg : args) {
        // An empty argument and a lone "-" count as file names. After "--" so does everything
        // else, so "-- --force out" names an input called "--force" and leaves force off.
        if (only_files || arg.empty() || arg[0] != '-' || arg == "-") {
            options->files.push_back(arg);
        } else if (arg == "--") {
            only_files = true;
        } else if (arg == "--force") {
            options->force = true;
        } else if (arg == "--help" || arg == "-h") {
            std::printf("%s\n%s", kUsage, kHelp);
            return kExitOk;
        } else if (arg == "--version") {
            std::printf("zumrepair %s\n", ZUMREPAIR_VERSION);
            return kExitOk;
        } else {
            return usage_error("unknown option '" + arg + "'");
        }
    }
    // Checked only after the loop, so --help and --version work with any number of files.
    if (options->files.size() != 2) return usage_error("give the damaged file and the new one");
    return -1;
}

// Flushing stdout first keeps the two streams in order when both go to the same place. The return
// value lets callers report and leave in one statement.
int fail(const std::string& path, const std::string& why) {
    std::fflush(stdout);
    std::fprintf(stderr, "zumrepair: %s: %s\n", path.c_str(), why.c_str());
    return kExitFailed;
}

// What the new recording is made of, asked of the recovered one.
struct Source {
    // Borrowed: the zum::recording it came from closes it, so that object must outlive this
    // Source.
    cnt_handle handle = -1;
    int channels = 0;
    uint64_t samples = 0;
    int type = LIBZUM_SAMPLES_NONE;
    std::vector<libzum_channel_info> channel_info;
    std::vector<libzum_channel_spec> channel_specs;
    // Its channel pointer leads into channel_specs. A copied Source still points at the vector of
    // the one it was copied from, so the original must outlive any use of the copy's request.
    libzum_recording_spec request{};
};

// Returns false when the shape, the sample type or a channel cannot be read, or when there are no
// channels. Later code divides by the channel count and relies on this check. Format, kind and
// rate are optional: their status is ignored and the fallbacks below take over.
bool describe(cnt_handle handle, const libzum_recovery_info& r, Source* s) {
    s->handle = handle;
    if (libzum_shape(handle, &s->channels, &s->samples) != LIBZUM_STATUS_OK ||
        libzum_sample_type(handle, &s->type) != LIBZUM_STATUS_OK || s->channels <= 0) {
        return false;
    }
    // Sized once before the loop, so entries stay in place and whatever a spec refers to in its
    // entry remains valid.
    s->channel_info.resize(static_cast<size_t>(s->channels));
    for (int i = 0; i < s->channels; ++i) {
        libzum_channel_info& c = s->channel_info[static_cast<size_t>(i)];
        if (libzum_channel(handle, i, &c) != LIBZUM_STATUS_OK) return false;
        s->channel_specs.push_back({c.label, c.calibration, c.gain, c.unit});
    }
    libzum_format_info format{};
    static_cast<void>(libzum_format(handle, &format));
    libzum_kind_info kind{};
    static_cast<void>(libzum_data_kind(handle, r.kind, &kind));
    double rate = 0;
    static_cast<void>(libzum_sample_frequency(handle, &rate));
    // The size as plain 32-bit values. With 64 channels at 2000 Hz that is 512000 bytes a second,
    // so the 1 GiB limit is reached after about 2097 seconds.
    const uint64_t bytes = s->samples * static_cast<uint64_t>(s->channels) * 4;
    // An RF64 or RIFF input keeps its container whatever its size; the byte count decides only for
    // the other formats.
    const bool rf64 = format.format == LIBZUM_FORMAT_RF64 ||
                      (format.format != LIBZUM_FORMAT_RIFF && bytes >= kRiffBytes);
    // Epochs as the file stored them; the legacy formats' frames and blocks
    // are no epochs worth keeping, a second of samples is.
    int64_t epoch = kind.stored_epochs != 0 && kind.epoch_length > 0
                        ? static_cast<int64_t>(kind.epoch_length)
                        : std::max<int64_t>(1, static_cast<int64_t>(rate));
    // A RIFF epoch length is held to the 32-bit signed range. Without stored epochs, a rate of
    // 512.5 gives 512 rows, and a rate that stayed 0 gives 1.
    if (!rf64) epoch = std::min<int64_t>(epoch, INT32_MAX);
    // The pointer to the specs is taken only now, after the last push_back, because growth of the
    // vector would move them.
    s->request = {rf64 ? LIBZUM_CONTAINER_RF64 : LIBZUM_CONTAINER_RIFF,
                  s->type,
                  rate,
                  s->channels,
                  s->channel_specs.data(),
                  epoch,
                  0};
    return true;
}

// Reads rows [from, from + count) as the file stores them: integers, or
// floats unscaled.
int read_rows(const Source& s, uint64_t from, uint64_t count, std::vector<int32_t>* ints,
              std::vector<float>* floats) {
    // The caller keeps from + count within the sample count. Only the vector matching the type is
    // touched, and it is resized to exactly this block, so a shorter last block leaves no old
    // values behind.
    const uint64_t values = count * static_cast<uint64_t>(s.channels);
    if (s.type == LIBZUM_SAMPLES_INTEGER) {
        ints->resize(values);
        return libzum_read_integers(s.handle, from, count, ints->data(), values);
    }
    floats->resize(values);
    return libzum_read_stored_floats(s.handle, from, count, floats->data(), values);
}

int write_samples(const Source& s, cnt_handle out) {
    // Whole rows per block: 64 channels give 262144 / 64 = 4096 rows. Above 262144 channels the
    // division gives 0, and without the minimum of 1 the loop would never advance.
    const uint64_t block = std::max<uint64_t>(1, kBlockValues / static_cast<uint64_t>(s.channels));
    std::vector<int32_t> ints;
    std::vector<float> floats;
    for (uint64_t first = 0; first < s.samples; first += block) {
        // The last block takes what is left: 10000 samples in blocks of 4096 go as 4096, 4096 and
        // 1808.
        const uint64_t n = std::min(block, s.samples - first);
        int status = read_rows(s, first, n, &ints, &floats);
        if (status != LIBZUM_STATUS_OK) return status;
        status = s.type == LIBZUM_SAMPLES_INTEGER
                     ? libzum_write_samples(out, ints.data(), static_cast<int64_t>(n))
                     : libzum_write_float_samples(out, floats.data(), static_cast<int64_t>(n));
        if (status != LIBZUM_STATUS_OK) return status;
    }
    return LIBZUM_STATUS_OK;
}

// The triggers inside the samples recovered, and the information.
int write_markers(const Source& s, cnt_handle out, int* written) {
    int count = 0;
    static_cast<void>(libzum_trigger_count(s.handle, &count));
    *written = 0;
    for (int i = 0; i < count; ++i) {
        libzum_trigger_info t{};
        // Offsets count from 0, so with 1000 samples a trigger at 999 is kept and one at 1000 is
        // dropped. A trigger that cannot be read is skipped too and does not fail the repair.
        if (libzum_trigger(s.handle, i, &t) != LIBZUM_STATUS_OK || t.offset >= s.samples) continue;
        const int status = libzum_write_trigger(out, static_cast<int64_t>(t.offset), t.code);
        if (status != LIBZUM_STATUS_OK) return status;
        // Counts only triggers really written, since repair prints this number.
        ++*written;
    }
    libzum_recording_info info{};
    // Missing or unreadable information is no error; failing to write information that is present
    // is one.
    if (libzum_recording(s.handle, &info) == LIBZUM_STATUS_OK && info.present != 0) {
        return libzum_write_info(out, &info);
    }
    return LIBZUM_STATUS_OK;
}

// The new file opens without recovery and serves exactly what was recovered.
bool same_samples(const Source& s, const std::string& path) {
    // Opened the ordinary way, not through recover, so a file that needs recovery fails here. The
    // output must already be closed.
    zum::recording copy(path.c_str());
    if (!copy.ok()) return false;
    // The copy keeps the type and channel count of the source, so read_rows asks both files for
    // the same kind of values and only the handle differs.
    Source c = s;
    c.handle = copy.get();
    int channels = 0;
    uint64_t samples = 0;
    if (libzum_shape(c.handle, &channels, &samples) != LIBZUM_STATUS_OK || channels != s.channels ||
        samples != s.samples) {
        return false;
    }
    const uint64_t block = std::max<uint64_t>(1, kBlockValues / static_cast<uint64_t>(s.channels));
    std::vector<int32_t> ints[2];
    // For one sample type only one pair is ever filled; the other stays empty and compares equal.
    // Both halves of a pair get the same length from read_rows, which the three-iterator
    // std::equal needs.
    std::vector<float> floats[2];
    for (uint64_t first = 0; first < s.samples; first += block) {
        const uint64_t n = std::min(block, s.samples - first);
        if (read_rows(s, first, n, &ints[0], &floats[0]) != LIBZUM_STATUS_OK ||
            read_rows(c, first, n, &ints[1], &floats[1]) != LIBZUM_STATUS_OK) {
            return false;
        }
        // Bit for bit: a float NaN is the same NaN.
        if (ints[0] != ints[1] || !std::equal(floats[0].begin(), floats[0].end(), floats[1].begin(),
                                              [](float a, float b) {
                                                  // Comparing bits also tells 0.0 from -0.0, which ==
                                                  // would accept as equal.
                                                  return std::bit_cast<uint32_t>(a) ==
                                                         std::bit_cast<uint32_t>(b);
                                              })) {
            return false;
        }
    }
    return true;
}

int repair(const Options& options) {
    const std::string& in = options.files[0];
    const std::string& out = options.files[1];
    std::error_code error;
    // Compares the files themselves, not the spelling of the paths, and comes before the --force
    // test so that no option can get past it. When OUT does not exist yet the result is simply
    // false, as the error_code overload does not throw.
    if (std::filesystem::equivalent(zumprog::path_from_utf8(in), zumprog::path_from_utf8(out),
                                    error)) {
        return fail(out, "is the damaged file itself, which is never written to");
    }
    const bool exists = std::filesystem::exists(zumprog::path_from_utf8(out), error);
    if (exists && !options.force) return fail(out, "exists (--force replaces it)");

    // Owns the input handle until this function returns, which covers each use of s below.
    zum::recording damaged = zum::recording::recover(in.c_str());
    if (!damaged.ok()) {
        return fail(in,
                    std::string(libzum_status_name(damaged.status())) + ": " + libzum_last_error());
    }
    libzum_recovery_info r{};
    static_cast<void>(libzum_recovery(damaged.get(), &r));
    Source s;
    // The Source is tested for samples here because describe accepts a recording that has none.
    if (!describe(damaged.get(), r, &s) || s.type == LIBZUM_SAMPLES_NONE || s.samples == 0) {
        return fail(in, std::string("nothing to recover: ") + r.stop_detail);
    }
    const cnt_handle w = libzum_create(out.c_str(), &s.request);
    if (w < 0) return fail(out, std::string("cannot be created: ") + libzum_last_error());
    int triggers = 0;
    int status = write_samples(s, w);
    if (status == LIBZUM_STATUS_OK) status = write_markers(s, w, &triggers);
    // Closed even after a failed write, so the handle is released before the file is read back or
    // removed. The close status counts only if nothing failed earlier, which keeps the first error
    // for the message.
    const int closed = libzum_close(w);
    if (status == LIBZUM_STATUS_OK) status = closed;
    if (status != LIBZUM_STATUS_OK || !same_samples(s, out)) {
        // An output that was not fully written or does not match is not left behind. The result of
        // the removal is ignored so that the message names the original failure.
        std::filesystem::remove(zumprog::path_from_utf8(out), error);
        return fail(out, status != LIBZUM_STATUS_OK
                             ? std::string("cannot be written: ") + libzum_status_text(status)
                             : std::string("does not read back as the samples recovered"));
    }
    std::printf("%s: %llu of %llu samples (%g s) in %llu epochs, %d triggers; %s\n", out.c_str(),
                static_cast<unsigned long long>(r.sample_count),
                static_cast<unsigned long long>(r.announced_samples), r.seconds,
                static_cast<unsigned long long>(r.epoch_count), triggers, r.stop_detail);
    if (r.unreadable[0] != '\0') std::printf("  not recovered: %s\n", r.unreadable);
    return kExitOk;
}

}  // namespace

int main(int argc, char** argv) {
    zumprog::console_setup();
    Options options;
    // A help, version or usage result leaves here, before the library is started.
    if (const int status = parse(zumprog::utf8_arguments(argc, argv), &options); status >= 0) {
        return status;
    }
    libzum_init();
    libzum_set_messages(0);
    const int status = repair(options);
    // The recordings opened in repair are gone by now, as their owners went out of scope when it
    // returned.
    libzum_exit();
    // The summary may still sit in the buffer, so a full disk or broken pipe can show up only at
    // this flush. The exit status then becomes 1 even though OUT was written and kept.
    if (std::ferror(stdout) != 0 || std::fflush(stdout) != 0) {
        std::fprintf(stderr, "zumrepair: cannot write the output\n");
        return kExitFailed;
    }
    return status;
}
