// SPDX-License-Identifier: MIT
// The export's public calls and the passes over the samples: the plan of
// each channel, a pass that learns the limits where they are not known, the
// pass that writes, and another one where the first met values its coding
// could not carry or damage the records had no room for.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <new>
#include <string>
#include <vector>

#include "export/export_job.hpp"
#include "export/export_output.hpp"
#include "export/export_text.hpp"
#include "zum/export.h"

using zumexport::Annotation;
using zumexport::ChannelPlan;
using zumexport::Coding;
using zumexport::Job;

// Owns the strings that the C records handed out point into. Those pointers stay valid until
// libzum_export_report_free, so a caller who keeps a label or an annotation text beyond that must
// copy it.
struct libzum_export_report {
    std::string error;  // "" after a success
    // Set as the last step of a successful export. The calls that hand out the summary, the
    // channels and the annotations check it, so a half-filled report is not served.
    bool succeeded = false;
    libzum_export_summary summary{};
    std::string sample_format;
    struct Channel {
        std::string label;
        std::string unit;
        std::string type;
        // Its label, unit and type pointers are filled in at the end of fill_report, when the
        // strings above no longer move.
        libzum_export_channel record{};
    };
    std::vector<Channel> channels;
    std::vector<Annotation> annotations;
};

namespace {

namespace fs = std::filesystem;

// Values per block read: 4 MiB of samples, enough for the library to decode
// a block on all its threads.
constexpr uint64_t kBlockValues = uint64_t{1} << 20;
// A record larger than this is shortened where the rate allows; one larger
// than kLargestRecord is refused, since a record is built whole in memory.
constexpr uint64_t kPreferredRecord = uint64_t{1} << 20;
// For 64 channels in BDF a row takes 3 * 65 = 195 bytes, so a record may hold at most 86037
// samples.
constexpr uint64_t kLargestRecord = uint64_t{16} << 20;
// Passes at most: one to learn limits, one that meets values its coding
// cannot carry, one with the damage a record had no room for, and the last.
constexpr int kMostPasses = 4;

// The micro sign occurs in three spellings: the single Latin-1 byte B5, its UTF-8 form C2 B5, and
// the Greek letter mu, CE BC in UTF-8. The comparison is on bytes, so each has to be listed.
bool is_voltage(const std::string& unit) {
    return unit == "V" || unit == "mV" || unit == "uV" || unit == "\xB5V" || unit == "\xC2\xB5V" ||
           unit == "\xCE\xBCV";
}

// Thrown from anywhere below export_handle, which turns it into the returned status and the
// report's error text. It does not derive from std::exception, so a handler for that type would
// not catch it.
class Failure {
  public:
    Failure(int status, std::string message) : status(status), message(std::move(message)) {}
    int status;
    std::string message;
};

// True for BDF as well as EDF, since it tests for anything but BrainVision. That holds because
// export_handle refuses unknown formats before a Job exists.
bool is_edf(const Job& job) {
    return job.options.format != LIBZUM_EXPORT_BRAINVISION;
}

// The limits of a signed integer of 24 bits for BDF and of 16 bits otherwise; format_max is its
// counterpart.
int32_t format_min(const Job& job) {
    return job.options.format == LIBZUM_EXPORT_BDF ? -8388608 : -32768;
}

int32_t format_max(const Job& job) {
    return job.options.format == LIBZUM_EXPORT_BDF ? 8388607 : 32767;
}

// The smallest and largest value a channel's stored integers stand for.
std::pair<double, double> value_range(const ChannelPlan& plan) {
    // A negative scale turns the order round, hence the min and max: counts from -100 to 200 at a
    // scale of -0.5 give 50 and -100, returned as -100 and 50.
    const double a = static_cast<float>(plan.low) * plan.scale;
    const double b = static_cast<float>(plan.high) * plan.scale;
    return {std::min(a, b), std::max(a, b)};
}

// Chooses the first coding of each channel from the source alone, before a sample is read.
// Channels are appended in source order, so the same index serves job.channels and
// job.source.channel everywhere else.
void plan_channels(Job& job) {
    const bool edf = is_edf(job);
    for (size_t c = 0; c < job.source.channel.size(); ++c) {
        const zumexport::SourceChannel& source = job.source.channel[c];
        ChannelPlan plan;
        plan.scale = static_cast<float>(source.scale);
        plan.type = is_voltage(source.unit) ? "EEG" : "MISC";
        if (edf) {
            plan.label = zumexport::ascii_field(source.label, 16, '_');
            // The micro sign is not ASCII and ascii_field would put '_' in its place, so its three
            // spellings are mapped to "uV" first.
            plan.unit =
                source.unit == "\xB5V" || source.unit == "\xC2\xB5V" || source.unit == "\xCE\xBCV"
                    ? "uV"
                    : zumexport::ascii_field(source.unit, 8, '_');
            const auto exact = job.integers ? zumexport::exact_limits(source.scale, format_min(job),
                                                                      format_max(job))
                                            : std::nullopt;
            // A float recording, or a scale for which exact_limits finds nothing, starts as
            // digital_scaled with its limits still unset. That is the state needs_limits looks
            // for.
            plan.coding = exact ? Coding::digital_exact : Coding::digital_scaled;
            if (exact) plan.limits = *exact;
        } else {
            plan.label = zumexport::utf8_text(source.label);
            plan.unit = zumexport::utf8_text(source.unit);
            // Float recordings go out as stored, with their scale as resolution.
            plan.coding = job.integers ? Coding::int16_counts : Coding::float_stored;
        }
        job.channels.push_back(std::move(plan));
    }
}

// After a pass that saw every row: the codings that failed become ones that
// carry what was seen.
void replan(Job& job) {
    // Works from the ranges the pass has just gathered, so it has to run before the next
    // reset_seen clears them.
    const bool edf = is_edf(job);
    bool any_failed = false;
    // Gathered before the loop below, which clears the flags one by one. In a BrainVision file a
    // single failed channel changes the coding of every channel.
    for (const ChannelPlan& plan : job.channels) any_failed = any_failed || plan.failed;
    for (ChannelPlan& plan : job.channels) {
        if (edf) {
            // An exact channel that carried all its values keeps its limits; scaled ones are
            // worked out again from what this pass saw.
            if (!plan.failed && plan.coding == Coding::digital_exact) continue;
            // Integer recordings track their range as counts, which need scaling here. Float
            // recordings track the values themselves.
            const auto [low, high] =
                job.integers ? value_range(plan) : std::pair{plan.low_value, plan.high_value};
            plan.coding = Coding::digital_scaled;
            // A channel without a single usable value was not marked as seen and gets the range 0
            // to 0.
            plan.limits = zumexport::lossy_limits(plan.seen ? low : 0, plan.seen ? high : 0,
                                                  format_min(job), format_max(job));
        } else if (any_failed && job.integers) {
            // One binary format for the whole file: single precision, with
            // the counts where it holds them exactly.
            const bool counts = plan.low >= -(int64_t{1} << 24) && plan.high <= (int64_t{1} << 24);
            // Single precision holds every integer up to 2^24 = 16777216 in magnitude, but not
            // 16777217. A channel with counts beyond that is stored as scaled values instead,
            // while its neighbours may keep their counts.
            plan.coding = counts ? Coding::float_counts : Coding::float_values;
        }
        plan.failed = false;
    }
}

// Depends on the codings, so run_passes calls it again before each writing pass, after any replan.
void set_resolutions(Job& job) {
    for (size_t c = 0; c < job.channels.size(); ++c) {
        ChannelPlan& plan = job.channels[c];
        // Counts and stored floats take the scale as resolution.
        const bool counts = plan.coding == Coding::int16_counts ||
                            plan.coding == Coding::float_counts ||
                            plan.coding == Coding::float_stored;
        // Counts and stored floats still have to be multiplied by the channel's scale when the
        // file is read; the other codings get a plain 1.
        plan.resolution = counts ? job.source.channel[c].scale : 1.0;
        plan.resolution_text = zumexport::shortest_text(plan.resolution);
    }
}

// An empty physical_min text marks limits that have not been worked out. Channels with exact
// limits need no learning pass, nor does BrainVision, which stores no such limits.
bool needs_limits(const Job& job) {
    return is_edf(job) &&
           std::any_of(job.channels.begin(), job.channels.end(), [](const ChannelPlan& p) {
               return p.coding == Coding::digital_scaled && p.limits.physical_min.empty();
           });
}

// Clears what a pass learns, but leaves codings, limits and annotations, which carry over from one
// pass to the next.
void reset_seen(Job& job) {
    for (ChannelPlan& plan : job.channels) {
        plan.seen = false;
        plan.low = plan.high = 0;
        plan.low_value = plan.high_value = 0;
        plan.largest_error = 0;
        plan.any_valid = false;
        plan.failed = false;
    }
    // Each pass reads all rows again and hands this list to source_read, so entries left from the
    // pass before would be listed twice.
    job.damaged.clear();
}

// Stretches are half open and count rows of the source, not of the export: with 100 to 200, row
// 100 is inside and row 200 is not.
bool in_damage(const std::vector<zumexport::Stretch>& damaged, uint64_t row) {
    return std::any_of(damaged.begin(), damaged.end(),
                       [&](const zumexport::Stretch& d) { return row >= d.first && row < d.end; });
}

// Whether each channel has a row within zumcsv's range; looked at only
// until one is found, which is the first row of nearly every channel.
template <typename T>
void note_valid(Job& job, uint64_t from, uint64_t count, const T* rows) {
    // Needs the block's damage in job.damaged already, so it runs after the source_read of the
    // same rows.
    const auto width = static_cast<size_t>(job.source.channels);
    for (size_t c = 0; c < job.channels.size(); ++c) {
        ChannelPlan& plan = job.channels[c];
        const bool percent = job.source.channel[c].percent;
        // any_valid lasts for the whole pass, so once a channel has a valid row its later blocks
        // are skipped at once.
        for (uint64_t r = 0; r < count && !plan.any_valid; ++r) {
            // Damaged rows do not count as evidence of a valid channel, whatever value stands in
            // them.
            if (in_damage(job.damaged, from + r)) continue;
            float v = 0;
            if constexpr (std::is_same_v<T, int32_t>) {
                v = static_cast<float>(rows[r * width + c]) * plan.scale;
            } else {
                // Stored floats are scaled as the library serves them.
                v = plan.coding == Coding::float_stored ? rows[r * width + c] * plan.scale
                                                        : rows[r * width + c];
            }
            // The bounds themselves are valid: exactly 1000000 passes, as do 0 and 101 in a
            // percent channel.
            const bool bad =
                v > 1000000.0f || v < -1000000.0f || (percent && (v < 0.0f || v > 101.0f));
            plan.any_valid = !bad;
        }
    }
}

// Smallest and largest of each channel in a block, for a pass that only
// learns the limits.
template <typename T>
void note_range(Job& job, uint64_t count, const T* rows) {
    // Rows are interleaved, one value per channel, so channel c of row r lies at r * width + c.
    const auto width = static_cast<size_t>(job.source.channels);
    for (size_t c = 0; c < job.channels.size(); ++c) {
        ChannelPlan& plan = job.channels[c];
        for (uint64_t r = 0; r < count; ++r) {
            const T v = rows[r * width + c];
            if constexpr (std::is_same_v<T, int32_t>) {
                // The first value sets both ends. Starting from the zeros of reset_seen would
                // stretch a channel running from 500 to 900 to 0 to 900 and waste resolution.
                if (!plan.seen) plan.low = plan.high = v;
                plan.low = std::min<int64_t>(plan.low, v);
                plan.high = std::max<int64_t>(plan.high, v);
            } else {
                // Infinities and NaN would ruin the limits. A channel holding nothing else stays
                // unseen.
                if (!std::isfinite(v)) continue;
                if (!plan.seen) plan.low_value = plan.high_value = v;
                plan.low_value = std::min<double>(plan.low_value, v);
                plan.high_value = std::max<double>(plan.high_value, v);
            }
            plan.seen = true;
        }
    }
}

// One pass over the exported rows; with a writer it writes them, without
// one it only learns each channel's range.
void run_pass(Job& job, zumexport::Writer* writer) {
    // Has to come before the first read, since ranges, failures and damage are gathered afresh
    // over the whole pass.
    reset_seen(job);
    ++job.passes;
    const auto width = static_cast<uint64_t>(job.source.channels);
    const uint64_t total = job.rows.end - job.rows.first;
    // With 64 channels this gives 1048576 / 64 = 16384 rows.
    uint64_t block = std::max<uint64_t>(1, kBlockValues / width);
    if (is_edf(job)) {
        const uint64_t spr = job.record.samples;
        // Rounds down to whole records, but to at least one, so that each block starts on a record
        // boundary. With 1000 samples per record, 16384 rows become 16000; with 20000 per record
        // they become 20000.
        block = std::max<uint64_t>(1, block / spr) * spr;
    }
    // A short recording is a single block. prepare has made sure that total is above zero, so
    // block is too and the loop below advances.
    block = std::min(block, total);
    // Two buffers of the one sample type the recording has; those of the other type are emptied.
    for (int i = 0; i < 2; ++i) {
        job.integer_blocks[i].resize(job.integers ? block * width : 0);
        job.float_blocks[i].resize(job.integers ? 0 : block * width);
    }
    if (writer != nullptr) writer->begin(job);
    // The buffers take turns, so the block last handed to the writer is left alone while the next
    // one is read.
    for (uint64_t row = 0, turn = 0; row < total; row += block, turn ^= 1) {
        std::vector<int32_t>& integers = job.integer_blocks[turn];
        std::vector<float>& floats = job.float_blocks[turn];
        const uint64_t count = std::min(block, total - row);
        // Reading and damage use rows of the source, while the writer is given rows counted from
        // the start of the export.
        const uint64_t from = job.rows.first + row;
        int status = LIBZUM_STATUS_OK;
        if (job.integers) {
            status =
                zumexport::source_read(job.source, from, count, integers.data(), 0, job.damaged);
            note_valid(job, from, count, integers.data());
            if (writer == nullptr) note_range(job, count, integers.data());
        } else {
            // BrainVision takes a float recording's stored values; the others
            // the library's values, whose limits they find.
            status = zumexport::source_read(job.source, from, count, floats.data(), 0.0f,
                                            job.damaged, !is_edf(job));
            note_valid(job, from, count, floats.data());
            if (writer == nullptr) note_range(job, count, floats.data());
        }
        if (status != LIBZUM_STATUS_OK) {
            throw Failure(status,
                          std::string("cannot read samples: ") + libzum_status_text(status));
        }
        if (writer != nullptr) {
            // Exactly one of the two pointers is set, which tells the writer the sample type.
            writer->write(job, row, count, job.integers ? integers.data() : nullptr,
                          job.integers ? nullptr : floats.data());
        }
        if (job.options.progress != nullptr) {
            // Counts within this pass: the fraction reaches 1 at its end and starts again from the
            // bottom if another pass follows.
            job.options.progress(job.options.context,
                                 static_cast<double>(row + count) / static_cast<double>(total));
        }
    }
}

// Cuts each damaged stretch to the exported rows and counts it from their start. With rows 1000 to
// 5000 exported, damage from 900 to 1200 becomes onset 0 with duration 200; a stretch wholly
// outside is dropped.
std::vector<Annotation> damage_annotations(const Job& job) {
    std::vector<Annotation> out;
    for (const zumexport::Stretch& d : job.damaged) {
        const uint64_t first = std::max(d.first, job.rows.first);
        const uint64_t end = std::min(d.end, job.rows.end);
        if (end <= first) continue;
        out.push_back({LIBZUM_ANNOTATION_BAD_DAMAGED, -1, first - job.rows.first, end - first,
                       zumexport::annotation_name(LIBZUM_ANNOTATION_BAD_DAMAGED)});
    }
    return out;
}

// Keeps the list ordered by onset after each addition. The sort is stable, so at equal onsets the
// annotations already there stay ahead of the new ones.
void add_annotations(Job& job, std::vector<Annotation> more) {
    for (Annotation& a : more) job.annotations.push_back(std::move(a));
    std::stable_sort(job.annotations.begin(), job.annotations.end(),
                     [](const Annotation& a, const Annotation& b) { return a.onset < b.onset; });
}

// Needs job.rows, job.kept and, for EDF and BDF, job.record, so prepare calls it last. Damage is
// missing here because it shows only once samples are read.
void collect_annotations(Job& job) {
    std::vector<Annotation> found;
    const int count = libzum_event_count(job.source.handle);
    for (int i = 0; i < count; ++i) {
        libzum_event_info event{};
        // An event the library does not deliver is left out, and the export goes on.
        if (libzum_event(job.source.handle, i, &event) == 0) continue;
        if (event.offset < job.rows.first || event.offset >= job.rows.end) continue;
        // An event running past the last exported row is cut there. The check above guarantees
        // that the offset lies before the end, so the unsigned subtraction cannot wrap.
        const uint64_t duration = std::min(event.duration, job.rows.end - event.offset);
        found.push_back({LIBZUM_ANNOTATION_EVENT, i, event.offset - job.rows.first, duration,
                         zumexport::event_text(event, job.options.anonymize != 0)});
    }
    // Untrimmed, the export starts at source row 0, so source rows serve directly as onsets. Of
    // 10000 samples with 200 to 9500 kept, this marks 200 rows from 0 and 500 rows from 9500.
    if (job.options.trim == 0) {
        const uint64_t n = job.source.samples;
        const zumexport::Stretch cut[] = {{0, job.kept.first}, {job.kept.end, n}};
        for (const zumexport::Stretch& s : cut) {
            if (s.end > s.first) {
                found.push_back({LIBZUM_ANNOTATION_BAD_RANGE, -1, s.first, s.end - s.first,
                                 zumexport::annotation_name(LIBZUM_ANNOTATION_BAD_RANGE)});
            }
        }
    }
    if (is_edf(job)) {
        const uint64_t total = job.rows.end - job.rows.first;
        const uint64_t spr = job.record.samples;
        // Rows needed to fill the last record: 1000 rows at 256 per record leave 232 over and need
        // 24 more. The outer remainder turns a full 256 into 0 when the rows already fit.
        job.padding = (spr - total % spr) % spr;
        if (job.padding > 0) {
            // The padding begins at total, just past the last real row.
            found.push_back({LIBZUM_ANNOTATION_PADDING, -1, total, job.padding,
                             zumexport::annotation_name(LIBZUM_ANNOTATION_PADDING)});
        }
    }
    add_annotations(job, std::move(found));
}

// Lists the channels coded as digital_scaled, by the label the output carries. fill_report uses
// the same test for a channel that is not exact.
std::string lossy_names(const Job& job) {
    std::string names;
    for (const ChannelPlan& plan : job.channels) {
        if (plan.coding != Coding::digital_scaled) continue;
        names += names.empty() ? "" : ", ";
        names += plan.label;
    }
    return names;
}

// Called before the first pass, so that a loss known from the plan costs no reading, and again
// after a failed pass, since replan may turn an exact channel into a scaled one.
void check_exact(const Job& job) {
    if (job.options.exact == 0) return;
    const std::string names = lossy_names(job);
    if (names.empty()) return;
    throw Failure(LIBZUM_STATUS_INEXACT,
                  "not every value fits the format exactly (channels " + names + ")");
}

// Fills the job step by step, each step relying on those before: the rate gives the record, the
// record and rows give the padding, and the plans need the sample type. Nothing is written yet, so
// a refusal here leaves no output behind.
void prepare(Job& job, cnt_handle handle) {
    const int status = zumexport::source_open(handle, job.source);
    if (status == LIBZUM_STATUS_NO_SAMPLES) {
        throw Failure(status, "the recording serves no samples");
    }
    if (status != LIBZUM_STATUS_OK) throw Failure(status, libzum_status_text(status));
    const auto rate = zumexport::exact_rate(job.source.period, job.source.frequency);
    if (!rate) {
        throw Failure(LIBZUM_STATUS_UNSUPPORTED_RATE,
                      "the sampling rate " + zumexport::shortest_text(job.source.frequency) +
                          " Hz is no fraction a file can state exactly");
    }
    job.rate = *rate;
    job.integers = job.source.sample_type == LIBZUM_SAMPLES_INTEGER;
    if (is_edf(job)) {
        const uint64_t bytes = job.options.format == LIBZUM_EXPORT_BDF ? 3 : 2;
        // The one column added to the channels stands for the annotations, which share the record
        // with them.
        const uint64_t row = bytes * (static_cast<uint64_t>(job.source.channels) + 1);
        const auto record = zumexport::record_for(job.rate, row, kPreferredRecord);
        // Refused when no record length suits the rate, or when the one found would take more
        // memory than allowed.
        if (!record || record->samples * row > kLargestRecord) {
            throw Failure(LIBZUM_STATUS_UNSUPPORTED_RATE,
                          "no data record of the format holds the sampling rate " +
                              zumexport::shortest_text(job.rate.value()) + " Hz exactly");
        }
        job.record = *record;
        // The header's counts have 4 and 8 characters.
        if (job.source.channels + 1 > 9999) {
            throw Failure(LIBZUM_STATUS_WRONG_KIND,
                          "EDF and BDF hold at most 9998 channels besides the annotations");
        }
    }
    job.kept = zumexport::zumcsv_kept_rows(job.source);
    // kept is worked out even without trimming, because collect_annotations then marks what lies
    // outside it.
    job.rows = job.options.trim != 0 ? job.kept : zumexport::Stretch{0, job.source.samples};
    // Past this point at least one row is exported, which run_pass and the padding rely on.
    if (job.rows.end <= job.rows.first) {
        throw Failure(LIBZUM_STATUS_NO_SAMPLES, job.options.trim != 0
                                                    ? "no row is left once the invalid ends are cut"
                                                    : "the recording holds no samples");
    }
    if (is_edf(job)) {
        const uint64_t total = job.rows.end - job.rows.first;
        // Rounds up, as a partly filled record counts too: 1001 rows at 256 per record need 4.
        if ((total + job.record.samples - 1) / job.record.samples > 99999999) {
            throw Failure(LIBZUM_STATUS_WRONG_KIND,
                          "the recording needs more data records than EDF and BDF can count");
        }
    }
    const auto start = zumexport::start_of(job.source.info);
    // Set when a known start has a fraction of a second and the target is EDF or BDF; a
    // BrainVision export leaves it false.
    job.start_rounded = is_edf(job) && start && start->microsecond != 0;
    plan_channels(job);
    collect_annotations(job);
}

// Repeats the writing pass until one ends with no failed channel and no annotation left over. Each
// further attempt starts from the codings and annotations the last one led to. The target itself
// is replaced later, by the commit in export_handle.
void run_passes(Job& job, zumexport::Writer& writer, const fs::path& target) {
    check_exact(job);
    for (int attempt = 0; attempt < kMostPasses; ++attempt) {
        if (needs_limits(job)) {
            // This pass reads every row, so its damage is complete as well and the writing pass
            // has those annotations from its first record on.
            run_pass(job, nullptr);
            replan(job);
            add_annotations(job, damage_annotations(job));
            job.damage_known = true;
        }
        set_resolutions(job);
        // Drops what an earlier attempt wrote before the writer is opened again.
        writer.discard();
        if (!writer.open(target)) {
            throw Failure(LIBZUM_STATUS_IO,
                          "cannot create a file beside " + zumexport::utf8_of(target));
        }
        run_pass(job, &writer);
        // The damage is now known to the last row but the file is not finished, so finish can
        // still take these annotations into account. The flag keeps later passes from adding the
        // same stretches again.
        if (!job.damage_known) {
            add_annotations(job, damage_annotations(job));
            job.damage_known = true;
        }
        // What the last rows showed of the channels is theirs once the
        // writer has finished.
        const bool written = writer.finish(job);
        if (!written)
            throw Failure(LIBZUM_STATUS_IO, "cannot write beside " + zumexport::utf8_of(target));
        const bool failed = std::any_of(job.channels.begin(), job.channels.end(),
                                        [](const ChannelPlan& p) { return p.failed; });
        // With only annotations left over, the codings stand. The next pass writes the same
        // samples, but knows all annotations from its start.
        if (!failed && !job.annotations_left) return;
        if (failed) {
            replan(job);
            check_exact(job);
        }
    }
    throw Failure(LIBZUM_STATUS_BAD_DATA, "the samples changed between passes");
}

// Reads the finished job, so it runs after the last pass, when codings, limits and errors no
// longer change.
void fill_report(const Job& job, libzum_export_report& report) {
    libzum_export_summary& s = report.summary;
    s.format = job.options.format;
    s.first_sample = job.rows.first;
    s.samples = job.rows.end - job.rows.first;
    s.padding = job.padding;
    s.rate = job.rate.value();
    s.rate_numerator = job.rate.numerator;
    s.rate_denominator = job.rate.denominator;
    if (is_edf(job)) {
        // Taken from the duration's text, so the number agrees with that text rather than with a
        // separate calculation.
        s.record_duration = std::strtod(job.record.duration_text.c_str(), nullptr);
        s.samples_per_record = job.record.samples;
        // The padding makes the sum a whole multiple, so nothing is lost: (1000 + 24) / 256 = 4.
        s.records = (s.samples + s.padding) / job.record.samples;
    }
    s.anonymized = job.options.anonymize != 0 ? 1 : 0;
    s.start_known = zumexport::start_of(job.source.info) ? 1 : 0;
    s.start_rounded = job.start_rounded ? 1 : 0;
    s.passes = job.passes;
    s.exact = 1;
    bool int16 = true;
    for (size_t c = 0; c < job.channels.size(); ++c) {
        const ChannelPlan& plan = job.channels[c];
        libzum_export_report::Channel channel{plan.label, plan.unit, plan.type, {}};
        libzum_export_channel& r = channel.record;
        // A step is a size, so the sign of an inverted channel's scale is dropped.
        const double scale = std::fabs(job.source.channel[c].scale);
        r.exact = plan.coding == Coding::digital_scaled ? 0 : 1;
        // The distance between neighbouring stored values: that of the chosen limits for scaled
        // integers, the channel's scale for exact counts, and 0 for floats, which have no fixed
        // step.
        r.step = plan.coding == Coding::digital_scaled ? plan.limits.step()
                 : plan.coding == Coding::float_values || plan.coding == Coding::float_stored
                     ? 0.0
                     : scale;
        r.largest_error = plan.coding == Coding::digital_scaled ? plan.largest_error : 0.0;
        if (is_edf(job)) {
            r.physical_min = plan.limits.physical_min_value;
            r.physical_max = plan.limits.physical_max_value;
            r.digital_min = plan.limits.digital_min;
            r.digital_max = plan.limits.digital_max;
        }
        r.all_invalid = plan.any_valid ? 0 : 1;
        if (r.exact == 0) {
            s.exact = 0;
            ++s.lossy_channels;
        }
        s.largest_error = std::max(s.largest_error, r.largest_error);
        // A single channel in another coding makes the whole file floating point.
        int16 = int16 && plan.coding == Coding::int16_counts;
        report.channels.push_back(std::move(channel));
    }
    if (is_edf(job)) {
        report.sample_format = job.options.format == LIBZUM_EXPORT_BDF ? "int24" : "int16";
    } else {
        report.sample_format = int16 ? "INT_16" : "IEEE_FLOAT_32";
    }
    report.annotations = job.annotations;
    for (const Annotation& a : job.annotations) {
        // Sample counts become seconds with the rate set above. Overlapping stretches are added up
        // each on their own.
        const double seconds = static_cast<double>(a.duration) / s.rate;
        if (a.kind == LIBZUM_ANNOTATION_EVENT) ++s.events;
        if (a.kind == LIBZUM_ANNOTATION_BAD_RANGE) s.bad_range_seconds += seconds;
        if (a.kind == LIBZUM_ANNOTATION_BAD_DAMAGED) s.damaged_seconds += seconds;
    }
    s.annotations = job.annotations.size();
    // A loop of its own, after the last push_back: a growing vector moves its strings, and a short
    // string may keep its characters inside the object, so a pointer taken earlier could be left
    // dangling.
    for (auto& channel : report.channels) {
        channel.record.label = channel.label.c_str();
        channel.record.unit = channel.unit.c_str();
        channel.record.type = channel.type.c_str();
    }
    s.sample_format = report.sample_format.c_str();
}

// Checks the request, prepares, runs the passes and commits. Every failure caught here discards
// the writer's output and leaves its reason in the report.
int export_handle(cnt_handle handle, const char* target, const libzum_export_options* options,
                  libzum_export_report& report) {
    if (target == nullptr || options == nullptr || target[0] == '\0') {
        report.error = "no target or no options were given";
        return LIBZUM_STATUS_BAD_ARGUMENT;
    }
    // The extension lookup doubles as the test for a known format. The choice of writer below and
    // is_edf both count on it.
    if (libzum_export_extension(options->format) == nullptr) {
        report.error = "unknown format " + std::to_string(options->format);
        return LIBZUM_STATUS_BAD_ARGUMENT;
    }
    Job job;
    job.options = *options;
    std::unique_ptr<zumexport::Writer> writer =
        options->format == LIBZUM_EXPORT_BRAINVISION
            ? zumexport::brainvision_writer()
            : zumexport::edf_writer(options->format == LIBZUM_EXPORT_BDF);
    const fs::path path = zumexport::path_from_utf8(target);
    try {
        prepare(job, handle);
        run_passes(job, *writer, path);
        // Comes after the passes have succeeded, so an export that fails earlier does not get as
        // far as replacing the target.
        if (!writer->commit()) {
            writer->discard();
            throw Failure(LIBZUM_STATUS_IO, "cannot replace " + zumexport::utf8_of(path));
        }
    } catch (const Failure& failure) {
        writer->discard();
        report.error = failure.message;
        return failure.status;
    } catch (const std::bad_alloc&) {
        writer->discard();
        report.error = "memory ran out";
        return LIBZUM_STATUS_NO_MEMORY;
    }
    fill_report(job, report);
    report.succeeded = true;
    return LIBZUM_STATUS_OK;
}

// True when one of the files the export writes is the source itself (a
// recording named rec.edf exported to EDF beside it, say).
bool overwrites_source(const char* source, const char* target, int format) {
    const fs::path from = zumexport::path_from_utf8(source);
    fs::path to = zumexport::path_from_utf8(target);
    // BrainVision writes three files: a target rec.vhdr brings rec.vmrk and rec.eeg with it, so a
    // source named rec.eeg has to be compared with those as well.
    std::vector<fs::path> written = {to};
    if (format == LIBZUM_EXPORT_BRAINVISION) {
        written.push_back(fs::path(to).replace_extension(".vmrk"));
        written.push_back(fs::path(to).replace_extension(".eeg"));
    }
    for (const fs::path& path : written) {
        std::error_code error;
        // Asks whether both paths lead to the same file, so links and different spellings are
        // recognised. An output that does not exist yet cannot be the source, and an error counts
        // as no match.
        if (fs::equivalent(from, path, error) && !error) return true;
    }
    return false;
}

}  // namespace

