#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""The C program of examples/read_recording_c, through ctypes: no compiler and
no binding, only the shared libzum and its header's declarations. Only calls
that return a status are used, so that a wrong or closed handle is an error
this script can report, never the end of the interpreter.

    python3 read_recording.py /path/to/libzum.so RECORDING MISSING_FILE
"""
import ctypes
import sys


class ChannelInfo(ctypes.Structure):
    _fields_ = [("label", ctypes.c_char_p), ("unit", ctypes.c_char_p),
                ("calibration", ctypes.c_double), ("gain", ctypes.c_double),
                ("scale", ctypes.c_double), ("reference", ctypes.c_char_p),
                ("status", ctypes.c_char_p), ("type", ctypes.c_char_p)]


class EventInfo(ctypes.Structure):
    _fields_ = [("code", ctypes.c_char_p), ("offset", ctypes.c_uint64),
                ("duration", ctypes.c_uint64), ("type", ctypes.c_uint32),
                ("code_value", ctypes.c_int32), ("condition_text", ctypes.c_char_p),
                ("description", ctypes.c_char_p), ("video_file", ctypes.c_char_p),
                ("impedance_text", ctypes.c_char_p)]


def load(path):
    lib = ctypes.CDLL(path)
    handle = ctypes.c_int
    signatures = {
        "libzum_version": (ctypes.c_char_p, []),
        "libzum_init": (None, []),
        "libzum_exit": (None, []),
        "libzum_set_messages": (None, [ctypes.c_int]),
        "libzum_open_ex": (ctypes.c_int, [ctypes.c_char_p, ctypes.POINTER(handle)]),
        "libzum_close_ex": (ctypes.c_int, [handle]),
        "libzum_status_name": (ctypes.c_char_p, [ctypes.c_int]),
        "libzum_last_error": (ctypes.c_char_p, []),
        "libzum_shape": (ctypes.c_int, [handle, ctypes.POINTER(ctypes.c_int),
                                        ctypes.POINTER(ctypes.c_uint64)]),
        "libzum_sample_frequency": (ctypes.c_int, [handle, ctypes.POINTER(ctypes.c_double)]),
        "libzum_channel": (ctypes.c_int, [handle, ctypes.c_int, ctypes.POINTER(ChannelInfo)]),
        "libzum_read_floats": (ctypes.c_int, [handle, ctypes.c_uint64, ctypes.c_uint64,
                                              ctypes.POINTER(ctypes.c_float), ctypes.c_uint64]),
        "libzum_event_count_ex": (ctypes.c_int, [handle, ctypes.POINTER(ctypes.c_int)]),
        "libzum_event_ex": (ctypes.c_int, [handle, ctypes.c_int, ctypes.POINTER(EventInfo)]),
    }
    for name, (result, arguments) in signatures.items():
        function = getattr(lib, name)
        function.restype = result
        function.argtypes = arguments
    return lib


def describe(lib, rec):
    channels = ctypes.c_int()
    samples = ctypes.c_uint64()
    hz = ctypes.c_double()
    if lib.libzum_shape(rec, channels, samples) or lib.libzum_sample_frequency(rec, hz):
        return 1
    print(f"libzum {lib.libzum_version().decode()}: {channels.value} channels, "
          f"{samples.value} samples at {hz.value:g} Hz")
    count = min(samples.value, int(hz.value))
    rows = (ctypes.c_float * (count * channels.value))()
    status = lib.libzum_read_floats(rec, 0, count, rows, len(rows))
    if status:
        print(f"read failed: {lib.libzum_status_name(status).decode()}", file=sys.stderr)
        return 1
    for c in range(channels.value):
        info = ChannelInfo()
        if lib.libzum_channel(rec, c, info):
            continue
        total = sum(rows[s * channels.value + c] for s in range(count))
        mean = total / count if count else 0.0
        print(f"{info.label.decode()}: mean {mean:.3f} {info.unit.decode()} "
              f"over the first {count} samples")
    events = ctypes.c_int()
    if lib.libzum_event_count_ex(rec, events):
        return 1
    for i in range(events.value):
        event = EventInfo()
        if lib.libzum_event_ex(rec, i, event) == 0:
            print(f"event {i}: sample {event.offset}, code {event.code.decode()}")
    return 0


def main(argv):
    if len(argv) != 4:
        print(__doc__, file=sys.stderr)
        return 2
    lib = load(argv[1])
    lib.libzum_init()
    lib.libzum_set_messages(0)
    rec = ctypes.c_int(-1)
    result = 1
    if lib.libzum_open_ex(argv[2].encode(), rec) == 0:
        result = describe(lib, rec)
        lib.libzum_close_ex(rec)
    else:
        print(f"{argv[2]}: {lib.libzum_last_error().decode()}", file=sys.stderr)
    status = lib.libzum_open_ex(argv[3].encode(), rec)
    print(f"a missing file: {lib.libzum_status_name(status).decode()}: "
          f"{lib.libzum_last_error().decode()}")
    lib.libzum_exit()
    return result


if __name__ == "__main__":
    sys.exit(main(sys.argv))
