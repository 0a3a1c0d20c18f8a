// SPDX-License-Identifier: MIT
#include "progress_bar.hpp"

#include <algorithm>
#include <cmath>

#include "printable.hpp"
#include "program_platform.hpp"

namespace zuminfo {

namespace {

constexpr size_t kBarWidth = 20;
// " [" bar "] 100%".
constexpr size_t kTailWidth = kBarWidth + 8;
constexpr size_t kDefaultColumns = 80;

// The label fitted into `width` columns: a long path keeps its end, where
// the file's name is. A line wider than the terminal would wrap, and the
// carriage return would then redraw only its last part.
std::string fit(const std::string& label, size_t width) {
    if (label.size() <= width) return label;
    if (width <= 3) return label.substr(0, width);
    std::string out = "...";
    out.append(label, label.size() - (width - 3));
    return out;
}

}  // namespace

ProgressBar::ProgressBar(FILE* stream) : stream_(stream), enabled_(zumprog::is_terminal(stream)) {}

Progress ProgressBar::for_file(size_t number, size_t count, const std::string& path) {
    if (!enabled_) return {};
    std::string label;
    if (count > 1) {
        label.append("[").append(std::to_string(number)).append("/");
        label.append(std::to_string(count)).append("] ");
    }
    label += printable(path);
    // One column stays free: writing into the last one makes some terminals wrap.
    const size_t columns = zumprog::terminal_columns(stream_, kDefaultColumns);
    label_ = fit(label, columns > kTailWidth + 1 ? columns - kTailWidth - 1 : 1);
    shown_ = -1;
    return [this](double done) { draw(done); };
}

void ProgressBar::draw(double done) {
    const int percent = static_cast<int>(std::floor(std::clamp(done, 0.0, 1.0) * 100.0));
    if (percent == shown_) return;
    shown_ = percent;
    const auto filled = static_cast<size_t>(percent) * kBarWidth / 100;
    const std::string bar = std::string(filled, '#') + std::string(kBarWidth - filled, '-');
    std::fprintf(stream_, "\r%s [%s] %3d%%\033[K", label_.c_str(), bar.c_str(), percent);
    std::fflush(stream_);
}

void ProgressBar::clear() {
    if (shown_ < 0) return;
    std::fprintf(stream_, "\r\033[K");
    std::fflush(stream_);
    shown_ = -1;
}

}  // namespace zuminfo