extern "C" {

// Makes a report even for a failure, since it carries the error text. The caller owns it and frees
// it with libzum_export_report_free; a caller who passes no place for it gets just the status.
int libzum_export(cnt_handle handle, const char* target, const libzum_export_options* options,
                  libzum_export_report** report) {
    libzum_export_report* made = new (std::nothrow) libzum_export_report;
    if (report != nullptr) *report = made;
    if (made == nullptr) return LIBZUM_STATUS_NO_MEMORY;
    int status = LIBZUM_STATUS_OK;
    try {
        // Memory can also run out before export_handle enters its own try block or while it fills
        // the report. Catching that here keeps the exception from crossing the C interface.
        status = export_handle(handle, target, options, *made);
    } catch (const std::bad_alloc&) {
        made->error = "memory ran out";
        status = LIBZUM_STATUS_NO_MEMORY;
    }
    if (report == nullptr) delete made;
    return status;
}

// Opens the source, exports through libzum_export and closes the source again. A refusal before
// that builds its own report, so that the caller finds an error text there too.
int libzum_export_file(const char* source, const char* target, const libzum_export_options* options,
                       libzum_export_report** report) {
    // A request that cannot be carried out is refused before the source is opened.
    if (options == nullptr || libzum_export_extension(options->format) == nullptr) {
        // The handle -1 is not used: export_handle returns on the missing options or the unknown
        // format first, and its error text reaches the report.
        return libzum_export(-1, target, options, report);
    }
    // A missing source or target skips this comparison and is refused further down.
    if (source != nullptr && target != nullptr &&
        overwrites_source(source, target, options->format)) {
        libzum_export_report* made = new (std::nothrow) libzum_export_report;
        // If even the report cannot be allocated, the caller gets a null report and still the
        // right status.
        if (made != nullptr) made->error = "the output would replace the recording itself";
        if (report != nullptr) {
            *report = made;
        } else {
            delete made;
        }
        return LIBZUM_STATUS_BAD_ARGUMENT;
    }
    cnt_handle handle = -1;
    const int opened =
        source != nullptr ? libzum_open_ex(source, &handle) : LIBZUM_STATUS_BAD_ARGUMENT;
    if (opened != LIBZUM_STATUS_OK) {
        libzum_export_report* made = new (std::nothrow) libzum_export_report;
        if (made != nullptr) {
            // The library's last error is preferred as the more specific text; the general text of
            // the status stands in when it is empty.
            made->error = source == nullptr
                              ? "no source was given"
                              : std::string("cannot open ") + source + ": " +
                                    (libzum_last_error()[0] != '\0' ? libzum_last_error()
                                                                    : libzum_status_text(opened));
        }
        if (report != nullptr) {
            *report = made;
        } else {
            delete made;
        }
        return opened;
    }
    const int status = libzum_export(handle, target, options, report);
    // Closed whatever the export returned. The report holds copies of its texts and stays usable
    // afterwards.
    libzum_close(handle);
    return status;
}

// Null means an unknown format, and the export calls use it as that test. For BrainVision it names
// the header file, which is the target of the export.
const char* libzum_export_extension(int format) {
    switch (format) {
        case LIBZUM_EXPORT_EDF:
            return ".edf";
        case LIBZUM_EXPORT_BDF:
            return ".bdf";
        case LIBZUM_EXPORT_BRAINVISION:
            return ".vhdr";
        default:
            return nullptr;
    }
}

// Ends the life of every text obtained through the report. A null report is accepted, as delete
// ignores it.
void libzum_export_report_free(libzum_export_report* report) {
    delete report;
}

// Empty both after a success and for a null report, so the status, not this text, tells whether
// the export worked.
const char* libzum_export_error(const libzum_export_report* report) {
    return report != nullptr ? report->error.c_str() : "";
}

// The copy's sample_format still points into the report.
int libzum_export_summary_of(const libzum_export_report* report, libzum_export_summary* out) {
    if (report == nullptr || out == nullptr || !report->succeeded)
        return LIBZUM_STATUS_BAD_ARGUMENT;
    *out = report->summary;
    return LIBZUM_STATUS_OK;
}

int libzum_export_channel_of(const libzum_export_report* report, int index,
                             libzum_export_channel* out) {
    // A negative index is turned away before the cast, which would make a huge number of it.
    if (report == nullptr || out == nullptr || !report->succeeded || index < 0 ||
        static_cast<size_t>(index) >= report->channels.size()) {
        return LIBZUM_STATUS_BAD_ARGUMENT;
    }
    *out = report->channels[static_cast<size_t>(index)].record;
    return LIBZUM_STATUS_OK;
}

// Gives 0 for a failed or missing report, so a loop over the count needs no check of its own.
uint64_t libzum_export_annotation_count(const libzum_export_report* report) {
    return report != nullptr && report->succeeded ? report->annotations.size() : 0;
}

int libzum_export_annotation_of(const libzum_export_report* report, uint64_t index,
                                libzum_export_annotation* out) {
    if (report == nullptr || out == nullptr || !report->succeeded ||
        index >= report->annotations.size()) {
        return LIBZUM_STATUS_BAD_ARGUMENT;
    }
    // The event field is the library's event index for an event and -1 for the other kinds. The
    // text points into the report.
    const Annotation& a = report->annotations[index];
    *out = {a.kind, a.event, a.onset, a.duration, a.text.c_str()};
    return LIBZUM_STATUS_OK;
}

}  // extern "C"
