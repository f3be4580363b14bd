// PNG files of bitmaps, for snapshots and for tests that compare pixels.
#pragma once

#include <memory>
#include <string>

#include "platform/gfx/gfx.h"

namespace qv::platform::gfx {

// The PNG file of a bitmap, in memory.
bool EncodePng(const Bitmap& bitmap, std::string& out, std::string* error = nullptr);
// False (and the reason in *error, when given) when the file cannot be written. The file is
// replaced whole; a device or FIFO is written into, a link is replaced, not followed.
bool WritePng(const Bitmap& bitmap, const std::string& path, std::string* error = nullptr);
// nullptr when the file is not a readable PNG. Alpha is dropped.
std::unique_ptr<Bitmap> ReadPng(const std::string& path, std::string* error = nullptr);

}  // namespace qv::platform::gfx
