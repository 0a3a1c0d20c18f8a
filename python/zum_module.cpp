// SPDX-License-Identifier: MIT
// The Python module `zum`: a recording's channels, information and events as
// Python objects, its samples as numpy arrays.
//
// Recordings are opened through the access interface, so that they carry the
// same scale factors and companion events as for every other program, and
// read through its status-returning internals: a damaged file becomes a
// Python exception instead of ending the interpreter.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cmath>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include "zum/export.h"
#include "zum/libzum.hpp"

namespace py = pybind11;

// zum_bids.cpp: zum._to_bids.
void zum_add_bids(py::module_& m);

namespace {

// The Python exception classes, created once at import.
py::object g_error;
py::object g_open_error;
py::object g_data_error;
py::object g_range_error;
py::object g_export_error;

// Sets Python's error indicator and throws the pybind11 exception that carries it back to the
// caller. Both steps touch the interpreter, so the GIL must be held. That is why the read methods
// only note a status while the GIL is released and call this after that block has ended.
[[noreturn]] void raise(const py::object& type, const std::string& message) {
    PyErr_SetString(type.ptr(), message.c_str());
    throw py::error_already_set();
}

// Holds copies, not pointers into the library, so a Channel stays usable after its recording is
// closed. The texts have passed through text_of and are valid UTF-8, which pybind11 needs to turn
// a std::string into a str.
struct Channel {
    std::string label;
    std::string unit;
    double scale;        // stored value x scale = value in unit
    double calibration;  // first factor of scale
    double gain;         // second factor of scale
    std::string reference;
    std::string status;
    std::string type;
};

// The optional texts keep "absent" apart from "empty": a null pointer from the library becomes
// None in Python, an empty text stays ''. The code has no such distinction, since events() turns a
// missing one into ''.
struct Event {
    uint64_t sample;    // position in samples from the start of the recording
    uint64_t duration;  // length in samples
    std::string code;
    uint32_t type;
    int32_t code_value;
    std::optional<std::string> condition_text;
    std::optional<std::string> description;
    std::optional<std::string> video_file;
    std::optional<std::string> impedance_text;
};

// Texts from a file are bytes in no declared encoding: UTF-8 where they are
// valid UTF-8, else taken as Latin-1 (where "µV" is the byte B5 and a "V"),
// so that an odd byte never makes a label or a unit unreadable from Python.
std::string text_of(const char* bytes) {
    // The bytes must be a NUL-terminated string and not null. Callers with a pointer that may be
    // null go through optional_text or substitute "" first.
    std::string raw(bytes);
    // The decoded object serves only as the test for valid UTF-8. It is dropped at once and the
    // untouched bytes are returned, because pybind11 decodes them again when the std::string
    // reaches Python. This needs the GIL.
    PyObject* decoded =
        PyUnicode_DecodeUTF8(raw.data(), static_cast<py::ssize_t>(raw.size()), "strict");
    if (decoded != nullptr) {
        Py_DECREF(decoded);
        return raw;
    }
    // The failed strict decoding left a UnicodeDecodeError pending. It must be cleared, or it
    // would surface later from an unrelated Python call.
    PyErr_Clear();
    std::string utf8;
    // The loop variable is unsigned so that bytes from 80 up compare as 128 to 255. As a signed
    // char they would be negative, pass the test for ASCII and be copied unchanged, leaving
    // invalid UTF-8.
    for (const unsigned char c : raw) {
        if (c < 0x80) {
            utf8 += static_cast<char>(c);
        } else {
            // A Latin-1 byte equals its code point, so two UTF-8 bytes are enough for it. B5 gives
            // C0 | 2 = C2 and then 80 | 35 = B5, so the text "B5 56" becomes "C2 B5 56", which
            // Python shows as "µV".
            utf8 += static_cast<char>(0xC0 | (c >> 6));
            utf8 += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return utf8;
}

// OpenError for the last open or create on this thread, with the library's
// detail (else the sentence of its status) in the message and the stable
// name of its status as `status`.
[[noreturn]] void raise_open_failure(const std::string& what) {
    // Status and detail describe the latest open or create on this thread, so both are fetched
    // first, before another library call could replace them. The detail is copied into a string of
    // its own for the same reason.
    const int status = libzum_last_status();
    const std::string detail = text_of(libzum_last_error());
    const py::object error =
        g_open_error(what + ": " + (detail.empty() ? libzum_status_text(status) : detail));
    // The exception object is built by hand, not through raise(), because the `status` attribute
    // has to be attached to the instance before it is thrown. PyErr_SetObject then takes this very
    // instance, so Python code catching it sees the attribute.
    error.attr("status") = libzum_status_name(status);
    PyErr_SetObject(g_open_error.ptr(), error.ptr());
    throw py::error_already_set();
}

std::optional<std::string> optional_text(const char* text) {
    if (text == nullptr) return std::nullopt;
    return text_of(text);
}

// Days since 30 December 1899 plus seconds, as a naive datetime (the files
// carry no time zone); None for a start no datetime can hold, which only a
// damaged information record gives.
py::object start_datetime(double day, double seconds) {
    // Both parts are handed to timedelta, which accepts fractions. Day 45000 with 3600 seconds
    // gives 15 March 2023, 01:00.
    py::module_ datetime = py::module_::import("datetime");
    const py::object epoch = datetime.attr("datetime")(1899, 12, 30);
    try {
        return epoch +
               datetime.attr("timedelta")(py::arg("days") = day, py::arg("seconds") = seconds);
    } catch (const py::error_already_set& error) {
        // Huge values make timedelta or the addition raise OverflowError, and NaN raises
        // ValueError; both mean "no usable start" and end as None. Any other exception is passed
        // on, so that a real failure is not mistaken for a damaged date.
        if (!error.matches(PyExc_OverflowError) && !error.matches(PyExc_ValueError)) throw;
        return py::none();
    }
}
// The information record's start and the texts that are set, under the
// names of libzum_info_text_name in Python's spelling.
py::dict info_dict(cnt_handle handle) {
    // Each key belongs to the text with the same index in record.texts, so the order here is part
    // of the contract. More keys than LIBZUM_INFO_TEXTS do not compile, but fewer would leave null
    // pointers at the end that the loop below would use as keys.
    static constexpr const char* kKeys[LIBZUM_INFO_TEXTS] = {
        "hospital",        "test_name",     "test_serial", "physician",    "technician",
        "machine_make",    "machine_model", "machine_sn",  "subject_name", "subject_id",
        "subject_address", "subject_phone", "comment"};
    py::dict info;
    libzum_recording_info record{};
    // A failed query and a recording without an information record both give an empty dict, not an
    // exception. A closed recording still raises, because info() obtains the handle through
    // handle() before calling this.
    if (libzum_recording(handle, &record) != LIBZUM_STATUS_OK || record.present == 0) return info;
    const py::object start = start_datetime(record.start_date, record.start_fraction);
    if (!start.is_none()) info["start"] = start;
    for (int i = 0; i < LIBZUM_INFO_TEXTS; ++i) {
        // Unset texts are left out instead of being stored as '', so a caller can test for a key
        // with `in`.
        if (record.texts[i][0] != '\0') info[kKeys[i]] = text_of(record.texts[i]);
    }
    const std::pair<const char*, char> letters[] = {
        {"subject_sex", record.subject_sex},
        {"subject_handedness", record.subject_handedness},
    };
    for (const auto& [name, letter] : letters) {
        // The single letter is made a NUL-terminated string so that it can pass through text_of
        // like the other texts. A byte above 7F then also arrives as a valid character.
        const char text[2] = {letter, '\0'};
        if (letter != 0) info[name] = text_of(text);
    }
    const auto& birth = record.subject_date_of_birth;
    // Nine zeros stand for a date that was never set, so the key is added only if at least one
    // number differs from zero. The numbers are passed on as a tuple of ints, without checking
    // that they form a date.
    if (std::any_of(std::begin(birth), std::end(birth), [](int32_t v) { return v != 0; })) {
        info["subject_date_of_birth"] =
            py::tuple(py::cast(std::vector<int32_t>(std::begin(birth), std::end(birth))));
    }
    return info;
}

// A new array's pages are zero-filled by the kernel at their first touch,
// which costs a large read a fifth of its decoding time. While it lives, a
// second thread has the pages of the array made ready ahead of the decoder.
// It never writes to the array, so it cannot race with the decoder: a page
// already written is left as it is. Where the kernel cannot do this, or no
// thread can be had, nothing happens and the decoder touches the pages.
class PageWarmer {
  public:
    // The array must outlive this object, since the thread works on its memory. Below 64 MiB no
    // thread is started: 32 channels of 524288 four-byte samples are exactly 67108864 bytes and
    // just reach the limit.
    PageWarmer(void* data, size_t bytes) {
        if (bytes < kWorthBytes) return;
        try {
            // The thread holds `this` to see stop_, so the object must stay at its address, which
            // the deleted copy operations ensure. If no thread can be started, the exception is
            // swallowed and thread_ stays empty; the read then goes on without the help.
            thread_ = std::thread([this, data, bytes] { warm(data, bytes); });
        } catch (const std::system_error&) {
        }
    }
    ~PageWarmer() {
        // The flag is set before the join, so the destructor waits for at most the step in
        // progress and not for the rest of the array. The join is required: destroying a
        // std::thread that is still joinable ends the process, and the array could otherwise be
        // freed under the running madvise.
        stop_ = true;
        if (thread_.joinable()) thread_.join();
    }
    PageWarmer(const PageWarmer&) = delete;
    PageWarmer& operator=(const PageWarmer&) = delete;

  private:
    static constexpr size_t kWorthBytes = size_t{64} << 20;
    // The stop flag is looked at once per step, so this size bounds how long a finished read can
    // be held up by the thread.
    static constexpr size_t kStepBytes = size_t{4} << 20;

    void warm(void* data, size_t bytes) const {
#ifdef MADV_POPULATE_WRITE
        // Whole pages only: the array need not begin or end on a boundary.
        const auto page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
        // Bytes to skip to reach the next page boundary. With pages of 4096 bytes, an address 16
        // bytes past a boundary gives 4080; an address on a boundary gives (4096 - 0) % 4096 = 0,
        // which is what the outer remainder is for.
        const size_t lead = (page - reinterpret_cast<uintptr_t>(data) % page) % page;
        if (bytes <= lead) return;
        char* at = static_cast<char*>(data) + lead;
        // Rounded down to whole pages, so the range never reaches past the array. With a lead of
        // 4080, an array of 100000 bytes has 95920 left, which is 23 pages. The partial pages at
        // both ends are left to the decoder.
        char* const end = at + (bytes - lead) / page * page;
        while (at < end && !stop_) {
            const size_t step = std::min(kStepBytes, static_cast<size_t>(end - at));
            // A kernel that does not know this advice refuses it, as can one short of memory.
            // Giving up is harmless, since the call is only a head start and the pages appear at
            // their first touch anyway.
            if (madvise(at, step, MADV_POPULATE_WRITE) != 0) return;
            at += step;
        }
#else
        static_cast<void>(data);
        static_cast<void>(bytes);
#endif
    }

    // Atomic because the destructor sets it on one thread while warm() reads it on the other.
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

class Recording {
  public:
    // When the open fails, the constructor throws and the destructor never runs, so nothing is
    // closed that was not opened. open_ becomes true only as the last step, once handle_ is valid.
    explicit Recording(std::string path, bool recover = false) : path_(std::move(path)) {
        const int status = recover ? libzum_open_recover(path_.c_str(), &handle_)
                                   : libzum_open_ex(path_.c_str(), &handle_);
        if (status != LIBZUM_STATUS_OK) raise_open_failure(path_);
        open_ = true;
    }
    // The last reference is gone, so no other thread can be reading.
    ~Recording() {
        // After an explicit close() the flag is already false, so the handle is not closed a
        // second time.
        if (open_) libzum_close_ex(handle_);
    }
    Recording(const Recording&) = delete;
    Recording& operator=(const Recording&) = delete;

    void close() {
        {
            // A reader on another thread finishes its block first.
            py::gil_scoped_release unlocked;
            // The GIL is released before waiting here, so that other Python threads keep running
            // while a long read finishes. Wherever this class takes the mutex it is declared after
            // the GIL release and therefore given back before the GIL is taken again; no thread
            // waits for the GIL while holding the mutex. Keep that order in new methods, or two
            // threads can block each other.
            const std::lock_guard<std::mutex> lock(mutex_);
            if (!open_) return;
            // Cleared under the mutex, so a reader that was waiting for its turn finds the
            // recording closed and reports a failure instead of using the handle. A second close()
            // returns early at the test above.
            open_ = false;
        }
        // Runs with the GIL held again, since the block above has ended. Queries such as
        // channels() hold the GIL while they use the handle, so they cannot overlap with this
        // call.
        libzum_close_ex(handle_);
    }

    const std::string& path() const { return path_; }
    bool closed() const { return !open_; }
    std::string format() {
        libzum_format_info f{};
        check(libzum_format(handle(), &f));
        return f.code;
    }
    double sample_rate() {
        double hz = 0;
        check(libzum_sample_frequency(handle(), &hz));
        return hz;
    }
    uint64_t n_samples() { return shape().second; }
    // 'integer', 'float', or None when the recording serves no samples.
    py::object sample_type() {
        int type = LIBZUM_SAMPLES_NONE;
        check(libzum_sample_type(handle(), &type));
        if (type == LIBZUM_SAMPLES_INTEGER) return py::str("integer");
        if (type == LIBZUM_SAMPLES_FLOAT) return py::str("float");
        return py::none();
    }
    // Samples per stored epoch of the served samples: a damaged epoch is
    // unreadable as a whole. 0 for formats that keep no epochs.
    uint64_t epoch_length() {
        // The served type decides which stored kind is asked about: integer samples come from RAW3
        // epochs, floats from RAWF. A recording that serves nothing has no kind to ask about and
        // yields 0.
        int type = LIBZUM_SAMPLES_NONE;
        check(libzum_sample_type(handle(), &type));
        if (type == LIBZUM_SAMPLES_NONE) return 0;
        libzum_kind_info kind{};
        // handle_ is used directly because handle() has just confirmed, under the same GIL, that
        // the recording is open.
        check(libzum_data_kind(
            handle_, type == LIBZUM_SAMPLES_INTEGER ? LIBZUM_DATA_RAW3 : LIBZUM_DATA_RAWF, &kind));
        return kind.stored_epochs != 0 ? kind.epoch_length : 0;
    }
    size_t n_channels() { return static_cast<size_t>(shape().first); }

    std::vector<Channel> channels() {
        std::vector<Channel> result;
        for (size_t i = 0; i < n_channels(); ++i) {
            libzum_channel_info c{};
            check(libzum_channel(handle(), static_cast<int>(i), &c));
            // The values fill Channel by position, so they must follow the order of its fields.
            // Two swapped texts or two swapped factors would still compile and silently end up
            // under the wrong name.
            result.push_back({text_of(c.label), text_of(c.unit), c.scale, c.calibration, c.gain,
                              text_of(c.reference), text_of(c.status), text_of(c.type)});
        }
        return result;
    }

    py::dict info() { return info_dict(handle()); }

    // What an open that recovered did, or None for a plain open.
    py::object recovery() {
        // Filled on every access from the library, so a plain open also reaches this query; only
        // the `recovered` flag tells the two cases apart.
        libzum_recovery_info r{};
        check(libzum_recovery(handle(), &r));
        if (r.recovered == 0) return py::none();
        py::dict out;
        out["complete"] = r.complete != 0;
        out["announced_samples"] = r.announced_samples;
        out["n_samples"] = r.sample_count;
        out["seconds"] = r.seconds;
        out["epochs"] = r.epoch_count;
        out["stop_offset"] = r.stop_offset;
        out["stop_reason"] = std::string(libzum_status_name(r.stop_reason));
        out["stop_detail"] = std::string(r.stop_detail);
        out["unreadable"] = std::string(r.unreadable);
        return out;
    }

    // What an average recording says about its trials and its time axis.
    int32_t averaged_trials() { return average().averaged_trials; }
    int32_t total_trials() { return average().total_trials; }
    double prestimulus() { return average().prestimulus; }
    std::string condition() { return text_of(average().condition_label); }
    bool has_std() {
        libzum_kind_info kind{};
        check(libzum_data_kind(handle(), LIBZUM_DATA_STDD, &kind));
        return kind.readable != 0;
    }

    // Standard deviations [start, stop) as (channels, samples) float32, in
    // the unit of the averages.
    py::object read_std(int64_t start, std::optional<int64_t> stop) {
        // The range is checked first, so a bad range raises RangeError even for a recording
        // without standard deviations. No array is allocated until both checks have passed.
        const auto [from, count] = range(start, stop);
        if (!has_std()) raise(g_data_error, path_ + ": the recording holds no standard deviations");
        const size_t channels = n_channels();
        // One row per sample, the layout in which the library fills it. The transposed view
        // returned at the end swaps the axes without copying and keeps this array alive.
        py::array_t<float> rows(
            {static_cast<py::ssize_t>(count), static_cast<py::ssize_t>(channels)});
        float* out = rows.mutable_data();
        // Capacity of the array in values, not bytes: 100 samples of 32 channels give 3200.
        const auto values = static_cast<uint64_t>(rows.size());
        int status = LIBZUM_STATUS_OK;
        // An empty range or a recording without channels needs no call to the library. The status
        // stays OK and the caller gets an empty array of the right shape.
        if (count > 0 && channels > 0) {
            py::gil_scoped_release unlocked;
            const std::lock_guard<std::mutex> lock(mutex_);
            // open_ is tested again under the mutex. Between the checks above and this point the
            // GIL was released, and another thread may have called close() in the meantime.
            status = open_ ? libzum_read_kind(handle_, LIBZUM_DATA_STDD, from, count, out, values)
                           : LIBZUM_STATUS_BAD_HANDLE;
        }
        // Raised only after the GIL has been taken back at the end of the block. The partly filled
        // array is dropped, so a caller never receives incomplete data.
        if (status != LIBZUM_STATUS_OK) raise(g_data_error, read_failure(from, count));
        return rows.attr("T");
    }

    std::vector<Event> events() {
        const cnt_handle h = handle();
        std::vector<Event> result;
        int count = 0;
        check(libzum_event_count_ex(h, &count));
        for (int i = 0; i < count; ++i) {
            libzum_event_info ev{};
            // An event that cannot be fetched is skipped, not reported, so one bad entry does not
            // cost the caller the others. The list can therefore be shorter than `count`, and an
            // index in it need not be the library's event index.
            if (libzum_event_ex(h, i, &ev) != LIBZUM_STATUS_OK) continue;
            // Filled by position in the order of Event's fields. The library's texts are copied
            // here, so the list does not depend on the recording staying open.
            result.push_back({ev.offset, ev.duration, text_of(ev.code ? ev.code : ""), ev.type,
                              ev.code_value, optional_text(ev.condition_text),
                              optional_text(ev.description), optional_text(ev.video_file),
                              optional_text(ev.impedance_text)});
        }
        return result;
    }

    // Scaled samples [start, stop) as (channels, samples) float32.
    py::object read(int64_t start, std::optional<int64_t> stop) {
        // Works in the same steps as read_std: check the range, check that there is something to
        // serve, allocate, read without the GIL, then raise or return. It accepts integer and
        // float recordings, whereas read_raw takes only integer ones.
        const auto [from, count] = range(start, stop);
        if (served() == LIBZUM_SAMPLES_NONE) {
            raise(g_data_error, path_ + ": the recording serves no samples");
        }
        // Filled sample-major as the library delivers it; the transposed
        // view is (channels, samples) without another copy.
        py::array_t<float> rows(
            {static_cast<py::ssize_t>(count), static_cast<py::ssize_t>(n_channels())});
        float* out = rows.mutable_data();
        bool ok = true;
        if (count > 0 && n_channels() > 0) {
            py::gil_scoped_release unlocked;
            const std::lock_guard<std::mutex> lock(mutex_);
            // Declared after the lock and inside the block without the GIL, so it is destroyed
            // first. Its thread has thus ended before the mutex is released and before the array
            // can be returned or freed.
            const PageWarmer warmer(out, static_cast<size_t>(rows.nbytes()));
            ok =
                open_ && libzum_read_floats(handle_, from, count, out,
                                            static_cast<uint64_t>(rows.size())) == LIBZUM_STATUS_OK;
        }
        if (!ok) raise(g_data_error, read_failure(from, count));
        return rows.attr("T");
    }

    // Stored integers [start, stop) as (channels, samples) int32.
    py::object read_raw(int64_t start, std::optional<int64_t> stop) {
        const auto [from, count] = range(start, stop);
        // A float recording is refused here instead of being rounded to integers. The test is for
        // INTEGER, not against NONE, so that both other cases are covered.
        if (served() != LIBZUM_SAMPLES_INTEGER) {
            raise(g_data_error, path_ + ": the recording stores no integer samples");
        }
        py::array_t<int32_t> rows(
            {static_cast<py::ssize_t>(count), static_cast<py::ssize_t>(n_channels())});
        int32_t* out = rows.mutable_data();
        bool ok = true;
        if (count > 0 && n_channels() > 0) {
            py::gil_scoped_release unlocked;
            const std::lock_guard<std::mutex> lock(mutex_);
            const PageWarmer warmer(out, static_cast<size_t>(rows.nbytes()));
            ok = open_ &&
                 libzum_read_integers(handle_, from, count, out,
                                      static_cast<uint64_t>(rows.size())) == LIBZUM_STATUS_OK;
        }
        if (!ok) raise(g_data_error, read_failure(from, count));
        return rows.attr("T");
    }

    // Samples from `start` into `out` (outputs, samples) float64, output j
    // being channel channels[j] times factors[j]: what a reader for MNE
    // needs, in one pass, decoded on the reading threads straight into `out`
    // when its rows lie whole in memory. DataError when the samples cannot be
    // read, as read() would raise.
    void read_into(py::array_t<double, 0> out, int64_t start, const std::vector<int64_t>& channels,
                   const std::vector<double>& factors) {
        // The number of dimensions is tested first because shape(0) and the later shape(1) throw
        // on an array that has too few. The binding marks `out` as noconvert: an array of another
        // type is rejected, since a converted copy would receive the samples and the caller's own
        // array would stay unchanged.
        if (out.ndim() != 2 || static_cast<size_t>(out.shape(0)) != channels.size() ||
            factors.size() != channels.size()) {
            throw py::value_error(
                "out must be (outputs, samples) with one channel and factor each");
        }
        // The width of `out` decides how many samples are read. A request running past the end
        // raises RangeError and is not shortened.
        const auto [from, count] = range(start, start + out.shape(1));
        if (served() == LIBZUM_SAMPLES_NONE) {
            raise(g_data_error, path_ + ": the recording serves no samples");
        }
        const size_t width = n_channels();
        std::vector<int> picked;
        // Channels may be repeated and stand in any order; output j follows the j-th entry.
        // Negative numbers do not count from the end as they do in Python but are refused.
        for (const int64_t c : channels) {
            if (c < 0 || static_cast<size_t>(c) >= width) throw py::value_error("no such channel");
            picked.push_back(static_cast<int>(c));
        }
        // Comes after the checks, so a wrong request is reported even when it is empty. It also
        // protects the capacity below, where size() - 1 would wrap around for an empty list.
        if (count == 0 || picked.empty()) return;
        constexpr auto kDouble = static_cast<py::ssize_t>(sizeof(double));
        // Rows of `out` that are not each one run of doubles (a strided view)
        // are read into an array of their own and copied.
        const bool direct = out.strides(1) == kDouble && out.strides(0) % kDouble == 0 &&
                            out.strides(0) >= out.shape(1) * kDouble;
        py::array_t<double, 0> own;
        if (!direct) own = py::array_t<double, 0>({out.shape(0), out.shape(1)});
        py::array_t<double, 0>& target = direct ? out : own;
        // Distance between the starts of two rows, counted in doubles. It can exceed the number of
        // samples when `out` is a slice of a wider array.
        const auto stride = static_cast<uint64_t>(target.strides(0) / kDouble);
        // Doubles from the first one written to the last. The last row counts only with its
        // samples, not its full stride, since the memory behind it may not belong to the array: 2
        // rows with stride 1500 and 1000 samples give 1500 + 1000 = 2500.
        const uint64_t capacity = (picked.size() - 1) * stride + count;
        // Taken while the GIL is still held, because it throws for an array that is not writable.
        double* data = target.mutable_data();
        int status = LIBZUM_STATUS_OK;
        {
            py::gil_scoped_release unlocked;
            const std::lock_guard<std::mutex> lock(mutex_);
            status = open_ ? libzum_read_channels(handle_, from, count, picked.data(),
                                                  factors.data(), static_cast<int>(picked.size()),
                                                  data, stride, capacity)
                           : LIBZUM_STATUS_BAD_HANDLE;
        }
        if (status != LIBZUM_STATUS_OK) raise(g_data_error, read_failure(from, count));
        // The assignment out[...] = own lets numpy handle whatever strides `out` has. It happens
        // only after a successful read, so on this path a failure leaves the caller's array as it
        // was.
        if (!direct) out.attr("__setitem__")(py::ellipsis(), own);
    }

    // Decodes every sample into one reused block and discards it: the
    // library's own reading speed, for comparison with read().
    uint64_t decode_only(uint64_t block) {
        const uint64_t total = n_samples();
        // Room for one block of all channels. The factor is at least 1 so that a recording without
        // channels does not produce an empty buffer.
        std::vector<int32_t> rows(static_cast<size_t>(block) * std::max<size_t>(n_channels(), 1));
        const cnt_handle h = handle();
        py::gil_scoped_release unlocked;
        const std::lock_guard<std::mutex> lock(mutex_);
        uint64_t done = 0;
        while (done < total) {
            // The last block is cut to what remains: 10000 samples in blocks of 4096 are read as
            // 4096, 4096 and 1808.
            const uint64_t n = std::min(block, total - done);
            if (libzum_read_integers(h, done, n, rows.data(), rows.size()) != LIBZUM_STATUS_OK) {
                break;
            }
            done += n;
        }
        // The number of samples decoded up to the first failing block. A failure raises nothing
        // here; it shows only as a result smaller than n_samples.
        return done;
    }

    // Exports the recording through its handle, with the GIL released.
    int export_to(const std::string& target, const libzum_export_options& options,
                  libzum_export_report** report) {
        // Called only for its exception: a recording already closed gives the usual ValueError
        // here. One closed by another thread while this one waits for the mutex is caught by the
        // test of open_ below and returned as a status.
        handle();
        py::gil_scoped_release unlocked;
        const std::lock_guard<std::mutex> lock(mutex_);
        if (!open_) return LIBZUM_STATUS_BAD_HANDLE;
        return libzum_export(handle_, target.c_str(), &options, report);
    }

  private:
    // The handle of an open recording; ValueError once it is closed.
    cnt_handle handle() const {
        if (!open_) throw py::value_error("I/O operation on a closed recording: " + path_);
        return handle_;
    }
    // A status of a query on an open handle that should not fail.
    void check(int status) const {
        // Gives the base class zum.Error, so a failed query can be told apart from DataError for
        // unreadable samples and from ValueError for a closed recording.
        if (status != LIBZUM_STATUS_OK) {
            raise(g_error, path_ + ": " + libzum_status_text(status));
        }
    }

    std::pair<int, uint64_t> shape() {
        int channels = 0;
        uint64_t samples = 0;
        check(libzum_shape(handle(), &channels, &samples));
        return {channels, samples};
    }
    // Which samples the recording serves: LIBZUM_SAMPLES_*.
    int served() {
        int type = LIBZUM_SAMPLES_NONE;
        check(libzum_sample_type(handle(), &type));
        return type;
    }
    libzum_average_info average() {
        libzum_average_info a{};
        check(libzum_average(handle(), &a));
        return a;
    }

    std::pair<uint64_t, uint64_t> range(int64_t start, std::optional<int64_t> stop) {
        const uint64_t total = n_samples();
        // An omitted stop means the end of the recording. Unlike in Python slices, negative
        // positions are refused and a stop beyond the end is not clipped.
        const int64_t end = stop ? *stop : static_cast<int64_t>(total);
        // The order matters: once start is not negative and end is not below it, end is not
        // negative either, so its conversion to unsigned is exact.
        if (start < 0 || end < start || static_cast<uint64_t>(end) > total) {
            raise(g_range_error, path_ + ": samples " + std::to_string(start) + " to " +
                                     std::to_string(end) + " are outside 0 to " +
                                     std::to_string(total));
        }
        // Returns start and length, not start and stop. With 1000 samples, a start of 100 and no
        // stop gives {100, 900}. Start and stop both at 1000 are allowed and give a length of 0.
        return {static_cast<uint64_t>(start), static_cast<uint64_t>(end - start)};
    }

    std::string read_failure(uint64_t from, uint64_t count) const {
        return path_ + ": cannot read samples " + std::to_string(from) + " to " +
               std::to_string(from + count) + " (damaged or unreadable data)";
    }

    std::string path_;
    cnt_handle handle_ = -1;
    // Tells whether handle_ may be used. The number in handle_ is not reset by close(), so it must
    // not serve as the test.
    bool open_ = false;
    std::mutex mutex_;  // one reader of this recording at a time
};

// The recording information zum.create stores, as the Python side prepares
// it: start day and seconds, the 13 texts, sex, handedness, date of birth.
using InfoRequest = std::tuple<double, double, std::vector<std::string>, std::string, std::string,
                               std::vector<int32_t>>;

// The first value in writing order (sample by sample, each sample's channels
// in order) for which `refused` holds, as (sample, channel).
template <typename T, typename Refused>
std::optional<std::pair<py::ssize_t, py::ssize_t>> first_refused(const py::array& data,
                                                                 Refused refused) {
    // Converts to T without any check of its own where the type differs, so T has to be wide
    // enough for the values to be judged. check_values picks it accordingly.
    const auto values = py::array_t<T, py::array::forcecast>(data);
    const auto in = values.template unchecked<2>();
    std::optional<std::pair<py::ssize_t, py::ssize_t>> first;
    // Each channel is searched only up to the best sample so far. If channel 0 fails at sample
    // 500, channel 1 is searched from 0 to 499; a hit at 20 leaves 0 to 19 for channel 2. At equal
    // samples the lower channel therefore wins, as in writing order.
    for (py::ssize_t c = 0; c < in.shape(0); ++c) {
        // Only a sample before the one found so far can come first.
        const py::ssize_t end = first ? first->first : in.shape(1);
        for (py::ssize_t k = 0; k < end; ++k) {
            if (refused(in(c, k))) {
                first = {k, c};
                break;
            }
        }
    }
    return first;
}

[[noreturn]] void refuse_value(const py::array& data, std::pair<py::ssize_t, py::ssize_t> at,
                               const std::string& why) {
    // The position arrives as (sample, channel), but the array is indexed [channel, sample].
    // Position {20, 1} is thus reported as data[1, 20], which the caller can paste to look at the
    // value.
    const auto [k, c] = at;
    // As a Python number, which reads the same whatever numpy's version.
    const py::object value = data[py::make_tuple(c, k)].attr("item")();
    throw py::value_error("data[" + std::to_string(c) + ", " + std::to_string(k) +
                          "] = " + py::repr(value).cast<std::string>() + " " + why);
}

// Everything a recording cannot hold as the caller meant it is refused,
// naming the first such value, before anything is written: integers wider
// than the 32 bits of an integer recording would wrap around; floats beyond
// the range of 32-bit floats would become infinities, and nonzero ones below
// it zeros; a complex value would lose its imaginary part.
void check_values(const py::array& data, bool integers) {
    if (data.dtype().kind() == 'c') {
        // An empty array has no element that could be named, and reading element (0, 0) of it
        // would fail, so it gets a message of its own.
        if (data.size() == 0)
            throw py::value_error("data is complex; a recording holds real values");
        refuse_value(data, {0, 0}, "is complex; a recording holds real values");
    }
    if (integers) {
        // Types below four bytes, signed or not, and int32 itself always fit. What remains to be
        // scanned is uint32 and the 64-bit types.
        if (data.itemsize() < 4 || (data.itemsize() == 4 && data.dtype().kind() == 'i')) return;
        // The std::cmp functions compare by value across signedness. With a plain `<`, INT32_MIN
        // would be converted to a huge unsigned number next to a uint64_t, and an ordinary value
        // such as 5 would be refused.
        const auto wide = [](auto v) {
            return std::cmp_less(v, INT32_MIN) || std::cmp_greater(v, INT32_MAX);
        };
        // Unsigned data is scanned as uint64_t: read as int64_t, the value 2^64 - 1 would turn
        // into -1 and pass.
        const auto found = data.dtype().kind() == 'u' ? first_refused<uint64_t>(data, wide)
                                                      : first_refused<int64_t>(data, wide);
        if (found) refuse_value(data, *found, "does not fit the 32-bit integers of a recording");
        return;
    }
    // Half and single precision floats convert without loss of range, so the two scans are spared.
    // Other types, booleans included, are judged as doubles.
    if (data.dtype().kind() == 'f' && data.itemsize() <= 4) return;
    // Only finite values can be refused, so NaN and infinities in the input are accepted and
    // stored as they are. 1e39 becomes infinite as a 32-bit float and is refused, while 3e38 still
    // fits.
    const auto beyond = [](double v) {
        return std::isfinite(v) && !std::isfinite(static_cast<float>(v));
    };
    if (const auto found = first_refused<double>(data, beyond)) {
        refuse_value(data, *found, "is beyond the range of the 32-bit floats of a recording");
    }
    // Catches only a value that turns into exactly zero, such as 1e-50. 1e-40 survives as a
    // subnormal float with fewer digits and is accepted; ordinary rounding is not refused either.
    const auto vanishes = [](double v) { return v != 0.0 && static_cast<float>(v) == 0.0f; };
    if (const auto found = first_refused<double>(data, vanishes)) {
        refuse_value(data, *found, "would become 0 in the 32-bit floats of a recording");
    }
}

// Writes `data` (channels, samples) as a new RIFF or RF64 recording: integer
// arrays as RAW3-coded integers with the given calibrations, anything else as
// 32-bit floats. Rows go to the writer in bounded sample-major blocks.
void create(const std::string& path, const py::array& data, double sample_rate,
            const std::vector<std::string>& labels, std::optional<std::vector<std::string>> units,
            std::optional<std::vector<double>> calibrations, const std::string& container,
            int64_t epoch_length, bool sync_headers,
            const std::vector<std::pair<int64_t, std::string>>& triggers,
            const std::optional<InfoRequest>& info) {
    // All checks of shape, counts, container and values come before libzum_create, so a call
    // refused here does not touch a file already at `path`.
    if (data.ndim() != 2) throw py::value_error("data must have the shape (channels, samples)");
    const auto channels = static_cast<size_t>(data.shape(0));
    const auto samples = static_cast<int64_t>(data.shape(1));
    if (labels.size() != channels) throw py::value_error("one label per channel is needed");
    const std::vector<std::string> unit_texts =
        units ? *units : std::vector<std::string>(channels, "uV");
    const std::vector<double> factors =
        calibrations ? *calibrations : std::vector<double>(channels, 1.0);
    if (unit_texts.size() != channels || factors.size() != channels) {
        throw py::value_error("units and calibrations need one entry per channel");
    }
    if (container != "riff" && container != "rf64") {
        throw py::value_error("container must be 'riff' or 'rf64'");
    }
    // Signed and unsigned integers alike are stored as integers.
    const char kind = data.dtype().kind();
    // Booleans have a kind of their own in numpy and are neither 'i' nor 'u', so they are stored
    // as floats 0 and 1.
    const bool integers = kind == 'i' || kind == 'u';
    check_values(data, integers);
    std::vector<libzum_channel_spec> specs(channels);
    for (size_t i = 0; i < channels; ++i) {
        // The specs point into `labels` and `unit_texts`, which must not change or go away while
        // `specs` is in use. The second factor is fixed at 1.0, so the calibration alone makes up
        // the scale.
        specs[i] = {labels[i].c_str(), factors[i], 1.0, unit_texts[i].c_str()};
    }
    const libzum_recording_spec request{
        container == "rf64" ? LIBZUM_CONTAINER_RF64 : LIBZUM_CONTAINER_RIFF,
        integers ? LIBZUM_SAMPLES_INTEGER : LIBZUM_SAMPLES_FLOAT,
        sample_rate,
        static_cast<int>(channels),
        specs.data(),
        epoch_length,
        sync_headers ? 1 : 0};
    // A negative handle means failure. From here on each way out of the function has to close the
    // handle, which is why failures below are collected in `status` and not thrown on the spot.
    const cnt_handle handle = libzum_create(path.c_str(), &request);
    if (handle < 0) raise_open_failure(path + ": cannot create");
    int status = 0;
    if (info) {
        const auto& [day, seconds, texts, sex, handedness, birth] = *info;
        libzum_recording_info record{};
        record.start_date = day;
        record.start_fraction = seconds;
        // Surplus texts are ignored and missing ones stay null from the zeroed record. The
        // pointers refer to the strings in `info`, which live for the whole call.
        for (size_t i = 0; i < LIBZUM_INFO_TEXTS && i < texts.size(); ++i) {
            record.texts[i] = texts[i].c_str();
        }
        // Only the first byte is stored; an empty text becomes 0, which info_dict treats as not
        // set.
        record.subject_sex = sex.empty() ? '\0' : sex[0];
        record.subject_handedness = handedness.empty() ? '\0' : handedness[0];
        for (size_t i = 0; i < 9 && i < birth.size(); ++i)
            record.subject_date_of_birth[i] = birth[i];
        status = libzum_write_info(handle, &record);
        if (status != 0) {
            // Closed before throwing, since nothing else would release the handle. A refused text
            // counts as a bad argument and therefore raises ValueError, unlike the DataError for
            // failed writes at the end.
            libzum_close(handle);
            throw py::value_error(path +
                                  ": the recording information cannot be stored (texts of "
                                  "at most 255 bytes without line feeds)");
        }
    }
    // Samples per block. The buffer stays small whatever the length of the data: 64 channels of
    // four-byte values take 64 x 4096 x 4 bytes = 1 MiB.
    constexpr int64_t kBlock = 4096;
    if (integers) {
        // The unchecked conversion cannot wrap here, because check_values has already refused
        // values outside 32 bits.
        const auto values = py::array_t<int32_t, py::array::forcecast>(data);
        const auto in = values.unchecked<2>();
        std::vector<int32_t> rows(static_cast<size_t>(kBlock) * channels);
        // Stops at the first failed write. The last block is shorter: 9000 samples are written as
        // 4096, 4096 and 808.
        for (int64_t first = 0; first < samples && status == 0; first += kBlock) {
            const int64_t n = std::min(kBlock, samples - first);
            for (int64_t r = 0; r < n; ++r) {
                for (size_t c = 0; c < channels; ++c) {
                    // Turns the channel-major input into rows of one sample each. With 3 channels,
                    // channel 1 of row 2 goes to index 2 x 3 + 1 = 7.
                    rows[static_cast<size_t>(r) * channels + c] = in(c, first + r);
                }
            }
            status = libzum_write_samples_ex(handle, rows.data(), n);
        }
    } else {
        // Rounds doubles to the nearest 32-bit float. check_values has ruled out only values that
        // would become infinite or zero, so a small rounding difference remains.
        const auto values = py::array_t<float, py::array::forcecast>(data);
        const auto in = values.unchecked<2>();
        std::vector<float> rows(static_cast<size_t>(kBlock) * channels);
        for (int64_t first = 0; first < samples && status == 0; first += kBlock) {
            const int64_t n = std::min(kBlock, samples - first);
            for (int64_t r = 0; r < n; ++r) {
                for (size_t c = 0; c < channels; ++c) {
                    rows[static_cast<size_t>(r) * channels + c] = in(c, first + r);
                }
            }
            status = libzum_write_float_samples_ex(handle, rows.data(), n);
        }
    }
    // Triggers follow the samples and are skipped once something has failed, so that `status`
    // keeps the first error.
    for (const auto& [offset, code] : triggers) {
        if (status == 0) status = libzum_write_trigger_ex(handle, offset, code.c_str());
    }
    // The handle is closed whether or not the writes succeeded. The result of closing counts only
    // when nothing failed before it, so the message names the earliest failure.
    const int closed = libzum_close_ex(handle);
    if (status == 0) status = closed;
    if (status != 0) {
        raise(g_data_error, path + ": writing failed with status " + std::to_string(status));
    }
}

// Kinds without a name of their own are reported as "event", including ones a later library might
// add.
const char* kind_name(int kind) {
    switch (kind) {
        case LIBZUM_ANNOTATION_BAD_RANGE:
            return "bad_range";
        case LIBZUM_ANNOTATION_BAD_DAMAGED:
            return "bad_damaged";
        case LIBZUM_ANNOTATION_PADDING:
            return "padding";
        default:
            return "event";
    }
}

// The report of a successful export as a dict.
py::dict report_dict(const libzum_export_report* report) {
    libzum_export_summary s{};
    libzum_export_summary_of(report, &s);
    static constexpr const char* kFormats[] = {"edf", "bdf", "brainvision"};
    py::dict out;
    // The format number is used directly as an index, so the order of kFormats has to match the
    // values of the LIBZUM_EXPORT constants.
    out["format"] = kFormats[s.format];
    out["sample_format"] = s.sample_format;
    out["exact"] = s.exact != 0;
    out["largest_error"] = s.largest_error;
    out["first_sample"] = s.first_sample;
    out["samples"] = s.samples;
    out["padding"] = s.padding;
    out["rate"] = s.rate;
    out["rate_fraction"] = py::make_tuple(s.rate_numerator, s.rate_denominator);
    out["record_duration"] = s.record_duration;
    out["samples_per_record"] = s.samples_per_record;
    out["records"] = s.records;
    out["events"] = s.events;
    out["bad_range_seconds"] = s.bad_range_seconds;
    out["damaged_seconds"] = s.damaged_seconds;
    out["anonymized"] = s.anonymized != 0;
    out["start_known"] = s.start_known != 0;
    out["start_rounded"] = s.start_rounded != 0;
    out["passes"] = s.passes;
    py::list channels;
    libzum_export_channel c{};
    // The number of channels is not asked for: the loop runs until the library refuses an index.
    // Annotations below use a count instead.
    for (int i = 0; libzum_export_channel_of(report, i, &c) == LIBZUM_STATUS_OK; ++i) {
        py::dict ch;
        ch["label"] = text_of(c.label);
        ch["unit"] = text_of(c.unit);
        ch["type"] = c.type;
        ch["exact"] = c.exact != 0;
        ch["step"] = c.step;
        ch["largest_error"] = c.largest_error;
        ch["physical_min"] = c.physical_min;
        ch["physical_max"] = c.physical_max;
        ch["digital_min"] = c.digital_min;
        ch["digital_max"] = c.digital_max;
        ch["all_invalid"] = c.all_invalid != 0;
        channels.append(ch);
    }
    out["channels"] = channels;
    py::list annotations;
    const uint64_t count = libzum_export_annotation_count(report);
    for (uint64_t i = 0; i < count; ++i) {
        libzum_export_annotation a{};
        libzum_export_annotation_of(report, i, &a);
        py::dict item;
        item["kind"] = kind_name(a.kind);
        // A negative number marks an annotation that stems from no event and becomes None. The
        // explicit py::object gives both branches of the conditional one common type.
        item["event"] = a.event >= 0 ? py::object(py::int_(a.event)) : py::none();
        item["onset"] = a.onset;
        item["duration"] = a.duration;
        item["text"] = text_of(a.text);
        annotations.append(item);
    }
    out["annotations"] = annotations;
    return out;
}

py::dict export_recording(const py::object& source, const std::string& target,
                          const std::string& format, bool exact, bool trim, bool anonymize) {
    libzum_export_options options{};
    options.format = format == "edf"           ? LIBZUM_EXPORT_EDF
                     : format == "bdf"         ? LIBZUM_EXPORT_BDF
                     : format == "brainvision" ? LIBZUM_EXPORT_BRAINVISION
                                               : -1;
    // -1 marks a name that matched none of the three. Formats are compared exactly, so 'EDF' is
    // refused.
    if (options.format < 0) throw py::value_error("format must be 'edf', 'bdf' or 'brainvision'");
    options.exact = exact ? 1 : 0;
    options.trim = trim ? 1 : 0;
    options.anonymize = anonymize ? 1 : 0;
    libzum_export_report* report = nullptr;
    int status = LIBZUM_STATUS_OK;
    std::string name;
    // An open Recording is exported through its own handle and mutex, so the export takes turns
    // with reads on other threads. Anything else must convert to a string and is passed to the
    // library as a path.
    if (py::isinstance<Recording>(source)) {
        auto& rec = source.cast<Recording&>();
        name = rec.path();
        status = rec.export_to(target, options, &report);
    } else {
        // Converted before the GIL is released, because the cast reads a Python object.
        name = source.cast<std::string>();
        py::gil_scoped_release unlocked;
        status = libzum_export_file(name.c_str(), target.c_str(), &options, &report);
    }
    // Takes ownership before the status is looked at. A failed export still needs the report for
    // its error text, and this way it is freed after the exception has been built as well as after
    // the dict.
    const std::unique_ptr<libzum_export_report, void (*)(libzum_export_report*)> owned(
        report, libzum_export_report_free);
    if (status != LIBZUM_STATUS_OK) {
        const py::object error = g_export_error(name + ": " + libzum_export_error(report));
        // Attached to the instance before it is thrown, in the same way as in raise_open_failure.
        error.attr("status") = libzum_status_name(status);
        PyErr_SetObject(g_export_error.ptr(), error.ptr());
        throw py::error_already_set();
    }
    return report_dict(report);
}

}  // namespace

PYBIND11_MODULE(_zum, m) {
    m.doc() =
        "EEG recordings as numpy arrays.\n\n"
        "zum.open(path) opens a recording; read() gives its samples as a float32\n"
        "array of shape (channels, samples) in the channels' units (microvolts for\n"
        "EEG), read_raw() the stored integers, iter_blocks(n) walks it in blocks.";
    // Comes before the other library calls of the module.
    libzum_init();
    m.attr("__version__") = libzum_version();
    // What the library would print on standard error about a file is in the
    // exceptions instead.
    libzum_set_messages(0);

    // PyErr_NewExceptionWithDoc returns a new reference, which reinterpret_steal takes over
    // without counting it again. This class has to be created first, since the other four name it
    // as their base; `except zum.Error` therefore catches them all.
    g_error = py::reinterpret_steal<py::object>(PyErr_NewExceptionWithDoc(
        "zum.Error", "Base class of the errors of zum.", nullptr, nullptr));
    g_open_error = py::reinterpret_steal<py::object>(PyErr_NewExceptionWithDoc(
        "zum.OpenError", "The file cannot be opened or is no recording this module reads.",
        g_error.ptr(), nullptr));
    g_data_error = py::reinterpret_steal<py::object>(PyErr_NewExceptionWithDoc(
        "zum.DataError", "The recording's data is damaged or cannot be served.", g_error.ptr(),
        nullptr));
    g_range_error = py::reinterpret_steal<py::object>(PyErr_NewExceptionWithDoc(
        "zum.RangeError", "A sample range outside the recording.", g_error.ptr(), nullptr));
    m.attr("Error") = g_error;
    m.attr("OpenError") = g_open_error;
    m.attr("DataError") = g_data_error;
    m.attr("RangeError") = g_range_error;
    g_export_error = py::reinterpret_steal<py::object>(PyErr_NewExceptionWithDoc(
        "zum.ExportError",
        "An export failed: the reason in the message, its stable name in `status` "
        "('inexact', 'unsupported-rate', 'no-samples', 'io-error', ...).",
        g_error.ptr(), nullptr));
    m.attr("ExportError") = g_export_error;
    // Called once the exception classes exist and are attributes of the module.
    zum_add_bids(m);

    py::class_<Channel>(m, "Channel",
                        "One channel: label, unit, scale factor and the texts the file gives.")
        .def_readonly("label", &Channel::label)
        .def_readonly("unit", &Channel::unit)
        .def_readonly("scale", &Channel::scale,
                      "calibration x gain: a stored integer times scale is in `unit`")
        .def_readonly("calibration", &Channel::calibration)
        .def_readonly("gain", &Channel::gain)
        .def_readonly("reference", &Channel::reference, "reference label; '' when none")
        .def_readonly("status", &Channel::status, "channel status; '' when none")
        .def_readonly("type", &Channel::type, "channel type as stored; '' when none")
        .def("__repr__", [](const Channel& c) {
            // The texts go through Python's repr, so quotes and control characters in a label are
            // escaped and the output stays on one line.
            return "Channel(label=" + py::repr(py::str(c.label)).cast<std::string>() +
                   ", unit=" + py::repr(py::str(c.unit)).cast<std::string>() +
                   ", scale=" + py::repr(py::float_(c.scale)).cast<std::string>() + ")";
        });

    py::class_<Event>(m, "Event",
                      "One event: its sample position and length in samples, its code and "
                      "type, and the texts that its source carries (None where it has none).")
        .def_readonly("sample", &Event::sample)
        .def_readonly("duration", &Event::duration)
        .def_readonly("code", &Event::code)
        .def_readonly("type", &Event::type)
        .def_readonly("code_value", &Event::code_value)
        .def_readonly("condition_text", &Event::condition_text)
        .def_readonly("description", &Event::description)
        .def_readonly("video_file", &Event::video_file)
        .def_readonly("impedance_text", &Event::impedance_text)
        .def("__repr__", [](const Event& e) {
            return "Event(sample=" + std::to_string(e.sample) +
                   ", duration=" + std::to_string(e.duration) +
                   ", code=" + py::repr(py::str(e.code)).cast<std::string>() + ")";
        });

    // No constructor is bound, so Python code obtains a Recording through open(). Properties such
    // as channels, events and info query the library and build new objects on every access; code
    // that needs them in a loop should keep the result. __exit__ returns None, so an exception
    // raised inside a `with` block is passed on after closing.
    py::class_<Recording>(m, "Recording",
                          "An open recording. Use it as a context manager, or call close().")
        .def_property_readonly("path", &Recording::path)
        .def_property_readonly("closed", &Recording::closed)
        .def_property_readonly("format", &Recording::format,
                               "'riff', 'rf64', 'zum2', 'neuroscan' or 'average'")
        .def_property_readonly("channels", &Recording::channels, "list of Channel")
        .def_property_readonly("n_channels", &Recording::n_channels)
        .def_property_readonly("sample_rate", &Recording::sample_rate, "samples per second")
        .def_property_readonly("n_samples", &Recording::n_samples, "samples per channel (64-bit)")
        .def_property_readonly("sample_type", &Recording::sample_type,
                               "'integer' or 'float' (the stored samples read() serves), or "
                               "None when it serves none")
        .def_property_readonly("_epoch_length", &Recording::epoch_length)
        .def_property_readonly(
            "info", &Recording::info,
            "dict: 'start' (datetime) and the subject and device texts that are set; "
            "empty when the recording has no information record")
        .def_property_readonly(
            "recovery", &Recording::recovery,
            "None for a plain open; for zum.open(path, recover=True) a dict: 'complete', "
            "'announced_samples', 'n_samples' and 'seconds' recovered, 'epochs', 'stop_offset', "
            "'stop_reason', 'stop_detail' and 'unreadable' (the parts left out)")
        .def_property_readonly("averaged_trials", &Recording::averaged_trials,
                               "trials in an average (0 for a continuous recording)")
        .def_property_readonly("total_trials", &Recording::total_trials,
                               "trials before rejection (0 for a continuous recording)")
        .def_property_readonly("prestimulus", &Recording::prestimulus,
                               "seconds before the stimulus at which the samples begin")
        .def_property_readonly("condition", &Recording::condition, "condition label")
        .def_property_readonly("has_std", &Recording::has_std,
                               "True when the recording holds standard deviations")
        .def("read_std", &Recording::read_std, py::arg("start") = 0, py::arg("stop") = py::none(),
             "Standard deviations [start, stop) as float32 of shape (channels, samples), in "
             "the unit of the averages; DataError when the recording holds none.")
        .def_property_readonly("events", &Recording::events,
                               "list of Event, from the companion files or the recording's "
                               "own triggers")
        .def("read", &Recording::read, py::arg("start") = 0, py::arg("stop") = py::none(),
             "Samples [start, stop) as float32 of shape (channels, samples), in the "
             "channels' units. The array is a transposed view of sample-major data.")
        .def("read_raw", &Recording::read_raw, py::arg("start") = 0, py::arg("stop") = py::none(),
             "Stored integers [start, stop) as int32 of shape (channels, samples); "
             "DataError for a recording that stores floats.")
        .def("_decode_only", &Recording::decode_only, py::arg("block") = 4096)
        .def("_read_into", &Recording::read_into, py::arg("out").noconvert(), py::arg("start"),
             py::arg("channels"), py::arg("factors"))
        .def("close", &Recording::close)
        .def(
            "__enter__", [](Recording& r) -> Recording& { return r; },
            py::return_value_policy::reference)
        .def("__exit__", [](Recording& r, const py::args&) { r.close(); })
        .def("__repr__", [](Recording& r) {
            // Tested first because n_channels and n_samples raise ValueError on a closed
            // recording, and a repr should not fail.
            if (r.closed()) return "<zum.Recording " + r.path() + " (closed)>";
            return "<zum.Recording " + r.path() + ": " + std::to_string(r.n_channels()) +
                   " channels, " + std::to_string(r.n_samples()) + " samples>";
        });

    m.def("create", &create, py::arg("path"), py::arg("data"), py::arg("sample_rate"),
          py::arg("labels"), py::arg("units") = py::none(), py::arg("calibrations") = py::none(),
          py::arg("container") = "riff", py::arg("epoch_length") = 512,
          py::arg("sync_headers") = false,
          py::arg("triggers") = std::vector<std::pair<int64_t, std::string>>{},
          py::arg("_info") = py::none(),
          "Writes data of shape (channels, samples) as a recording. Integer arrays (signed or "
          "unsigned) are stored RAW3-coded with `calibrations` (stored value x calibration = value "
          "in unit, default "
          "1.0); other arrays as 32-bit floats. `units` default to 'uV'; `container` is 'riff' "
          "or 'rf64'; `triggers` is a list of (sample, code). Raises ValueError, naming the "
          "first value, for what the stored type cannot hold as given: an integer outside 32 "
          "bits, a float beyond the range of 32-bit floats or one that would become 0 in them, "
          "a complex value. OpenError for a request the library refuses "
          "(the file is then left as it was), DataError when a write fails.");

    m.def("export", &export_recording, py::arg("source"), py::arg("target"), py::arg("format"),
          py::arg("exact") = false, py::arg("trim") = false, py::arg("anonymize") = false);

    m.def(
        "set_messages", [](bool on) { libzum_set_messages(on ? 1 : 0); }, py::arg("on"),
        "Turns the library's messages on standard error on or off (off when zum is imported; "
        "the exceptions say what they would).");
    m.def(
        "set_threads",
        [](int threads) {
            // Any refusal by the library is reported as a negative number of threads.
            if (libzum_set_threads(threads) != LIBZUM_STATUS_OK) {
                throw py::value_error("the number of threads cannot be negative");
            }
        },
        py::arg("threads"),
        "How many threads may decode the samples of one read, the caller's included: 1 keeps "
        "decoding on the calling thread (for a process that runs one read per core, as a Dask "
        "worker may), N allows N (at most 256), 0 returns to the default (ZUM_THREADS, else "
        "the cores the process may run on). For the whole process; results are the same "
        "whatever the count.");
    m.def(
        "open",
        [](const std::string& path, bool recover) {
            // Recording can be neither copied nor moved, so it is built on the heap and Python
            // takes over the pointer. If the constructor throws, OpenError reaches the caller and
            // no object is left behind.
            return std::make_unique<Recording>(path, recover);
        },
        py::arg("path"), py::arg("recover") = false,
        "Opens a recording for reading; OpenError when it cannot. With recover=True, a "
        "recording cut short or damaged behind its headers serves the whole epochs before the "
        "damage (Recording.recovery says how many and why it stopped).");
}
