// Shared body of the DSD reader fuzz targets: the input, with the container's
// magic put in front, is opened as a DSD file (in memory), sought and read to
// its end, and every block packed both ways.
#pragma once

#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "dsd.h"

namespace {

inline void exercise(const std::uint8_t* data, std::size_t size, const char magic[4]) {
    std::vector<std::uint8_t> bytes(data, data + size);
    if (bytes.size() >= 4) std::memcpy(bytes.data(), magic, 4);
    const int fd = ::memfd_create("dsd-fuzz", MFD_CLOEXEC);
    if (fd < 0) return;
    if (!bytes.empty() && ::write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) {
        ::close(fd);
        return;
    }
    auto source = corvane::audio::open_dsd_fd(fd);
    if (!source.ok()) return;
    corvane::audio::DsdSource& s = *source;
    // Some seeks from the input's last bytes, then the blocks of the file.
    const std::uint64_t ms = size >= 8 ? (static_cast<std::uint64_t>(data[size - 1]) << 24 | data[size - 2] << 8) : 0;
    s.native = size > 0 && (data[0] & 1);
    (void)corvane::audio::seek_source(s, ms);
    (void)corvane::audio::dsd_duration_ms(s.data_length, s.dsd_rate);
    (void)corvane::audio::dsd_rate_label(s.dsd_rate);
    std::vector<std::int32_t> words;
    for (int i = 0; i < 64; ++i) {
        auto block = corvane::audio::read_dsd_block(s);
        if (!block.ok() || block->empty()) break;
        corvane::audio::pack_dsd_block(*block, s.channels, s.native, words);
        corvane::audio::pack_dsd_block(*block, s.channels, !s.native, words);
    }
}

}  // namespace

