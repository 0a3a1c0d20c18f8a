// SPDX-License-Identifier: MIT
// Text as the sidecar files want it: valid UTF-8 whatever bytes a recording
// holds, numbers that read back as the same double, TSV cells without tabs
// or line breaks, and small JSON documents with their members in a fixed
// order, so that the same recording always gives the same bytes.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace bids {

// `text` as valid UTF-8: well-formed sequences pass, any other byte is taken
// as the Latin-1 character of the same value (labels stored in an 8-bit code
// page then still read sensibly).
std::string utf8_text(std::string_view text);

// The shortest decimal text that reads back as the same double ("250.7",
// "0.5", "130"); "n/a" for NaN and infinities.
std::string number_text(double value);

// A TSV cell: utf8_text with tabs, line breaks and other control characters
// replaced by a blank; "n/a" for an empty text, which BIDS reads as missing.
std::string tsv_cell(std::string_view text);

// A JSON value already written as text.
struct JsonValue {
    std::string text;
};

JsonValue json_string(std::string_view text);
JsonValue json_number(double value);
JsonValue json_integer(int64_t value);
// An object of the members in the order given, indented by `depth` levels.
JsonValue json_object(const std::vector<std::pair<std::string, JsonValue>>& members, int depth = 0);
JsonValue json_array(const std::vector<JsonValue>& items, int depth = 0);

// A whole document: the top object followed by a line feed.
std::string json_document(const std::vector<std::pair<std::string, JsonValue>>& members);

}  // namespace bids
